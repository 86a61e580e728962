// AppConfig (config.json) and the folders worked out from it. Nothing is
// cached: every call reads the file afresh.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/json.h"

namespace kv {

// The defaults, in file order: header_text, csv_path (EXPORT_DIR),
// keybindings, reporte_counter.
Json default_config();

// Creates DATA_DIR and EXPORT_DIR with missing parents; throws on failure.
void ensure_dirs();

// config.json exists but cannot be read as the configuration: bytes that
// are not UTF-8, text that is not JSON, JSON that is not an object, or a
// file that cannot be opened. what() is the Spanish sentence for the
// operator, "config.json no se puede leer: <problem>. ...", naming the file.
class ConfigUnreadable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The largest document counter: numbers are printed in eight digits.
inline constexpr long long kMaxReportCounter = 99999999;

// What the counter stores once kMaxReportCounter has been issued: the
// number after the last one, which no document can carry. It reads as "every
// number spent", not as a damaged config.json, and is never taken as a new
// counter from the settings (counter_number refuses it).
inline constexpr long long kSpentReportCounter = kMaxReportCounter + 1;

// The document counter `reporte_counter` as a whole number from 1 to
// kMaxReportCounter: a JSON integer, a number without a fraction, or a text
// holding such a number in decimal (blanks around it allowed, as older
// copies stored it). Anything else (null, false, true, 0, "", a fraction, a
// number out of range, any other text, a list, an object) gives nothing.
// The test of a counter the settings are asked to store.
std::optional<long long> counter_number(const Json& value);

// The counter as config.json holds it: counter_number's numbers, and
// kSpentReportCounter (in any of the same forms) for a range spent. Nothing
// for anything else.
std::optional<long long> stored_counter_number(const Json& value);

// Why the counter of `cfg` cannot number a document because config.json is
// wrong, as the Spanish sentence for the operator (naming config.json and
// the value), or nothing. A record without the key has the default counter
// and no problem; a spent range (kSpentReportCounter) is no problem of the
// file either.
std::optional<std::string> counter_problem(const Json& cfg);

// AppConfig as it is read now, and why the file could not be read when it
// could not (the record is then the defaults).
struct ConfigReading {
  Json config;
  std::optional<std::string> problem;  // the ConfigUnreadable sentence
  // The file was read, but its counter cannot number a document (see
  // counter_problem). The rest of the file is good: settings can be saved
  // over it, and a saved counter mends it.
  std::optional<std::string> counter_problem;
};

// Reads config.json over the defaults (see the merge rules in config.cpp).
// A missing file gives the defaults and no problem; a file that cannot be
// read gives the defaults and the problem. Fails only when the folders
// cannot be created. Time is linear in the file's size.
ConfigReading read_config();

// AppConfig for reading: read_config().config. The defaults stand in for a
// file that cannot be read, which is fine for showing values and choosing
// folders, never for writing the file or taking a document number: those go
// through load_config_for_change.
Json load_config();

// AppConfig as the base of a change: like load_config, but throws
// ConfigUnreadable when config.json exists and cannot be read, so that a
// damaged file is never written over and the defaults never stand in for
// the document counter.
Json load_config_for_change();

// The most characters a key name of `keybindings` may have when saved.
inline constexpr size_t kMaxKeyNameChars = 20;

// Why `keybindings`, as a settings save sends it, cannot be stored, as a
// Spanish sentence, or nothing. An empty value (it gives the defaults) and
// an object that maps some of the eight actions the front end knows to key
// names of 1 to kMaxKeyNameChars characters pass; any other action, value or
// shape is refused.
std::optional<std::string> keybindings_error(const Json& keybindings);

// Where a save ended up.
enum class ConfigWrite { config_path, data_dir_copy };

// Merges `cfg` over load_config_for_change() and writes it whole
// (atomically) to CONFIG_PATH; on a file-system error there, to config.json
// in DATA_DIR, and then `failure`, when given, receives why CONFIG_PATH
// could not be written (write_failure_text). Throws ConfigUnreadable,
// writing nothing, when config.json cannot be read; throws the
// std::filesystem::filesystem_error of CONFIG_PATH when the write fails in
// both places; throws when `keybindings` is not a map. Takes config_lock()
// itself.
ConfigWrite save_config(const Json& cfg, std::string* failure = nullptr);

// Writes `record` whole to CONFIG_PATH as it is: a record that
// load_config_for_change gave under config_lock(), still held, with values
// changed (the document counter), so nothing needs merging or reading
// again. CONFIG_PATH or nothing: a copy in the data folder is never read,
// so a number would come out again. A failure throws the
// std::filesystem::filesystem_error of CONFIG_PATH and writes nothing
// anywhere.
void write_config_in_place(const Json& record);

// load_config() without `auth`, as the settings page reads it. When
// config.json cannot be read it is the defaults plus `config_error`, the
// ConfigUnreadable sentence, so the page can say why nothing can be saved or
// numbered; when only its counter cannot number a document, the file's
// record plus `config_error`, the counter_problem sentence.
Json public_config();

// The process-wide lock of every read-modify-write of config.json. It is
// recursive so that the document counter can hold it across its own
// load_config/save_config pair.
std::recursive_mutex& config_lock();

// The export folder (csv_path, created; EXPORT_DIR when that fails).
std::filesystem::path export_dir();

// export_dir() for a record already read (load_config or
// load_config_for_change), sparing another reading of config.json.
std::filesystem::path export_dir_of(const Json& cfg);

// `reportes` inside export_dir(), created.
std::filesystem::path report_dir();

// config.json's text form: two-space indent, non-ASCII kept, platform line
// ends, no line end after the closing brace.
std::string config_text(const Json& cfg);

}  // namespace kv
