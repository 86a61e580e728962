#include "config/config.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "common/files.h"
#include "common/text.h"
#include "config/settings.h"

namespace kv {

namespace fs = std::filesystem;

namespace {

// The eight actions of the front end, with their default keys, in file order.
constexpr std::pair<const char*, const char*> kDefaultKeys[] = {
    {"buscar_producto", "F2"}, {"agregar_producto", "F3"}, {"confirmar_orden", "F4"},
    {"copiar_informe", "F5"},  {"cargar_informe", "F6"},   {"foco_nombre", "F7"},
    {"foco_user", "F8"},       {"foco_busqueda", "F9"},
};

using Items = Json::object_t::Container;

Items& items(Json& object) { return static_cast<Items&>(*object.get_ptr<Json::object_t*>()); }

Json default_keybindings() {
  Json kb = Json::object();
  for (const auto& [action, key] : kDefaultKeys) items(kb).emplace_back(action, key);
  return kb;
}

// `over` merged into `base` (both objects): a key of `over` that `base`
// holds replaces its value in place, any other is appended, in `over`'s
// order. The object's own operator[] walks every key before it, which makes
// a merge of n keys cost n*n/2 string comparisons; one index keeps it linear.
void merge_into(Json& base, const Json& over, const std::string& skip = {}) {
  Items& list = items(base);
  std::unordered_map<std::string, size_t> index;
  index.reserve(list.size() + over.size());
  for (size_t i = 0; i < list.size(); ++i) index.emplace(list[i].first, i);
  for (auto it = over.begin(); it != over.end(); ++it) {
    if (!skip.empty() && it.key() == skip) continue;
    auto [slot, fresh] = index.emplace(it.key(), list.size());
    if (fresh) {
      list.emplace_back(it.key(), it.value());
    } else {
      list[slot->second].second = it.value();
    }
  }
}

// The eight defaults updated by `given`: an empty value leaves the defaults, an
// object's pairs replace or add. Anything else cannot be read as a map.
std::optional<Json> merged_keybindings(const Json& given) {
  Json kb = default_keybindings();
  if (is_empty_value(given)) return kb;
  if (!given.is_object()) return std::nullopt;
  merge_into(kb, given);
  return kb;
}

// Line and column (both from 1) of byte `offset` of `text`.
std::string where(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  size_t line = 1, line_start = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return "l\u00EDnea " + std::to_string(line) + ", columna " + std::to_string(offset - line_start + 1);
}

const char* kind_of(const Json& value) {
  switch (value.type()) {
    case Json::value_t::array: return "una lista";
    case Json::value_t::string: return "un texto";
    case Json::value_t::boolean: return "un valor l\u00F3gico";
    case Json::value_t::null: return "null";
    default: return "un n\u00FAmero";
  }
}

std::string unreadable_sentence(const fs::path& path, const std::string& problem) {
  return "config.json no se puede leer: " + problem + ". Archivo: " + path.string() +
         ". Hasta que se corrija no se numeran comprobantes ni reportes t\u00E9cnicos y no se guarda la "
         "configuraci\u00F3n.";
}

// The file's object, or why it cannot be read. Missing: an empty optional
// object and no problem.
struct FileReading {
  std::optional<Json> object;
  std::optional<std::string> problem;
};

FileReading read_config_file(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (status.type() == fs::file_type::not_found) return {};
  if (ec) return {std::nullopt, unreadable_sentence(path, "no se pudo abrir (" + ec.message() + ")")};
  if (fs::is_directory(status)) return {std::nullopt, unreadable_sentence(path, "es una carpeta, no un archivo")};
  const auto bytes = read_file(path);
  if (!bytes) {
    std::error_code again;
    if (!fs::exists(path, again)) return {};  // removed meanwhile
    return {std::nullopt, unreadable_sentence(path, "no se pudo abrir el archivo")};
  }
  if (const size_t bad = utf8_valid_prefix(*bytes); bad < bytes->size()) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>((*bytes)[bad]));
    return {std::nullopt, unreadable_sentence(path, std::string("tiene un byte que no es UTF-8 (") + hex + ", " +
                                                        where(*bytes, bad) + ")")};
  }
  // Read in time linear in its size: a file of many keys (key bindings saved
  // by an older version) must not slow every request that reads it.
  Json file;
  size_t error_at = 0;
  if (!parse_json_linear(*bytes, file, &error_at)) {
    const size_t at = error_at > 0 ? error_at - 1 : 0;
    return {std::nullopt, unreadable_sentence(path, "no es JSON v\u00E1lido (" + where(*bytes, at) + ")")};
  }
  if (!file.is_object()) {
    return {std::nullopt, unreadable_sentence(path, std::string("no es un objeto JSON, es ") + kind_of(file))};
  }
  return {std::move(file), std::nullopt};
}

