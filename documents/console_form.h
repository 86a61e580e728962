// The console form of the two-copy sheets: a text menu, one question per
// field, and the sheet written into a folder (the working folder when run as
// `generador_comprobantes`). Answers are taken as typed: nothing is checked.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/time.h"

namespace kv::generador_comprobantes {

// The console the form talks to: answers come line by line from `in`,
// everything the form says goes to `out` in UTF-8.
struct Console {
  std::istream& in;
  std::ostream& out;
};

// Thrown by menu and pedir when the input has ended before an answer.
class EndOfInput : public std::runtime_error {
 public:
  EndOfInput() : std::runtime_error("end of input") {}
};

// The default of the "Dirección local" question.
inline constexpr const char* kDireccionLocal = "Los Ombues 480, Valtiera. BsAs.";

// Prints an empty line, the menu box and the prompt "  Opción: ", reads one
// line and returns it without surrounding blanks. Throws EndOfInput.
std::string menu(Console& console);

// Prints "  <prompt>: " (with " [<default>]" before the colon when the
// default is not empty), reads one line and returns it without surrounding
// blanks, or `default_text` when that leaves nothing. Throws EndOfInput.
std::string pedir(Console& console, std::string_view prompt, std::string_view default_text = {});

// The sheet's file name: `prefix` ("cambio_" or "devolucion_"), the order
// number with every "-" made "_", then ".pdf". Characters a file name cannot
// hold or that would lead out of the folder (path separators, ":", the other
// characters Windows refuses in names, control characters) become "_", and
// so does a dot that would start the name, so the name always stays one file
// in the folder.
std::string sheet_file_name(std::string_view prefix, std::string_view nro_pedido);

// Ask the questions of the exchange or the return form (the date question
// defaults to `today` as dd/mm/yyyy), write the sheet into `folder` (an
// existing file of that name is replaced) and return the sheet's full path.
// Throw EndOfInput when the input ends on a question (no sheet is written
// then), and whatever the sheet routine throws when it cannot be written.
std::filesystem::path form_cambio(Console& console, const std::filesystem::path& folder,
                                  TimePoint today);
std::filesystem::path form_devolucion(Console& console, const std::filesystem::path& folder,
                                      TimePoint today);

// The menu loop: forms on "1" and "2", each followed by
// "  PDF guardado en: <path>"; "3" says goodbye. A sheet that cannot be
// written is reported in one line and the menu goes on; the end of the input
// is reported and ends the loop. Returns the exit status, 0 in both ends.
int run_console_form(Console& console, const std::filesystem::path& folder);

}  // namespace kv::generador_comprobantes
