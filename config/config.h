// AppConfig (config.json) and the folders worked out from it. Nothing is
// cached: every call reads the file afresh.
#pragma once

#include <filesystem>
#include <mutex>

#include "common/json.h"

namespace kv {

// The defaults, in file order: header_text, csv_path (EXPORT_DIR),
// keybindings, reporte_counter.
Json default_config();

// Creates DATA_DIR and EXPORT_DIR with missing parents; throws on failure.
void ensure_dirs();

// AppConfig as the file gives it over the defaults (see the merge rules in
// config.cpp). Never fails on a bad file; fails only when the folders cannot
// be created.
Json load_config();

// Where a save ended up.
enum class ConfigWrite { config_path, data_dir_copy };

// Merges `cfg` over load_config() and writes it whole (atomically) to
// CONFIG_PATH; on a file-system error there, to config.json in DATA_DIR.
// Throws when that fails too, or when `keybindings` is not a map of texts.
// Takes config_lock() itself.
ConfigWrite save_config(const Json& cfg);

// load_config() without `auth`.
Json public_config();

// The process-wide lock of every read-modify-write of config.json. It is
// recursive so that the document counter can hold it across its own
// load_config/save_config pair.
std::recursive_mutex& config_lock();

// The export folder (csv_path, created; EXPORT_DIR when that fails).
std::filesystem::path export_dir();

// `reportes` inside export_dir(), created.
std::filesystem::path report_dir();

// config.json's text form: two-space indent, non-ASCII kept, platform line
// ends, no line end after the closing brace.
std::string config_text(const Json& cfg);

}  // namespace kv
