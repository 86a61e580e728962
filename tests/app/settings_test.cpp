// Start-up settings: the share's PHP files, the four-source setting rule, and
// config.json's read/merge/write rules.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "common/files.h"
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

// The number after the last one is what the counter stores once every
// number is spent: a state of the desk, not a fault of the file, so the
// settings page shows no problem; a new counter of that value is still
// refused, and anything past it is a damaged counter.
TEST_F(ConfigTest, SpentCounterIsNoProblemOfTheFile) {
  struct Case {
    Json stored;
    bool input_ok;    // counter_number: may the settings store it
    bool stored_ok;   // stored_counter_number: does a reading take it
  } cases[] = {
      {Json(99999999), true, true},       {Json(100000000), false, true}, {Json("100000000"), false, true},
      {Json(100000000.0), false, true},   {Json(100000001), false, false}, {Json(0), false, false},
      {Json("1e8"), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.dump());
    EXPECT_EQ(counter_number(c.stored).has_value(), c.input_ok);
    EXPECT_EQ(stored_counter_number(c.stored).has_value(), c.stored_ok);
    write_text(config_path(), Json({{"reporte_counter", c.stored}}).dump(2));
    EXPECT_EQ(read_config().counter_problem.has_value(), !c.stored_ok);
    EXPECT_EQ(public_config().contains("config_error"), !c.stored_ok);
  }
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

// config.json as a hand edit can spoil it: a Latin-1 byte from a Windows
// editor, a trailing comma, a comment line, and JSON that is not an object.
struct Spoilt {
  const char* name;
  std::string bytes;
  std::string problem;  // what the sentence says after the file's name
};
const std::vector<Spoilt>& spoilt_files() {
  static const std::vector<Spoilt> files = {
      {"latin-1 byte", "{\n  \"header_text\": \"Devoluciones del a\xF1o\",\n  \"reporte_counter\": 832500\n}",
       "tiene un byte que no es UTF-8 (0xF1, l\u00EDnea 2, columna 37)"},
      {"trailing comma", "{\n  \"reporte_counter\": 832500,\n}", "no es JSON v\u00E1lido (l\u00EDnea 3, columna 1)"},
      {"comment line", "{\n  // contador de hoy\n  \"reporte_counter\": 832500\n}",
       "no es JSON v\u00E1lido (l\u00EDnea 2, columna 3)"},
      {"array", "[{\"reporte_counter\": 832500}]", "no es un objeto JSON, es una lista"},
  };
  return files;
}

TEST_F(ConfigTest, UnreadableFileServesDefaultsForReadingButNeverAChange) {
  for (const Spoilt& f : spoilt_files()) {
    SCOPED_TRACE(f.name);
    write_text(config_path(), f.bytes);
    const ConfigReading reading = read_config();
    ASSERT_TRUE(reading.problem.has_value());
    EXPECT_EQ(reading.problem->rfind("config.json no se puede leer: " + f.problem + ". Archivo: " +
                                         config_path().string() + ".", 0),
              0u)
        << *reading.problem;
    EXPECT_EQ(reading.config, default_config());
    EXPECT_EQ(public_config()["config_error"], *reading.problem);
    EXPECT_THROW(load_config_for_change(), ConfigUnreadable);
    EXPECT_THROW(save_config(Json{{"header_text", "nuevo"}}), ConfigUnreadable);
    EXPECT_EQ(test::read_text(config_path()), f.bytes);
  }
  // A missing file is no problem: the defaults, and the first save writes.
  fs::remove(config_path());
  EXPECT_FALSE(read_config().problem);
  EXPECT_FALSE(public_config().contains("config_error"));
  save_config(Json{{"header_text", "nuevo"}});
  EXPECT_EQ(load_config()["header_text"], "nuevo");
  // A byte-order mark, as Windows editors write one, is read past.
  write_text(config_path(), "\xEF\xBB\xBF{\"reporte_counter\": 7}");
  EXPECT_FALSE(read_config().problem);
  EXPECT_EQ(load_config()["reporte_counter"], 7);
  // A folder in the file's place cannot be read either.
  fs::remove(config_path());
  fs::create_directory(config_path());
  EXPECT_THROW(load_config_for_change(), ConfigUnreadable);
}

TEST_F(ConfigTest, KeybindingsASaveMayStore) {
  EXPECT_FALSE(keybindings_error(Json()));
  EXPECT_FALSE(keybindings_error(Json::object()));
  EXPECT_FALSE(keybindings_error(Json{{"buscar_producto", "F10"}, {"foco_busqueda", "ArrowLeft"}}));
  Json many = Json::object();
  for (int i = 0; i < 100; ++i) many["accion_" + std::to_string(i)] = "F1";
  const std::vector<std::pair<Json, std::string>> refused = {
      {Json("F2"), "keybindings tiene que ser un objeto"},
      {Json::array({"F2"}), "keybindings tiene que ser un objeto"},
      {Json{{"nueva", "F12"}}, "la acci\u00F3n \u00ABnueva\u00BB no existe"},
      {many, "la acci\u00F3n \u00ABaccion_0\u00BB no existe"},
      {Json{{"buscar_producto", 2}}, "la tecla de \u00ABbuscar_producto\u00BB tiene que ser un texto de 1 a 20"},
      {Json{{"buscar_producto", ""}}, "tiene que ser un texto"},
      {Json{{"buscar_producto", std::string(21, 'F')}}, "tiene que ser un texto"},
  };
  for (const auto& [given, why] : refused) {
    const auto error = keybindings_error(given);
    ASSERT_TRUE(error.has_value()) << given.dump();
    EXPECT_NE(error->find(why), std::string::npos) << *error;
  }
}

// A file of many bindings sharing a long prefix: the merge and the parse
// must not compare every key with every key before it.
TEST_F(ConfigTest, ManyStoredKeybindingsReadInLinearTime) {
  const std::string prefix(200, 'a');
  std::string text = "{\"keybindings\": {";
  for (int i = 0; i < 10000; ++i) text += (i ? ",\"" : "\"") + prefix + std::to_string(i) + "\": \"F1\"";
  text += ", \"" + prefix + "7\": \"F12\", \"buscar_producto\": \"F10\"}, \"reporte_counter\": 9}";
  write_text(config_path(), text);
  const Json cfg = load_config();
  const Json& kb = cfg["keybindings"];
  EXPECT_EQ(kb.size(), 10008u);
  EXPECT_EQ(kb.begin().key(), "buscar_producto");
  EXPECT_EQ(kb["buscar_producto"], "F10");
  // A repeated key keeps its first place and takes the last value.
  EXPECT_EQ(kb[prefix + "7"], "F12");
  EXPECT_EQ(std::next(kb.begin(), 15).key(), prefix + "7");
  EXPECT_EQ(cfg["reporte_counter"], 9);
}

TEST(PingTime, MicrosecondsOnlyWhenNotZero) {
  LocalTime t;
  t.year = 2025, t.month = 3, t.day = 5, t.hour = 14, t.minute = 7, t.second = 9;
  EXPECT_EQ(iso_local_time(t), "2025-03-05T14:07:09");
  t.microsecond = 120;
  EXPECT_EQ(iso_local_time(t), "2025-03-05T14:07:09.000120");
}

const Json kReport = {{"comprador", "Ana"}, {"precio", "1500"}, {"prod_nombre", "Silla"}, {"prod_codigo", "S-1"}};

// Over the real server: a spoilt config.json refuses every document number
// and every settings save with the sentence that names the file and the
// problem, writes nothing, and still serves the defaults for reading with
// the problem beside them.
TEST(SpoiltConfigFile, NoNumberNoSaveAndTheSettingsSaySo) {
  for (const Spoilt& f : spoilt_files()) {
    SCOPED_TRACE(f.name);
    test::TestServer server;
    const fs::path config = server.app_dir() / "config.json";
    write_text(config, f.bytes);
    test::Client client = server.logged_in_client();
    const std::string sentence = "config.json no se puede leer: " + f.problem;
    auto refused = [&](const test::HttpResult& r) {
      EXPECT_EQ(r.status, 500) << r.body;
      EXPECT_EQ(r.header("content-type"), "application/json");
      const Json answer = Json::parse(r.body, nullptr, false);
      ASSERT_TRUE(answer.is_object()) << r.body;
      EXPECT_EQ(answer.size(), 1u);
      EXPECT_EQ(answer.value("error", "").rfind(sentence, 0), 0u) << r.body;
    };
    refused(client.post_json("/api/generate-pdf", {{"tipo", "devolucion"}, {"nro_pedido", "55"}}));
    refused(client.post_json("/api/generate-pdf", {{"tipo", "cambio"}, {"nro_pedido", "56"}}));
    refused(client.post_json("/api/technical-report", kReport));
    refused(client.post_json("/api/config", {{"header_text", "Otro encabezado"}}));
    refused(client.post_json("/api/config", {{"reporte_counter", 900000}}));

    const test::HttpResult got = client.get("/api/config");
    ASSERT_EQ(got.status, 200);
    const Json cfg = got.json();
    EXPECT_EQ(cfg["reporte_counter"], 832212);
    EXPECT_EQ(cfg.value("config_error", "").rfind(sentence, 0), 0u) << got.body;

    EXPECT_EQ(test::read_text(config), f.bytes);
    EXPECT_TRUE(list_files(server.export_dir()).empty());
    EXPECT_TRUE(list_files(server.reports_dir()).empty());
    EXPECT_FALSE(fs::exists(server.data_dir() / "config.json"));

    // Mended by hand, the next voucher carries the counter the file keeps.
    write_text(config, R"({"reporte_counter": 832500})");
    const test::HttpResult voucher = client.post_json("/api/generate-pdf", {{"tipo", "cambio"}, {"nro_pedido", "57"}});
    EXPECT_EQ(voucher.status, 200);
    EXPECT_EQ(voucher.header("x-proforma"), "RT-00832500");
    EXPECT_FALSE(client.get("/api/config").json().contains("config_error"));
  }
}

TEST(SettingsSave, KeybindingsBeyondWhatThePageUsesAreRefused) {
  test::TestServer server;
  test::Client client = server.logged_in_client();
  // Ten thousand bindings do not fit the settings form's body at all; a
  // few hundred do, and are refused for what they hold.
  auto many = [](int n) {
    Json kb = Json::object();
    for (int i = 0; i < n; ++i) kb["accion_con_un_nombre_largo_" + std::to_string(i)] = "F1";
    return kb;
  };
  EXPECT_EQ(client.post_json("/api/config", {{"keybindings", many(10000)}}).status, 413);
  const std::vector<Json> refused = {many(500), Json{{"buscar_producto", "F" + std::string(30, '1')}},
                                     Json{{"nueva", "F12"}}, Json("F2")};
  for (const Json& kb : refused) {
    const test::HttpResult r = client.post_json("/api/config", {{"keybindings", kb}, {"header_text", "no"}});
    EXPECT_EQ(r.status, 400) << kb.dump().substr(0, 80);
    EXPECT_EQ(r.json().value("error", "").rfind("keybindings", 0), 0u) << r.body.substr(0, 200);
  }
  EXPECT_FALSE(fs::exists(server.app_dir() / "config.json"));
  const test::HttpResult ok = client.post_json("/api/config", {{"keybindings", {{"foco_user", "F1"}}}});
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.json()["keybindings"]["foco_user"], "F1");
}

