/*
 * Reads database credentials from the share's PHP files, picks every runtime setting from share,
 * environment, local secrets record or default, and keeps the result as one process-wide
 * StartupSettings. _php_vars scans a PHP file for "$name = value;" assignments,
 * _load_network_db_credentials maps three such files onto setting names, and
 * resolve_startup_settings turns those names into paths, runtime values and a session key.
 * startup() hands out whatever install_settings stored, and builds settings from the environment
 * alone when nothing was installed.
 */
#include "config/settings.h"

#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

#include "common/files.h"
#include "common/text.h"
#include "platform/platform.h"

namespace kv {

namespace {

// Blanks around "=" and before ";" may be any of these Unicode spaces, not only ASCII space and
// tab.
bool is_space(char32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F) || c == 0x85 ||
         c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}
// Names are ASCII only: a "$" followed by a digit or a non-ASCII letter never starts an
// assignment.
bool is_name_start(char32_t c) { return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_name_char(char32_t c) { return is_name_start(c) || (c >= '0' && c <= '9'); }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }

// Reads "$name<ws>=<ws>" at `i`; on success sets `name` and returns the index
// after the blanks that follow "=", else npos.
size_t match_head(const std::u32string& s, size_t i, std::u32string& name) {
  if (s[i] != U'$' || i + 1 >= s.size() || !is_name_start(s[i + 1])) return std::u32string::npos;
  size_t j = i + 1;
  while (j < s.size() && is_name_char(s[j])) ++j;
  // For "$port = 3306;" with `i` at "$", `name` becomes "port" and the returned index points at
  // "3".
  name = s.substr(i + 1, j - i - 1);
  while (j < s.size() && is_space(s[j])) ++j;
  // A "$name" not followed by "=" (as in "$a == 1" it is, but "$a->b" is not) fails here; "$a ==
  // 1" passes with the index at the second "=".
  if (j >= s.size() || s[j] != U'=') return std::u32string::npos;
  ++j;
  while (j < s.size() && is_space(s[j])) ++j;
  return j;
}

// Blanks then ";" from `j`: the index after the semicolon, or npos.
size_t match_tail(const std::u32string& s, size_t j) {
  while (j < s.size() && is_space(s[j])) ++j;
  return (j < s.size() && s[j] == U';') ? j + 1 : std::u32string::npos;
}

// Starts null, which startup() takes to mean that nothing has been installed yet.
std::unique_ptr<StartupSettings>& installed() {
  static std::unique_ptr<StartupSettings> settings;
  return settings;
}

}  // namespace

std::map<std::string, std::string> _php_vars(const std::filesystem::path& path) {
  std::map<std::string, std::string> vars;
  auto bytes = read_file(path);
  if (!bytes) return vars;
  // Bad UTF-8 bytes are dropped instead of failing the read; code points make each index one
  // character.
  const std::u32string s = utf8_to_u32(drop_invalid_utf8(*bytes));
  constexpr auto npos = std::u32string::npos;

  // Quoted assignments: the value is the shortest run on one line that is
  // followed by the same quote, blanks and a semicolon.
  for (size_t i = 0; i < s.size();) {
    std::u32string name;
    size_t j = match_head(s, i, name);
    // The opening quote must follow the blanks after "=" directly; anything else moves on by one
    // character.
    if (j == npos || j >= s.size() || (s[j] != U'"' && s[j] != U'\'')) {
      ++i;
      continue;
    }
    const char32_t quote = s[j];
    size_t end = npos;
    size_t value_end = npos;
    // A value never spans lines. A quote not followed by blanks and ";" stays in the value: "$p =
    // 'a'b';" gives p = a'b.
    for (size_t k = j + 1; k < s.size() && s[k] != U'\n'; ++k) {
      if (s[k] == quote) {
        const size_t after = match_tail(s, k + 1);
        if (after != npos) {
          value_end = k;
          end = after;
          break;
        }
      }
    }
    // With no closing quote on the line, scanning resumes at the next character, so a later "$" on
    // the same line can still match.
    if (end == npos) {
      ++i;
      continue;
    }
    // Escapes are not interpreted, and a later assignment to the same name replaces an earlier
    // one.
    vars[u32_to_utf8(name)] = u32_to_utf8(s.substr(j + 1, value_end - j - 1));
    // Resuming after the semicolon keeps this pass from reading a quoted value's inside as another
    // assignment.
    i = end;
  }

  // Whole-number assignments win over quoted ones wherever they stand.
  for (size_t i = 0; i < s.size();) {
    std::u32string name;
    size_t j = match_head(s, i, name);
    // Only plain digits count: "-1", "0x10" and "3306.0" (the "." fails the tail) give nothing
    // here.
    if (j == npos || j >= s.size() || !is_digit(s[j])) {
      ++i;
      continue;
    }
    size_t k = j;
    while (k < s.size() && is_digit(s[k])) ++k;
    const size_t end = match_tail(s, k);
    if (end == npos) {
      ++i;
      continue;
    }
    // Kept as text, so "0042" stays "0042".
    vars[u32_to_utf8(name)] = u32_to_utf8(s.substr(j, k - j));
    i = end;
  }
  return vars;
}

