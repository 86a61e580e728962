// Start-up settings: the configuration share's PHP files, ShareSettings and
// the resolved RuntimeSettings. Everything here is fixed before the server
// starts and only read afterwards.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "common/json.h"

namespace kv {

// Setting name -> non-empty value, as read from the share.
using ShareSettings = std::map<std::string, std::string>;

// The variables of one PHP file (quoted and whole-number assignments); an
// empty map when the file cannot be read.
std::map<std::string, std::string> _php_vars(const std::filesystem::path& path);

// ShareSettings from mysql.php, postgresql.php and rma_db.php in `root`.
ShareSettings _load_network_db_credentials(const std::filesystem::path& root);

// The launcher's twelve-entry record that stands in for a local settings file
// when SECRETS_PATH is absent.
Json launcher_settings_record(const ShareSettings& share);

struct RuntimeSettings {
  std::string pedido_api_url;
  std::string pedido_api_key;
  std::string pg_host;
  int pg_port = 5432;
  std::string pg_user;
  std::string pg_password;
  std::string pg_database;
  std::string mysql_host;
  int mysql_port = 3306;
  std::string mysql_user;
  std::string mysql_password;
  std::string mysql_database;
  std::string order_customer_name_column;
  std::string order_customer_user_column;
};

// Fixed folders and paths of the running program.
struct AppPaths {
  std::filesystem::path app_dir;       // APP_DIR
  std::filesystem::path resource_dir;  // RESOURCE_DIR
  std::filesystem::path data_dir;      // DATA_DIR
  std::filesystem::path export_dir;    // EXPORT_DIR (the default export folder)
  std::filesystem::path config_path;   // CONFIG_PATH
  std::optional<std::filesystem::path> secrets_path;  // SECRETS_PATH
};

// Everything resolved at start-up.
struct StartupSettings {
  ShareSettings share;
  Json local_secrets = Json::object();  // LOCAL_SECRETS
  RuntimeSettings runtime;
  AppPaths paths;
  std::string secret_key;       // session signing key (raw bytes)
  bool cookie_secure = false;   // SESSION_COOKIE_SECURE == "1"
};

// The LOCAL_SECRETS record of a file: an empty object when the file is
// missing, unreadable, not UTF-8, not JSON or not an object.
Json load_secrets(const std::filesystem::path& path);

// One setting by the four-source rule: ShareSettings, the environment (present
// even when empty), LOCAL_SECRETS (numbers as decimal text), the default.
std::string setting(const ShareSettings& share, const Json& local_secrets,
                    const std::string& name, const std::string& fallback);

// Resolves every start-up setting from the share and the environment. Throws
// std::runtime_error when a port is not a whole number.
StartupSettings resolve_startup_settings(const ShareSettings& share);

// The settings of the running program. install_settings is called once by the
// start-up (and by tests) before anything reads them.
const StartupSettings& startup();
inline const RuntimeSettings& settings() { return startup().runtime; }
inline const AppPaths& app_paths() { return startup().paths; }
void install_settings(StartupSettings settings);

}  // namespace kv