// Counts UTF-8 characters (the text is valid UTF-8: it came through JSON).
size_t char_count(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

std::string shortened(const std::string& text) {
  if (char_count(text) <= 40) return text;
  std::string out;
  size_t chars = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80 && ++chars > 40) break;
    out += static_cast<char>(c);
  }
  return out + "\u2026";
}

// The record a save writes: `cfg` merged over the file as it is now.
Json record_for_save(const Json& cfg) {
  // A file that cannot be read is never written over: the operator's own
  // settings, the counter and any other key may still be in it.
  Json record = load_config_for_change();
  if (cfg.is_object()) merge_into(record, cfg);
  auto kb = merged_keybindings(get_or_null(record, "keybindings"));
  if (!kb) throw std::runtime_error("keybindings is not a map of actions to keys");
  record["keybindings"] = std::move(*kb);
  return record;
}

void write_at_config_path(const std::string& text) {
  const fs::path& path = app_paths().config_path;
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  write_file_atomic(path, text);
}

}  // namespace

namespace {

// The whole number `value` stands for, from 1 to `most`, or nothing.
std::optional<long long> whole_number_up_to(const Json& value, long long most) {
  long long n = 0;
  switch (value.type()) {
    case Json::value_t::number_integer:
      n = value.get<long long>();
      break;
    case Json::value_t::number_unsigned:
      if (value.get<unsigned long long>() > static_cast<unsigned long long>(most)) return std::nullopt;
      n = static_cast<long long>(value.get<unsigned long long>());
      break;
    case Json::value_t::number_float: {
      const double d = value.get<double>();
      const bool in_range = d >= 1 && d <= static_cast<double>(most);
      if (!in_range || d != static_cast<double>(static_cast<long long>(d))) return std::nullopt;
      n = static_cast<long long>(d);
      break;
    }
    case Json::value_t::string: {
      const std::string text = trim(value.get_ref<const std::string&>());
      if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
      }
      n = std::stoll(text);
      break;
    }
    default:
      return std::nullopt;
  }
  if (n < 1 || n > most) return std::nullopt;
  return n;
}

}  // namespace

std::optional<long long> counter_number(const Json& value) { return whole_number_up_to(value, kMaxReportCounter); }

std::optional<long long> stored_counter_number(const Json& value) {
  return whole_number_up_to(value, kSpentReportCounter);
}

std::optional<std::string> counter_problem(const Json& cfg) {
  if (!cfg.is_object() || !cfg.contains("reporte_counter")) return std::nullopt;
  const Json& value = cfg["reporte_counter"];
  if (stored_counter_number(value)) return std::nullopt;
  return "config.json no sirve para numerar documentos: reporte_counter vale " +
         shortened(value.dump(-1, ' ', false, Json::error_handler_t::replace)) +
         " y tiene que ser un n\u00FAmero entero de 1 a 99.999.999. Archivo: " + app_paths().config_path.string() +
         ". Hasta que se corrija no se numeran comprobantes ni reportes t\u00E9cnicos.";
}

Json default_config() {
  Json cfg = Json::object();
  cfg["header_text"] = "Buenas, te dejo las devoluciones de hoy *{fecha}*";
  cfg["csv_path"] = app_paths().export_dir.string();
  cfg["keybindings"] = default_keybindings();
  cfg["reporte_counter"] = 832212;
  return cfg;
}

std::recursive_mutex& config_lock() {
  static std::recursive_mutex lock;
  return lock;
}