ShareSettings _load_network_db_credentials(const std::filesystem::path& root) {
  struct Row {
    const char* variable;
    const char* setting;
    const char* fallback;
  };
  struct File {
    const char* name;
    std::vector<Row> rows;
  };
  // Each row names a PHP variable, the setting it feeds, and the value used when a file that was
  // read lacks that variable.
  static const std::vector<File> kFiles = {
      {"mysql.php",
       {{"host", "MYSQL_HOST", ""},
        {"port", "MYSQL_PORT", "3306"},
        {"user", "MYSQL_USER", ""},
        {"pass", "MYSQL_PASSWORD", ""},
        {"db_name", "MYSQL_DATABASE", ""}}},
      {"postgresql.php",
       {{"hostpgl", "PG_HOST", ""},
        {"port", "PG_PORT", "5432"},
        {"userpgl", "PG_USER", ""},
        {"passpgl", "PG_PASSWORD", ""},
        {"db", "PG_DATABASE", "logistica"}}},
      {"rma_db.php",
       {{"CDS_DB_HOST", "CDS_DB_HOST", ""},
        {"CDS_DB_PORT", "CDS_DB_PORT", "3306"},
        {"CDS_DB_USER", "CDS_DB_USER", ""},
        {"CDS_DB_PASS", "CDS_DB_PASS", ""},
        {"CDS_DB_NAME", "CDS_DB_NAME", ""},
        {"CDS_API_KEY", "CDS_API_KEY", ""}}},
  };
  ShareSettings share;
  for (const File& file : kFiles) {
    const auto vars = _php_vars(root / file.name);
    // An empty map is the same whether the file is missing, unreadable or has no assignments; none
    // of its settings are touched then.
    if (vars.empty()) continue;
    for (const Row& row : file.rows) {
      auto it = vars.find(row.variable);
      std::string value = it != vars.end() ? it->second : row.fallback;
      // Keeps ShareSettings to non-empty values: an empty value or fallback removes the name.
      if (!value.empty()) share[row.setting] = value;
      else share.erase(row.setting);
    }
  }
  return share;
}

Json launcher_settings_record(const ShareSettings& share) {
  auto pick = [&](const char* name, const char* fallback) {
    auto it = share.find(name);
    return it != share.end() ? it->second : std::string(fallback);
  };
  Json record = Json::object();
  // These two are always empty here, so with no SECRETS_PATH they come only from the share or the
  // environment.
  record["PEDIDO_API_URL"] = "";
  record["PEDIDO_API_KEY"] = "";
  record["PG_HOST"] = pick("PG_HOST", "");
  record["PG_PORT"] = pick("PG_PORT", "5432");
  record["PG_USER"] = pick("PG_USER", "");
  record["PG_PASSWORD"] = pick("PG_PASSWORD", "");
  record["PG_DATABASE"] = pick("PG_DATABASE", "");
  record["MYSQL_HOST"] = pick("MYSQL_HOST", "");
  record["MYSQL_PORT"] = pick("MYSQL_PORT", "3306");
  record["MYSQL_USER"] = pick("MYSQL_USER", "");
  record["MYSQL_PASSWORD"] = pick("MYSQL_PASSWORD", "");
  record["MYSQL_DATABASE"] = pick("MYSQL_DATABASE", "");
  return record;
}

Json load_secrets(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes || !is_valid_utf8(*bytes)) return Json::object();
  Json parsed = Json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return Json::object();
  return parsed;
}

