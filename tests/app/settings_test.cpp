// Start-up settings: the share's PHP files, the four-source setting rule, and
// config.json's read/merge/write rules.
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/time.h"
#include "config/config.h"
#include "web/pages.h"
#include "config/settings.h"
#include "tests/support/server.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_text;

std::map<std::string, std::string> php(const std::string& text) {
  TempDir dir;
  write_text(dir.path() / "f.php", text);
  return _php_vars(dir.path() / "f.php");
}

TEST(PhpVars, ReadsAssignmentsByTheFileRules) {
  struct Case {
    const char* name;
    std::string text;
    std::map<std::string, std::string> want;
  };
  const std::vector<Case> cases = {
      {"whole number beats quoted, either order", "<?php $port = '3306'; $port = 3307;", {{"port", "3307"}}},
      {"whole number beats a later quoted one", "$port = 3307;\n$port = \"3306\";", {{"port", "3307"}}},
      {"later quoted wins", "$host = 'a';\n$host = \"b\";", {{"host", "b"}}},
      {"later number wins", "$p = 1; $p = 2;", {{"p", "2"}}},
      {"comments count", "<?php\n// $host = 'commented';\n", {{"host", "commented"}}},
      {"names are case-sensitive", "$Host = 'x';", {{"Host", "x"}}},
      {"apostrophe inside double quotes", "$pass = \"it's\";", {{"pass", "it's"}}},
      {"value over a line end is not read", "$pass = \"a\nb\";", {}},
      {"blanks around = and before ; may cross lines", "$user\n =\n 'kv'\n ;", {{"user", "kv"}}},
      {"no escapes: the backslash stays", R"($pass = 'a\'b'; )", {{"pass", "a\\'b"}}},
      {"empty quoted value kept as empty", "$pass = '';", {{"pass", ""}}},
      {"shortest value before quote and semicolon", "$a = 'x'; $b = 'y';", {{"a", "x"}, {"b", "y"}}},
      {"quote not followed by ; extends the value", "$a = 'x' y';", {{"a", "x' y"}}},
      {"no concatenation: read as it stands", "$a = 'x' . 'y';", {{"a", "x' . 'y"}}},
      {"digits with blanks", "$port =  5432 ;", {{"port", "5432"}}},
      {"names need a letter or underscore first", "$1a = 'x'; $_b = 'y';", {{"_b", "y"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(php(c.text), c.want) << c.name;
  }
}

TEST(PhpVars, DropsInvalidUtf8AndMissingFileIsEmpty) {
  EXPECT_EQ(php("$host = 'se\xffrver';"), (std::map<std::string, std::string>{{"host", "server"}}));
  EXPECT_TRUE(_php_vars("/nonexistent/file.php").empty());
}

TEST(ShareSettings, FilesApplyOnlyWhenTheyYieldSomething) {
  TempDir dir;
  // mysql.php yields only a variable outside the table: its defaults apply.
  write_text(dir.path() / "mysql.php", "<?php $otra = 'x'; $pass = '';");
  // postgresql.php yields nothing: no defaults from it either.
  write_text(dir.path() / "postgresql.php", "<?php // nada\n");
  write_text(dir.path() / "rma_db.php", "$CDS_DB_HOST = 'rma';");
  const ShareSettings share = _load_network_db_credentials(dir.path());
  EXPECT_EQ(share, (ShareSettings{{"MYSQL_PORT", "3306"}, {"CDS_DB_HOST", "rma"}, {"CDS_DB_PORT", "3306"}}));

  write_text(dir.path() / "postgresql.php", "$userpgl = 'u';");
  const ShareSettings with_pg = _load_network_db_credentials(dir.path());
  EXPECT_EQ(with_pg.at("PG_DATABASE"), "logistica");
  EXPECT_EQ(with_pg.at("PG_PORT"), "5432");
  EXPECT_EQ(with_pg.at("PG_USER"), "u");
  EXPECT_FALSE(with_pg.count("PG_HOST"));
}

class EnvGuard {
 public:
  explicit EnvGuard(std::vector<std::pair<std::string, const char*>> vars) {
    for (auto& [k, v] : vars) {
      const char* old = std::getenv(k.c_str());
      saved_.emplace_back(k, old ? std::optional<std::string>(old) : std::nullopt);
      if (v) ::setenv(k.c_str(), v, 1);
      else ::unsetenv(k.c_str());
    }
  }
  ~EnvGuard() {
    for (auto& [k, v] : saved_) {
      if (v) ::setenv(k.c_str(), v->c_str(), 1);
      else ::unsetenv(k.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(Settings, FourSourcesInOrder) {
  const Json secrets = {{"MYSQL_HOST", "from-file"}, {"MYSQL_PORT", 3310}, {"PG_HOST", "pg-file"}};
  {
    EnvGuard env({{"MYSQL_HOST", ""}, {"PG_HOST", nullptr}, {"PG_USER", nullptr}});
    // The environment's empty value beats the local file...
    EXPECT_EQ(setting({}, secrets, "MYSQL_HOST", "d"), "");
    // ...unless the share gives the setting.
    EXPECT_EQ(setting({{"MYSQL_HOST", "share"}}, secrets, "MYSQL_HOST", "d"), "share");
    EXPECT_EQ(setting({}, secrets, "PG_HOST", "d"), "pg-file");
    EXPECT_EQ(setting({}, secrets, "MYSQL_PORT", "3306"), "3310");
    EXPECT_EQ(setting({}, secrets, "PG_USER", "fallback"), "fallback");
  }
}

TEST(Settings, LauncherRecordStandsInWithoutSecretsPath) {
  std::vector<std::pair<std::string, const char*>> clear = {{"SECRETS_PATH", nullptr}};
  for (const char* n : {"PG_HOST", "PG_PORT", "PG_USER", "PG_PASSWORD", "PG_DATABASE", "MYSQL_HOST", "MYSQL_PORT",
                        "MYSQL_USER", "MYSQL_PASSWORD", "MYSQL_DATABASE", "PEDIDO_API_URL", "PEDIDO_API_KEY",
                        "ORDER_CUSTOMER_NAME_COLUMN", "ORDER_CUSTOMER_USER_COLUMN"})
    clear.emplace_back(n, nullptr);
  {
    EnvGuard env(clear);
    const StartupSettings s = resolve_startup_settings({{"MYSQL_HOST", "db"}});
    EXPECT_EQ(s.runtime.mysql_host, "db");
    EXPECT_EQ(s.runtime.pg_database, "");  // no built-in default without SECRETS_PATH
    EXPECT_EQ(s.runtime.mysql_database, "");
    EXPECT_EQ(s.runtime.pg_port, 5432);
    EXPECT_EQ(s.runtime.mysql_port, 3306);
  }
  TempDir dir;
  clear[0] = {"SECRETS_PATH", nullptr};
  const std::string missing = (dir.path() / "missing.json").string();
  clear[0].second = missing.c_str();
  {
    EnvGuard env(clear);
    const StartupSettings s = resolve_startup_settings({});
    EXPECT_EQ(s.runtime.pg_database, "logistica");
    EXPECT_EQ(s.runtime.mysql_database, "cds_servicio");
    EXPECT_EQ(s.runtime.mysql_host, "");
  }
  write_text(dir.path() / "s.json", R"({"PEDIDO_API_URL": "  http://api  ", "PG_PORT": "bad"})");
  const std::string secrets = (dir.path() / "s.json").string();
  clear[0].second = secrets.c_str();
  {
    EnvGuard env(clear);
    EXPECT_THROW(resolve_startup_settings({}), std::runtime_error);  // a port that is not a number
    EXPECT_EQ(setting({}, load_secrets(secrets), "PEDIDO_API_URL", ""), "  http://api  ");
  }
  write_text(dir.path() / "bad.json", "\xff{}");
  EXPECT_EQ(load_secrets(dir.path() / "bad.json"), Json::object());
  write_text(dir.path() / "list.json", "[1]");
  EXPECT_EQ(load_secrets(dir.path() / "list.json"), Json::object());
}

// Installs paths inside a temporary folder for the config tests.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartupSettings s;
    s.paths.app_dir = dir_.path();
    s.paths.data_dir = dir_.path() / "data";
    s.paths.export_dir = s.paths.data_dir / "exports";
    s.paths.config_path = dir_.path() / "config.json";
    install_settings(s);
  }
  fs::path config_path() const { return dir_.path() / "config.json"; }
  TempDir dir_;
};

TEST_F(ConfigTest, DefaultsCreateFoldersButNoFile) {
  const Json cfg = load_config();
  EXPECT_EQ(cfg["csv_path"], (dir_.path() / "data" / "exports").string());
  EXPECT_EQ(cfg["reporte_counter"], 832212);
  EXPECT_EQ(cfg["header_text"], "Buenas, te dejo las devoluciones de hoy *{fecha}*");
  EXPECT_TRUE(fs::is_directory(dir_.path() / "data" / "exports"));
  EXPECT_FALSE(fs::exists(config_path()));
}

TEST_F(ConfigTest, KeybindingsMergeAndAuthIsHiddenButKept) {
  write_text(config_path(), R"({"extra": 1, "auth": {"x": 1}, "keybindings": {"nueva": "F12", "buscar_producto": "F10"}})");
  const Json cfg = load_config();
  std::vector<std::string> keys;
  for (auto it = cfg.begin(); it != cfg.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"header_text", "csv_path", "keybindings", "reporte_counter", "extra", "auth"}));
  std::vector<std::string> actions;
  for (auto it = cfg["keybindings"].begin(); it != cfg["keybindings"].end(); ++it) actions.push_back(it.key());
  EXPECT_EQ(actions.front(), "buscar_producto");
  EXPECT_EQ(actions.back(), "nueva");
  EXPECT_EQ(actions.size(), 9u);
  EXPECT_EQ(cfg["keybindings"]["buscar_producto"], "F10");
  EXPECT_FALSE(public_config().contains("auth"));

  save_config(Json{{"reporte_counter", 5}});
  const Json saved = Json::parse(test::read_text(config_path()));
  EXPECT_TRUE(saved.contains("auth"));
  EXPECT_EQ(saved["reporte_counter"], 5);
}

TEST_F(ConfigTest, SavedKeybindingsReplaceTheWholeMapOverDefaults) {
  save_config(Json{{"keybindings", {{"foco_user", "F1"}}}});
  save_config(Json{{"keybindings", {{"foco_nombre", "F11"}}}});
  const Json kb = load_config()["keybindings"];
  EXPECT_EQ(kb["foco_nombre"], "F11");
  EXPECT_EQ(kb["foco_user"], "F8");  // the earlier change is gone
  EXPECT_THROW(save_config(Json{{"keybindings", "F2"}}), std::runtime_error);
}

TEST_F(ConfigTest, FileFormatAndFallbacks) {
  save_config(Json{{"header_text", "Año ñ \"x\""}, {"csv_path", ""}});
  const std::string text = test::read_text(config_path());
  EXPECT_EQ(text.substr(0, 40), "{\n  \"header_text\": \"Año ñ \\\"x\\\"\",\n  \"c");
  EXPECT_NE(text.back(), '\n');
  EXPECT_NE(text.find("\"csv_path\": \"\""), std::string::npos);
  EXPECT_EQ(load_config()["csv_path"], (dir_.path() / "data" / "exports").string());

  write_text(config_path(), "not json");
  EXPECT_EQ(load_config()["reporte_counter"], 832212);
  write_text(config_path(), R"({"keybindings": [1, 2], "reporte_counter": 7})");
  const Json cfg = load_config();
  EXPECT_EQ(cfg["reporte_counter"], 7);
  EXPECT_EQ(cfg["keybindings"]["buscar_producto"], "F2");
}

TEST_F(ConfigTest, ExportFolderFallsBackWhenItCannotBeMade) {
  write_text(dir_.path() / "a-file", "x");
  save_config(Json{{"csv_path", (dir_.path() / "a-file" / "sub").string()}});
  EXPECT_EQ(export_dir(), dir_.path() / "data" / "exports");
  save_config(Json{{"csv_path", (dir_.path() / "elsewhere").string()}});
  EXPECT_EQ(report_dir(), dir_.path() / "elsewhere" / "reportes");
  EXPECT_TRUE(fs::is_directory(dir_.path() / "elsewhere" / "reportes"));
}

TEST_F(ConfigTest, UnwritableConfigPathFallsBackToDataFolderCopy) {
  StartupSettings s = startup();
  s.paths.config_path = dir_.path() / "a-file" / "config.json";
  write_text(dir_.path() / "a-file", "x");
  install_settings(s);
  EXPECT_EQ(save_config(Json{{"reporte_counter", 9}}), ConfigWrite::data_dir_copy);
  EXPECT_TRUE(fs::exists(dir_.path() / "data" / "config.json"));
  EXPECT_EQ(load_config()["reporte_counter"], 832212);  // the copy is never read
}

TEST(PingTime, MicrosecondsOnlyWhenNotZero) {
  LocalTime t;
  t.year = 2025, t.month = 3, t.day = 5, t.hour = 14, t.minute = 7, t.second = 9;
  EXPECT_EQ(iso_local_time(t), "2025-03-05T14:07:09");
  t.microsecond = 120;
  EXPECT_EQ(iso_local_time(t), "2025-03-05T14:07:09.000120");
}

}  // namespace
}  // namespace kv