// A config.json that already holds 60,000 bindings with a common prefix
// (written by hand, or by an older version) does not slow down what reads
// the configuration. The bound only proves nothing compares every key with
// every other (tens of seconds per request at this size); the real cost is
// a few hundred milliseconds, so a busy machine stays far inside it.
TEST(SettingsSave, ManyStoredBindingsDoNotSlowLaterRequests) {
  test::TestServer server;
  std::string text = "{\"reporte_counter\": 700, \"keybindings\": {";
  const std::string prefix = "accion_escrita_a_mano_con_un_prefijo_comun_";
  for (int i = 0; i < 60000; ++i) text += (i ? ",\"" : "\"") + prefix + std::to_string(i) + "\": \"F1\"";
  text += "}}";
  write_text(server.app_dir() / "config.json", text);
  test::Client client = server.logged_in_client();
  using Clock = std::chrono::steady_clock;
  auto timed = [&](const char* what, auto&& call) {
    const auto start = Clock::now();
    const test::HttpResult r = call();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_EQ(r.status, 200) << what << ": " << r.body.substr(0, 200);
    EXPECT_LT(took, 8000) << what;
  };
  timed("config", [&] { return client.get("/api/config"); });
  timed("save", [&] { return client.post_json("/api/config", {{"header_text", "Hoy"}}); });
  timed("voucher", [&] { return client.post_json("/api/generate-pdf", {{"tipo", "cambio"}, {"nro_pedido", "1"}}); });
  timed("report", [&] { return client.post_json("/api/technical-report", kReport); });
  timed("history", [&] { return client.get("/api/history"); });
  timed("config again", [&] { return client.get("/api/config"); });
  // The hand-written bindings are kept, as every other key of the file.
  const Json stored = Json::parse(test::read_text(server.app_dir() / "config.json"));
  EXPECT_EQ(stored["keybindings"].size(), 60008u);
  EXPECT_EQ(stored["reporte_counter"], 702);
}

