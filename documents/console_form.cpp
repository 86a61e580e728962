/*
 * Runs the console form that issues exchange and return sheets. A menu loop reads a choice, then
 * fixed question tables are asked in order to fill a JSON object, and the sheet routine writes a
 * PDF into the given folder. Every read goes through read_answer, which flushes the prompt and
 * throws EndOfInput when input ends, so a form can stop at any question. The file name comes from
 * the order number, with characters that could leave the folder replaced. A write failure is
 * reported on one line and the menu starts again.
 */
#include "documents/console_form.h"

#include <exception>
#include <istream>
#include <ostream>

#include "common/json.h"
#include "common/text.h"
#include "documents/sheets.h"

namespace kv::generador_comprobantes {

namespace {

// The menu box is 40 columns wide: a border column each side and 38 inside.
constexpr std::size_t kBoxInside = 38;

// Repeats a string, not a char, because the box-drawing piece takes several bytes.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// One line of the box: `text` padded with blanks to the inner width,
// counted in characters (the accented "Ó" is one column, two bytes).
std::string box_line(std::string_view text) {
  // Example: "  2. Comprobante de DEVOLUCIÓN" is 31 bytes but 30 characters, so 8 blanks follow
  // it; text of 38 characters or more gets none.
  const std::size_t columns = utf8_to_u32(text).size();
  return "║" + std::string(text) + std::string(columns < kBoxInside ? kBoxInside - columns : 0, ' ') +
         "║\n";
}

std::string read_answer(Console& console) {
  // Flushing first makes the prompt visible before getline blocks.
  console.out.flush();
  std::string line;
  if (!std::getline(console.in, line)) throw EndOfInput();
  return trim(line);
}

bool refused_in_file_names(unsigned char c) {
  // Control bytes and DEL are refused. Bytes from 0x80 up are kept, so UTF-8 letters in an order
  // number pass unchanged.
  if (c < 0x20 || c == 0x7f) return true;
  switch (c) {
    case '/': case '\\': case ':': case '<': case '>': case '"': case '|': case '?': case '*':
      return true;
    default:
      return false;
  }
}

struct Question {
  const char* key;
  const char* prompt;
  const char* default_text;  // "" for none; nullptr for today's date
};

// Asked in this order; the keys become the fields of the data handed to
// generar_comprobante_cambio.
constexpr Question kPreguntasCambio[] = {
    {"fecha", "Fecha", nullptr},
    {"nombre", "Nombre completo del cliente", ""},
    {"usuario_ml", "Usuario MercadoLibre", ""},
    {"nro_pedido", "Número de pedido", ""},
    {"producto_devuelto", "Producto devuelto (descripción)", ""},
    {"sku_devuelto", "SKU producto devuelto", ""},
    {"serial_devuelto", "Serial producto devuelto", "-"},
    {"producto_retirado", "Producto retirado (descripción)", ""},
    {"sku_retirado", "SKU producto retirado", ""},
    {"serial_retirado", "Serial producto retirado", "-"},
    {"observaciones", "Observaciones", "-"},
    {"recepcionado_por", "Recepcionado por (empleado)", ""},
    {"direccion", "Dirección local", kDireccionLocal},
    {"devuelto_por", "Devuelto y retirado por (cliente + DNI)", ""},
};

// Same shape for the return form, with one product and no serial questions.
constexpr Question kPreguntasDevolucion[] = {
    {"fecha", "Fecha", nullptr},
    {"nombre", "Nombre completo del cliente", ""},
    {"usuario_ml", "Usuario MercadoLibre", ""},
    {"nro_pedido", "Número de pedido", ""},
    {"producto", "Producto (descripción)", ""},
    {"sku", "SKU", ""},
    {"observaciones", "Observaciones", "-"},
    {"recepcionado_por", "Recepcionado por (empleado)", ""},
    {"direccion", "Dirección local", kDireccionLocal},
    {"devuelto_por", "Devuelto por (cliente + DNI)", ""},
};

template <std::size_t N>
Json ask_all(Console& console, const Question (&questions)[N], TimePoint today) {
  // Today's date is formatted once and used as the default of every question whose default is
  // null.
  const std::string fecha = format_local(today, "%d/%m/%Y");
  Json data = Json::object();
  for (const Question& q : questions) {
    // An empty answer takes the default; with an empty default it stays empty.
    data[q.key] = pedir(console, q.prompt, q.default_text ? q.default_text : fecha);
  }
  return data;
}

}  // namespace

std::string menu(Console& console) {
  const std::string border = repeat("═", kBoxInside);
  console.out << "\n"
              << "╔" << border << "╗\n"
              << box_line("   Korvane - Generador de RMA")
              << "╠" << border << "╣\n"
              << box_line("  1. Comprobante de CAMBIO")
              << box_line("  2. Comprobante de DEVOLUCIÓN")
              << box_line("  3. Salir")
              << "╚" << border << "╝\n"
              << "  Opción: ";
  return read_answer(console);
}

std::string pedir(Console& console, std::string_view prompt, std::string_view default_text) {
  console.out << "  " << prompt;
  if (!default_text.empty()) console.out << " [" << default_text << "]";
  console.out << ": ";
  std::string answer = read_answer(console);
  // Example: prompt Observaciones with default "-" and a blank answer returns "-".
  return answer.empty() ? std::string(default_text) : answer;
}

std::string sheet_file_name(std::string_view prefix, std::string_view nro_pedido) {
  std::string name = std::string(prefix) + std::string(nro_pedido) + ".pdf";
  // Only the order-number part is scanned, so any dash in the prefix is kept. Example: cambio_
  // with 12-34/5 gives cambio_12_34_5.pdf.
  for (std::size_t i = prefix.size(); i < prefix.size() + nro_pedido.size(); ++i) {
    if (name[i] == '-') name[i] = '_';
  }
  for (char& c : name) {
    if (refused_in_file_names(static_cast<unsigned char>(c))) c = '_';
  }
  // Matters only with an empty prefix. Example: order number .. gives "...pdf", which becomes
  // "_..pdf".
  if (!name.empty() && name.front() == '.') name.front() = '_';
  return name;
}

std::filesystem::path form_cambio(Console& console, const std::filesystem::path& folder,
                                  TimePoint today) {
  console.out << "\n── Comprobante de CAMBIO ──────────────\n";
  const Json data = ask_all(console, kPreguntasCambio, today);
  // absolute() makes the returned and printed path complete even when folder is relative.
  const std::filesystem::path path =
      std::filesystem::absolute(folder) / sheet_file_name("cambio_", data["nro_pedido"].get<std::string>());
  generar_comprobante_cambio(data, path, console.out, logo_path());
  return path;
}

std::filesystem::path form_devolucion(Console& console, const std::filesystem::path& folder,
                                      TimePoint today) {
  console.out << "\n── Comprobante de DEVOLUCIÓN ──────────\n";
  const Json data = ask_all(console, kPreguntasDevolucion, today);
  const std::filesystem::path path = std::filesystem::absolute(folder) /
                                     sheet_file_name("devolucion_", data["nro_pedido"].get<std::string>());
  generar_comprobante_devolucion(data, path, console.out, logo_path());
  return path;
}

int run_console_form(Console& console, const std::filesystem::path& folder) {
  for (;;) {
    std::string choice;
    try {
      choice = menu(console);
    } catch (const EndOfInput&) {
      console.out << "\n  Fin de la entrada.\n";
      return 0;
    }
    if (choice == "3") {
      console.out << "  ¡Hasta luego!\n";
      return 0;
    }
    if (choice != "1" && choice != "2") {
      console.out << "  Opción inválida.\n";
      continue;
    }
    try {
      // now() is taken when the form starts, so the date default is that moment's date.
      const std::filesystem::path path = choice == "1" ? form_cambio(console, folder, now())
                                                       : form_devolucion(console, folder, now());
      console.out << "\n  PDF guardado en: " << path.string() << "\n";
    } catch (const EndOfInput&) {
      console.out << "\n  Fin de la entrada: el comprobante no se generó.\n";
      return 0;
    } catch (const std::exception& e) {
      // One line whatever the cause says, and back to the menu: the operator
      // can free the file or the folder and issue the sheet again.
      std::string reason = e.what();
      for (char& c : reason) {
        if (c == '\n' || c == '\r') c = ' ';
      }
      console.out << "\n  No se pudo guardar el PDF: " << reason << "\n";
    }
  }
}

}  // namespace kv::generador_comprobantes
