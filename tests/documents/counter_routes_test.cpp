// The document counter over HTTP, against the real binary: a counter left
// behind the numbers already issued (an older version's technical report, a
// config.json restored or lowered by hand) never gives a number twice; the
// settings save takes only a whole number from 1 to 99,999,999 and never one
// already issued; a counter in config.json that is no such number is
// reported, and documents refused, in Spanish.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kv