// A settings form may send the counter it showed the operator: when
// documents moved the counter meanwhile the save is refused with the live
// value; without that base the save works as it always did.
TEST(SettingsSave, CounterBasedOnAStaleValueIsRefused) {
  test::TestServer server;
  test::Client client = server.logged_in_client();
  ASSERT_EQ(client.post_json("/api/config", {{"reporte_counter", 832212}}).status, 200);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(client.post_json("/api/generate-pdf", {{"tipo", "cambio"}, {"nro_pedido", std::to_string(i)}}).status, 200);
  }
  const test::HttpResult stale =
      client.post_json("/api/config", {{"reporte_counter", 832213}, {"reporte_counter_base", 832212},
                                       {"header_text", "no se guarda"}});
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(stale.json()["error"],
            "El contador de documentos cambi\u00F3 mientras tanto: ahora est\u00E1 en 832215 (el pr\u00F3ximo "
            "documento sale con el n\u00FAmero RT-00832215). No se guard\u00F3 nada.");
  Json cfg = client.get("/api/config").json();
  EXPECT_EQ(cfg["reporte_counter"], 832215);
  EXPECT_NE(cfg["header_text"], "no se guarda");

  // Based on the live value (as a number or as the stored text), it goes.
  const test::HttpResult fresh =
      client.post_json("/api/config", {{"reporte_counter", 832300}, {"reporte_counter_base", "832215"}});
  ASSERT_EQ(fresh.status, 200) << fresh.body;
  EXPECT_EQ(fresh.json()["reporte_counter"], 832300);
  // The base is not stored, and a caller without one is served as always,
  // down too, as long as no issued number comes out again.
  EXPECT_FALSE(Json::parse(test::read_text(server.app_dir() / "config.json")).contains("reporte_counter_base"));
  ASSERT_EQ(client.post_json("/api/config", {{"reporte_counter", 832250}}).status, 200);
  EXPECT_EQ(client.get("/api/config").json()["reporte_counter"], 832250);
}

}  // namespace
}  // namespace kv