std::string setting(const ShareSettings& share, const Json& local_secrets, const std::string& name,
                    const std::string& fallback) {
  if (auto it = share.find(name); it != share.end()) return it->second;
  bool present = false;
  // An environment variable that is present but empty still wins; env_path below treats empty as
  // unset instead.
  std::string from_env = platform::env(name.c_str(), &present);
  if (present) return from_env;
  if (local_secrets.is_object()) {
    auto it = local_secrets.find(name);
    // A null entry falls through to the default.
    if (it != local_secrets.end() && !it->is_null()) return value_text(*it);
  }
  return fallback;
}

StartupSettings resolve_startup_settings(const ShareSettings& share) {
  StartupSettings out;
  out.share = share;

  AppPaths& paths = out.paths;
  paths.app_dir = platform::app_dir();
  paths.resource_dir = platform::resource_dir();
  auto env_path = [](const char* name) -> std::optional<std::filesystem::path> {
    bool present = false;
    std::string value = platform::env(name, &present);
    if (!present || value.empty()) return std::nullopt;
    return std::filesystem::path(value);
  };
  // EXPORT_DIR has no variable of its own: it is always "exports" inside DATA_DIR.
  paths.data_dir = env_path("DATA_DIR").value_or(paths.app_dir / "data");
  paths.export_dir = paths.data_dir / "exports";
  paths.config_path = env_path("CONFIG_PATH").value_or(paths.app_dir / "config.json");
  paths.secrets_path = env_path("SECRETS_PATH");

  // With SECRETS_PATH set, the launcher record is not used, even when that file gives an empty
  // object.
  out.local_secrets = paths.secrets_path ? load_secrets(*paths.secrets_path)
                                         : launcher_settings_record(share);

  auto get = [&](const char* name, const char* fallback) {
    return setting(out.share, out.local_secrets, name, fallback);
  };
  auto port = [&](const char* name, const char* fallback) {
    const std::string text = get(name, fallback);
    auto value = parse_int(text);
    if (!value) throw std::runtime_error(std::string(name) + " no es un numero entero: " + text);
    return static_cast<int>(*value);
  };
  RuntimeSettings& rt = out.runtime;
  rt.pedido_api_url = trim(get("PEDIDO_API_URL", ""));
  rt.pedido_api_key = get("PEDIDO_API_KEY", "");
  rt.pg_host = get("PG_HOST", "");
  rt.pg_port = port("PG_PORT", "5432");
  rt.pg_user = get("PG_USER", "");
  rt.pg_password = get("PG_PASSWORD", "");
  // Without SECRETS_PATH the launcher record holds PG_DATABASE as "", which comes before this
  // default, so "logistica" is used only when SECRETS_PATH is set and neither the share, the
  // environment nor that file gives the name.
  rt.pg_database = get("PG_DATABASE", "logistica");
  rt.mysql_host = get("MYSQL_HOST", "");
  rt.mysql_port = port("MYSQL_PORT", "3306");
  rt.mysql_user = get("MYSQL_USER", "");
  rt.mysql_password = get("MYSQL_PASSWORD", "");
  rt.mysql_database = get("MYSQL_DATABASE", "cds_servicio");
  rt.order_customer_name_column = trim(get("ORDER_CUSTOMER_NAME_COLUMN", ""));
  rt.order_customer_user_column = trim(get("ORDER_CUSTOMER_USER_COLUMN", ""));

  bool present = false;
  std::string key = platform::env("SECRET_KEY", &present);
  // An absent or empty SECRET_KEY gives a fresh 32-byte random key on each start.
  if (present && !key.empty()) {
    out.secret_key = key;
  } else {
    unsigned char random[32];
    if (RAND_bytes(random, sizeof random) != 1) throw std::runtime_error("no random bytes for the session key");
    out.secret_key.assign(reinterpret_cast<const char*>(random), sizeof random);
  }
  // Only exactly "1" turns this on; "true" or "yes" leave it false.
  out.cookie_secure = platform::env("SESSION_COOKIE_SECURE") == "1";
  return out;
}

const StartupSettings& startup() {
  auto& settings = installed();
  if (!settings) {
    // Code run outside the server (tests, tools) sees the environment's view.
    settings = std::make_unique<StartupSettings>(resolve_startup_settings({}));
  }
  return *settings;
}

void install_settings(StartupSettings settings) {
  // Replaces any settings already installed, including ones startup() built from the environment.
  installed() = std::make_unique<StartupSettings>(std::move(settings));
}

}  // namespace kv
