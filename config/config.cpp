#include "config/config.h"

#include <stdexcept>
#include <system_error>

#include "common/files.h"
#include "common/text.h"
#include "config/settings.h"

namespace kv {

namespace fs = std::filesystem;

namespace {

Json default_keybindings() {
  Json kb = Json::object();
  kb["buscar_producto"] = "F2";
  kb["agregar_producto"] = "F3";
  kb["confirmar_orden"] = "F4";
  kb["copiar_informe"] = "F5";
  kb["cargar_informe"] = "F6";
  kb["foco_nombre"] = "F7";
  kb["foco_user"] = "F8";
  kb["foco_busqueda"] = "F9";
  return kb;
}

// The eight defaults updated by `given`: an empty value leaves the defaults, an
// object's pairs replace or add. Anything else cannot be read as a map.
std::optional<Json> merged_keybindings(const Json& given) {
  Json kb = default_keybindings();
  if (is_empty_value(given)) return kb;
  if (!given.is_object()) return std::nullopt;
  for (auto it = given.begin(); it != given.end(); ++it) kb[it.key()] = it.value();
  return kb;
}

}  // namespace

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

Json load_config() {
  ensure_dirs();
  Json cfg = default_config();
  const fs::path& path = app_paths().config_path;
  std::error_code ec;
  if (fs::exists(path, ec)) {
    auto bytes = read_file(path);
    if (bytes && is_valid_utf8(*bytes)) {
      Json file = Json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
      if (file.is_object()) {
        for (auto it = file.begin(); it != file.end(); ++it) {
          if (it.key() != "keybindings") cfg[it.key()] = it.value();
        }
        if (auto kb = merged_keybindings(get_or_null(file, "keybindings"))) cfg["keybindings"] = *kb;
      }
    }
  }
  if (is_empty_value(get_or_null(cfg, "csv_path"))) cfg["csv_path"] = app_paths().export_dir.string();
  return cfg;
}

std::string config_text(const Json& cfg) {
  return cfg.dump(2, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

ConfigWrite save_config(const Json& cfg) {
  std::lock_guard<std::recursive_mutex> guard(config_lock());
  ensure_dirs();
  Json record = load_config();
  if (cfg.is_object()) {
    for (auto it = cfg.begin(); it != cfg.end(); ++it) record[it.key()] = it.value();
  }
  auto kb = merged_keybindings(get_or_null(record, "keybindings"));
  if (!kb) throw std::runtime_error("keybindings is not a map of actions to keys");
  record["keybindings"] = *kb;

  const std::string text = config_text(record);
  const fs::path& path = app_paths().config_path;
  try {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    write_file_atomic(path, text);
    return ConfigWrite::config_path;
  } catch (const fs::filesystem_error&) {
    // The configured place may be read-only or on a missing drive: keep the
    // change in the data folder rather than lose it outright.
    write_file_atomic(app_paths().data_dir / "config.json", text);
    return ConfigWrite::data_dir_copy;
  }
}

Json public_config() {
  Json cfg = load_config();
  cfg.erase("auth");
  return cfg;
}

fs::path export_dir() {
  const Json cfg = load_config();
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
