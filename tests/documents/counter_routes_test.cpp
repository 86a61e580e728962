// The document counter over HTTP, against the real binary: a counter left
// behind the numbers already issued (an older version's technical report, a
// config.json restored or lowered by hand, another export folder, deleted
// documents, a restart) never gives a number twice; the settings save takes
// only a whole number from 1 to 99,999,999 and never one already issued; a
// counter in config.json that is no such number is reported, and documents
// refused, in Spanish; after the last number the desk says that none is left.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/text.h"
#include "tests/support/server.h"

namespace kv {
namespace {

using test::Client;
using test::HttpResult;
using test::read_text;
using test::ServerOptions;
using test::TestServer;
using test::write_text;

const Json kReport = {{"comprador", "Ana"}, {"precio", "1500"}, {"prod_nombre", "Silla"}, {"prod_codigo", "S-1"}};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string error_of(const HttpResult& r) {
  try {
    return r.json().value("error", "");
  } catch (...) {
    return {};
  }
}

// Issues one document ("voucher" or "report") and answers its ProformaCode,
// or "" when it was refused.
std::string issue(Client& client, const std::string& kind, int k = 0) {
  if (kind == "voucher") {
    const HttpResult r =
        client.post_json("/api/generate-pdf", {{"tipo", "cambio"}, {"nro_pedido", "N" + std::to_string(k)}});
    EXPECT_EQ(r.status, 200) << r.body;
    return r.header("x-proforma");
  }
  const HttpResult r = client.post_json("/api/technical-report", kReport);
  EXPECT_EQ(r.status, 200) << r.body;
  const std::string name = r.header("x-report-filename");
  return name.size() >= 11 ? name.substr(0, 11) : name;
}

Json stored_counter(const TestServer& server) {
  return Json::parse(read_text(server.app_dir() / "config.json"))["reporte_counter"];
}

std::vector<std::string> record_names(const TestServer& server) {
  std::vector<std::string> out;
  for (const fs::path& p : list_files(server.export_dir()))
    if (glob_match("reporte_*.csv", p.filename().string(), false)) out.push_back(p.filename().string());
  return out;
}

// A counter behind the documents on disk: each document takes the number
// after the highest one issued, so none repeats, vouchers and reports alike.
TEST(CounterRoutes, CounterBehindTheIssuedNumbersIssuesNoNumberTwice) {
  struct Case {
    const char* name;
    long long stored;
    std::vector<std::pair<std::string, std::string>> files;  // path under the export folder, content
    std::vector<std::string> kinds;
    std::vector<std::string> codes;
  } cases[] = {
      // The older version stored a technical report's own number as the
      // counter; its record named no page and no number.
      {"an older version's technical report",
       832214,
       {{"reportes/RT-00832214_07-12-25_10-00.html", "<html>RT-00832214</html>"},
        {"reporte_reporte_tecnico_20251207_100000_0000.csv",
         "\xEF\xBB\xBF" "fecha_generado,tipo_historial,tipo_reporte,proforma,archivo_html,archivo_pdf\r\n"
         "07/12/2025 10:00,reporte,reporte_tecnico,,,reporte_tecnico.html\r\n"}},
       {"voucher", "report", "voucher"},
       {"RT-00832215", "RT-00832216", "RT-00832217"}},
      // A config.json restored from an older copy: the vouchers on disk
      // carry numbers past it.
      {"a counter restored from an older copy",
       650,
       {{"reportes/RT-00000700_comprobante_de_cambio_-_mercado_libre_01-12-25_09-30.html", "<html></html>"},
        {"reportes/RT-00000701_comprobante_de_cambio_-_mercado_libre_01-12-25_09-31.html", "<html></html>"},
        {"reporte_cambio_ml_20251201_093100_7.csv",
         "\xEF\xBB\xBF" "proforma,archivo_html\r\nRT-00000701,RT-00000701_comprobante.html\r\n"}},
       {"report", "voucher", "voucher"},
       {"RT-00000702", "RT-00000703", "RT-00000704"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server;
    write_text(server.app_dir() / "config.json", Json({{"reporte_counter", c.stored}}).dump(2));
    for (const auto& [path, content] : c.files) write_text(server.export_dir() / path, content);
    Client client = server.logged_in_client();
    std::vector<std::string> codes;
    for (size_t k = 0; k < c.kinds.size(); ++k) codes.push_back(issue(client, c.kinds[k], static_cast<int>(k)));
    EXPECT_EQ(codes, c.codes);
    EXPECT_EQ(stored_counter(server), std::stoll(c.codes.back().substr(3)) + 1);
  }
}

// The counter lowered by hand while the server runs: the numbers it took
// meanwhile are known, so the next ones still come after them.
TEST(CounterRoutes, CounterLoweredByHandWhileRunning) {
  TestServer server;
  write_text(server.app_dir() / "config.json", R"({"reporte_counter": 4000})");
  Client client = server.logged_in_client();
  EXPECT_EQ(issue(client, "voucher", 1), "RT-00004000");
  EXPECT_EQ(issue(client, "report"), "RT-00004001");
  write_text(server.app_dir() / "config.json", R"({"reporte_counter": 3990})");
  EXPECT_EQ(issue(client, "report"), "RT-00004002");
  EXPECT_EQ(issue(client, "voucher", 2), "RT-00004003");
  EXPECT_EQ(stored_counter(server), 4004);
}

// Only a whole number from 1 to 99,999,999 is stored; anything else is
// refused in words and config.json keeps its bytes, and the next voucher is
// well formed and after every issued number.
TEST(CounterRoutes, SettingsSaveTakesOnlyAWholeNumberInRange) {
  TestServer server;
  Client client = server.logged_in_client();
  const std::string first = issue(client, "voucher", 1);
  ASSERT_EQ(first, "RT-00832212");
  const std::string before = read_text(server.app_dir() / "config.json");
  for (const std::string value : {"0", "\"\"", "null", "true", "false", "-5", "\"abc\"", "1e30", "12.5", "\"900\"",
                                  "100000000", "[1]", "{}"}) {
    SCOPED_TRACE(value);
    const HttpResult r = client.post("/api/config", "{\"reporte_counter\": " + value + ", \"header_text\": \"x\"}",
                                     "application/json");
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_TRUE(contains(error_of(r), "El contador de documentos tiene que ser un n\u00FAmero entero de 1 a 99.999.999"))
        << r.body;
    EXPECT_EQ(read_text(server.app_dir() / "config.json"), before);
  }
  const std::string next = issue(client, "voucher", 2);
  EXPECT_TRUE(std::regex_match(next, std::regex("RT-[0-9]{8}"))) << next;
  EXPECT_GT(next, first);
  // A whole number written with a point is still a whole number.
  const HttpResult ok = client.post("/api/config", R"({"reporte_counter": 832300.0})", "application/json");
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.json()["reporte_counter"], 832300);
  EXPECT_EQ(issue(client, "report"), "RT-00832300");
}

// A counter in config.json that is no whole number from 1 to 99,999,999 is
// shown as the configuration's problem and refuses documents in Spanish,
// writing nothing; a settings save of a good counter mends it.
TEST(CounterRoutes, StoredCounterThatIsNoWholeNumberIsReported) {
  TestServer server;
  Client client = server.logged_in_client();
  for (const std::string value : {"0", "\"\"", "null", "true", "-5", "\"abc\"", "1e30", "12.5", "[832212]"}) {
    SCOPED_TRACE(value);
    const std::string config = "{\n  \"header_text\": \"Hola\",\n  \"reporte_counter\": " + value + "\n}";
    write_text(server.app_dir() / "config.json", config);
    const HttpResult cfg = client.get("/api/config");
    ASSERT_EQ(cfg.status, 200);
    const std::string problem = cfg.json().value("config_error", "");
    EXPECT_TRUE(contains(problem, "config.json no sirve para numerar documentos: reporte_counter vale ")) << problem;
    EXPECT_EQ(cfg.json()["header_text"], "Hola");  // the rest of the file is read
    Json body = kReport;
    body["tipo"] = "cambio";
    for (const char* route : {"/api/generate-pdf", "/api/technical-report"}) {
      const HttpResult r = client.post_json(route, body);
      EXPECT_EQ(r.status, 500) << route;
      EXPECT_EQ(r.header("content-type"), "application/json") << route;
      EXPECT_EQ(error_of(r), problem) << route;
    }
    EXPECT_EQ(read_text(server.app_dir() / "config.json"), config);
    EXPECT_TRUE(list_files(server.export_dir()).empty());
    EXPECT_TRUE(list_files(server.reports_dir()).empty());
  }
  const HttpResult mended = client.post_json("/api/config", {{"reporte_counter", 5000}});
  ASSERT_EQ(mended.status, 200) << mended.body;
  EXPECT_FALSE(mended.json().contains("config_error"));
  EXPECT_EQ(mended.json()["header_text"], "Hola");
  EXPECT_EQ(issue(client, "voucher"), "RT-00005000");
}

// Lowering stays possible, never below a number already issued: the answer
// names the lowest number allowed, and a deleted document's number stays
// spent.
TEST(CounterRoutes, LoweringBelowAnIssuedNumberNamesTheLowestAllowed) {
  TestServer server;
  Client client = server.logged_in_client();
  ASSERT_EQ(client.post_json("/api/config", {{"reporte_counter", 5000}}).status, 200);
  EXPECT_EQ(issue(client, "voucher", 1), "RT-00005000");
  EXPECT_EQ(issue(client, "voucher", 2), "RT-00005001");
  const std::string before = read_text(server.app_dir() / "config.json");
  const std::string lowest = "El valor m\u00E1s bajo permitido es 5002 (pr\u00F3ximo documento RT-00005002)";
  auto refused = [&](const Json& body) {
    const HttpResult r = client.post_json("/api/config", body);
    EXPECT_EQ(r.status, 400) << body.dump();
    EXPECT_TRUE(contains(error_of(r), "el n\u00FAmero RT-00005001 ya se emiti\u00F3")) << r.body;
    EXPECT_TRUE(contains(error_of(r), lowest)) << r.body;
    EXPECT_EQ(read_text(server.app_dir() / "config.json"), before);
  };
  refused({{"reporte_counter", 4000}});
  refused({{"reporte_counter", 4000}, {"reporte_counter_base", 5002}});  // the page's explicit choice
  refused({{"reporte_counter", 5001}});
  // Deleting the last voucher does not give its number back.
  for (const std::string& name : record_names(server)) {
    ASSERT_EQ(client.del("/api/report-delete/" + name).status, 200);
  }
  refused({{"reporte_counter", 5001}, {"reporte_counter_base", 5002}});
  // Above the issued numbers the counter goes where it is told, down too.
  ASSERT_EQ(client.post_json("/api/config", {{"reporte_counter", 6000}}).status, 200);
  const HttpResult down = client.post_json("/api/config", {{"reporte_counter", 5500}, {"reporte_counter_base", 6000}});
  ASSERT_EQ(down.status, 200) << down.body;
  EXPECT_EQ(issue(client, "report"), "RT-00005500");
}

// Every name of a page or copy in the reports folder and of a record in the
// export folder, by the number it begins with ("RT-00007000"), across all the
// export folders a test used: a number found twice was issued twice.
std::multiset<std::string> codes_on_disk(const std::vector<fs::path>& export_folders) {
  std::multiset<std::string> codes;
  for (const fs::path& folder : export_folders) {
    for (const fs::path& p : list_files(folder / "reportes")) {
      const std::string name = p.filename().string();
      if (glob_match("RT-*.html", name, false)) codes.insert(name.substr(0, 11));
    }
  }
  return codes;
}

// A desk whose server can be started again: the later processes serve the
// first one's config.json and data folder (its export folder included), so
// the folders live as long as the desk.
class Desk {
 public:
  Desk() : runs_(), client(0) {
    runs_.push_back(std::make_unique<TestServer>());
    client = runs_.back()->logged_in_client();
  }
  // Stops the server and starts a new process on the same files.
  void restart() {
    runs_.back()->kill_now();
    ServerOptions options;
    options.env["CONFIG_PATH"] = config().string();
    options.env["DATA_DIR"] = first().data_dir().string();
    runs_.push_back(std::make_unique<TestServer>(options));
    client = runs_.back()->logged_in_client();
  }
  const TestServer& first() const { return *runs_.front(); }
  fs::path config() const { return first().app_dir() / "config.json"; }
  fs::path export_dir() const { return first().export_dir(); }
  fs::path reports_dir() const { return first().reports_dir(); }
  fs::path other_folder() const { return first().root() / "otra_carpeta"; }

 private:
  std::vector<std::unique_ptr<TestServer>> runs_;

 public:
  Client client;
};

// What the desk remembers of the numbers it issued outlives what the export
// folder shows: another export folder, deleted documents, a restart. A
// lowering to an issued number is refused naming the lowest allowed, and a
// counter lowered by hand in config.json (a restored copy) still gives no
// number twice.
TEST(CounterRoutes, IssuedNumbersOutliveTheExportFolderDeletionAndRestart) {
  struct Case {
    const char* name;
    // What happens after RT-00007000 and RT-00007001 were issued.
    std::function<void(Desk&)> meanwhile;
  } cases[] = {
      {"another export folder",
       [](Desk& d) {
         ASSERT_EQ(d.client.post_json("/api/config", {{"csv_path", d.other_folder().string()}}).status, 200);
       }},
      {"the documents deleted, then a restart",
       [](Desk& d) {
         for (const fs::path& p : list_files(d.export_dir())) {
           const std::string name = p.filename().string();
           if (!glob_match("reporte_*.csv", name, false)) continue;
           ASSERT_EQ(d.client.del("/api/report-delete/" + name).status, 200);
         }
         ASSERT_TRUE(list_files(d.reports_dir()).empty());
         d.restart();
       }},
      {"another export folder, then a restart",
       [](Desk& d) {
         ASSERT_EQ(d.client.post_json("/api/config", {{"csv_path", d.other_folder().string()}}).status, 200);
         d.restart();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Desk desk;
    ASSERT_EQ(desk.client.post_json("/api/config", {{"reporte_counter", 7000}}).status, 200);
    EXPECT_EQ(issue(desk.client, "voucher", 1), "RT-00007000");
    EXPECT_EQ(issue(desk.client, "report"), "RT-00007001");
    c.meanwhile(desk);
    if (testing::Test::HasFatalFailure()) return;
    for (const long long lowered : {7000LL, 7001LL, 1LL}) {
      const HttpResult r = desk.client.post_json("/api/config", {{"reporte_counter", lowered}});
      EXPECT_EQ(r.status, 400) << lowered << ": " << r.body;
      EXPECT_TRUE(contains(error_of(r), "el n\u00FAmero RT-00007001 ya se emiti\u00F3")) << r.body;
      EXPECT_TRUE(contains(error_of(r), "El valor m\u00E1s bajo permitido es 7002 (pr\u00F3ximo documento RT-00007002)"))
          << r.body;
    }
    // A config.json put back by hand at an issued number.
    Json cfg = Json::parse(read_text(desk.config()));
    cfg["reporte_counter"] = 7000;
    write_text(desk.config(), cfg.dump(2));
    EXPECT_EQ(issue(desk.client, "voucher", 2), "RT-00007002");
    EXPECT_EQ(issue(desk.client, "report"), "RT-00007003");
    const std::multiset<std::string> codes = codes_on_disk({desk.export_dir(), desk.other_folder()});
    EXPECT_EQ(std::set<std::string>(codes.begin(), codes.end()).size(), codes.size());
  }
}

// The last number of eight digits is issued once; then every document is
// refused saying that the numbers are spent, never that config.json is
// damaged, the page shows no configuration problem, and a new counter is
// refused without offering a number the server would refuse. Other
// settings are still saved, and a restart changes none of it.
TEST(CounterRoutes, TheRangeEndsCleanly) {
  Desk desk;
  Client& client = desk.client;
  const HttpResult last = client.post_json("/api/config", {{"reporte_counter", 99999999}});
  ASSERT_EQ(last.status, 200) << last.body;
  EXPECT_EQ(issue(client, "voucher", 1), "RT-99999999");
  const std::string spent = "No quedan n\u00FAmeros de documento: ya se emiti\u00F3 el RT-99999999";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "running on" : "after a restart");
    Json body = kReport;
    body["tipo"] = "cambio";
    for (const char* route : {"/api/generate-pdf", "/api/technical-report"}) {
      const HttpResult r = client.post_json(route, body);
      EXPECT_EQ(r.status, 500) << route;
      EXPECT_TRUE(contains(error_of(r), spent)) << r.body;
      EXPECT_FALSE(contains(error_of(r), "config.json")) << r.body;
    }
    const HttpResult cfg = client.get("/api/config");
    ASSERT_EQ(cfg.status, 200);
    EXPECT_FALSE(cfg.json().contains("config_error")) << cfg.body;
    struct Refusal {
      Json counter;
      const char* says;
    } refusals[] = {
        {Json(1), "no quedan n\u00FAmeros de documento"},
        {Json(5000), "no quedan n\u00FAmeros de documento"},
        {Json(99999999), "no quedan n\u00FAmeros de documento"},
        {Json(100000000), "tiene que ser un n\u00FAmero entero de 1 a 99.999.999"},
    };
    const std::string before = read_text(desk.config());
    for (const Refusal& refusal : refusals) {
      const HttpResult r = client.post_json("/api/config", {{"reporte_counter", refusal.counter}});
      EXPECT_EQ(r.status, 400) << refusal.counter << ": " << r.body;
      EXPECT_TRUE(contains(error_of(r), refusal.says)) << r.body;
      EXPECT_FALSE(contains(error_of(r), "permitido")) << r.body;
      EXPECT_EQ(read_text(desk.config()), before);
    }
    const HttpResult header = client.post_json("/api/config", {{"header_text", "Sin n\u00FAmeros"}});
    ASSERT_EQ(header.status, 200) << header.body;
    EXPECT_FALSE(header.json().contains("config_error")) << header.body;
    if (round == 0) desk.restart();
  }
  EXPECT_EQ(codes_on_disk({desk.export_dir()}), std::multiset<std::string>{"RT-99999999"});
}

// The file that keeps the highest number issued, spoilt by hand: no number
// is guessed, so documents and new counters are refused naming the file,
// other settings are still saved, and the mended file is followed.
TEST(CounterRoutes, SpoiltIssuedNumbersFileRefusesNumbersInWords) {
  Desk desk;
  const fs::path file = desk.first().data_dir() / "ultimo_numero_emitido.json";
  write_text(file, "{\"ultimo_numero_emitido\": ");
  Json body = kReport;
  body["tipo"] = "cambio";
  for (const char* route : {"/api/generate-pdf", "/api/technical-report"}) {
    const HttpResult r = desk.client.post_json(route, body);
    EXPECT_EQ(r.status, 500) << route;
    EXPECT_TRUE(contains(error_of(r), "No se puede leer " + file.string())) << r.body;
  }
  const HttpResult counter = desk.client.post_json("/api/config", {{"reporte_counter", 900000}});
  EXPECT_EQ(counter.status, 500) << counter.body;
  EXPECT_TRUE(contains(error_of(counter), "No se puede leer " + file.string())) << counter.body;
  EXPECT_EQ(desk.client.post_json("/api/config", {{"header_text", "Hola"}}).status, 200);
  EXPECT_TRUE(list_files(desk.reports_dir()).empty());
  write_text(file, R"({"ultimo_numero_emitido": 900000})");
  EXPECT_EQ(issue(desk.client, "voucher"), "RT-00900001");
}

}  // namespace
}  // namespace kv