void ensure_dirs() {
  fs::create_directories(app_paths().data_dir);
  fs::create_directories(app_paths().export_dir);
}

ConfigReading read_config() {
  ensure_dirs();
  ConfigReading reading{default_config(), std::nullopt};
  Json& cfg = reading.config;
  FileReading file = read_config_file(app_paths().config_path);
  reading.problem = std::move(file.problem);
  if (file.object) {
    merge_into(cfg, *file.object, "keybindings");
    if (auto kb = merged_keybindings(get_or_null(*file.object, "keybindings"))) cfg["keybindings"] = std::move(*kb);
  }
  if (is_empty_value(get_or_null(cfg, "csv_path"))) cfg["csv_path"] = app_paths().export_dir.string();
  if (!reading.problem) reading.counter_problem = counter_problem(cfg);
  return reading;
}

Json load_config() { return read_config().config; }

Json load_config_for_change() {
  ConfigReading reading = read_config();
  if (reading.problem) throw ConfigUnreadable(*reading.problem);
  return std::move(reading.config);
}

std::optional<std::string> keybindings_error(const Json& keybindings) {
  if (is_empty_value(keybindings)) return std::nullopt;
  if (!keybindings.is_object()) {
    return "keybindings tiene que ser un objeto que asigne una tecla a cada acci\u00F3n";
  }
  for (auto it = keybindings.begin(); it != keybindings.end(); ++it) {
    bool known = false;
    for (const auto& [action, key] : kDefaultKeys) known = known || it.key() == action;
    if (!known) {
      std::string actions;
      for (const auto& [action, key] : kDefaultKeys) actions += std::string(actions.empty() ? "" : ", ") + action;
      return "keybindings: la acci\u00F3n \u00AB" + shortened(it.key()) + "\u00BB no existe (las acciones son " +
             actions + ")";
    }
    const Json& key = it.value();
    if (!key.is_string() || key.get_ref<const std::string&>().empty() ||
        char_count(key.get_ref<const std::string&>()) > kMaxKeyNameChars) {
      return "keybindings: la tecla de \u00AB" + it.key() + "\u00BB tiene que ser un texto de 1 a " +
             std::to_string(kMaxKeyNameChars) + " caracteres";
    }
  }
  return std::nullopt;
}

std::string config_text(const Json& cfg) {
  return cfg.dump(2, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

ConfigWrite save_config(const Json& cfg, std::string* failure) {
  std::lock_guard<std::recursive_mutex> guard(config_lock());
  ensure_dirs();
  const std::string text = config_text(record_for_save(cfg));
  try {
    write_at_config_path(text);
    return ConfigWrite::config_path;
  } catch (const fs::filesystem_error& at_config_path) {
    // The configured place may be read-only or on a missing drive: keep the
    // change in the data folder rather than lose it outright. The caller
    // hears why the configured place failed, for that is what needs
    // mending.
    try {
      write_file_atomic(app_paths().data_dir / "config.json", text);
    } catch (const fs::filesystem_error&) {
      throw at_config_path;
    }
    if (failure) *failure = write_failure_text(at_config_path);
    return ConfigWrite::data_dir_copy;
  }
}

void write_config_in_place(const Json& record) {
  std::lock_guard<std::recursive_mutex> guard(config_lock());
  write_at_config_path(config_text(record));
}

Json public_config() {
  ConfigReading reading = read_config();
  Json& cfg = reading.config;
  cfg.erase("auth");
  if (reading.problem) {
    cfg["config_error"] = *reading.problem;
  } else if (reading.counter_problem) {
    cfg["config_error"] = *reading.counter_problem;
  }
  return std::move(cfg);
}

fs::path export_dir() { return export_dir_of(load_config()); }

fs::path export_dir_of(const Json& cfg) {
  const Json& value = get_or_null(cfg, "csv_path");
  if (value.is_string()) {
    const fs::path folder = value.get<std::string>();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!ec && fs::is_directory(folder, ec)) return folder;
  }
  fs::create_directories(app_paths().export_dir);
  return app_paths().export_dir;
}

fs::path report_dir() {
  const fs::path folder = export_dir() / "reportes";
  fs::create_directories(folder);
  return folder;
}

}  // namespace kv
