// What the issuing routes leave on disk, against the real server: every
// record names the files it was written with and every document has its
// record, also when reports are issued all at once, when a value is too long
// to be drawn or named, and when a write fails after the number is taken.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "common/csv.h"
#include "common/files.h"
#include "tests/support/server.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using test::Client;
using test::HttpResult;
using test::TestServer;

// Each test of this fixture runs against the real server and is skipped, rather than failed, when
// test::db_env() reports the test databases unavailable.
class StoredDocuments : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::db_env().available()) GTEST_SKIP() << "the test databases are not running";
  }
};

// Gives a null Json when config.json does not exist yet. Null still compares equal to null, so a
// before/after check also holds on a server that has never numbered a document.
Json stored_counter(const TestServer& server) {
  const fs::path config = server.app_dir() / "config.json";
  if (!fs::exists(config)) return Json();
  return Json::parse(test::read_text(config))["reporte_counter"];
}

// The error_code form of the iterator makes a missing or unreadable folder give an empty set
// instead of throwing. Listing stops at the first error.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    names.insert(it->path().filename().string());
  }
  return names;
}

// Every record names documents that exist; every document of the reports
// folder is named by a record; no name is longer than a file name may be.
void expect_records_and_files_agree(const TestServer& server, Client& client) {
  std::set<std::string> named;
  // Only names matching reporte_*.csv are records and are looked up through /api/report-data.
  // Every other name in the export folder is checked for length only.
  for (const std::string& name : names_in(server.export_dir())) {
    EXPECT_LE(name.size(), 255u);
    if (!glob_match("reporte_*.csv", name, false)) continue;
    const HttpResult data = client.get("/api/report-data/" + name);
    ASSERT_EQ(data.status, 200) << name;
    const Json row = data.json()["row"];
    for (const char* key : {"archivo_html", "archivo_pdf"}) {
      const std::string document = row.value(key, "");
      // Technical report records keep the fixed text "reporte_tecnico.html" in archivo_pdf, and
      // that text names no file in the reports folder, so it is skipped like an empty field.
      if (document.empty() || document == "reporte_tecnico.html") continue;
      named.insert(document);
      EXPECT_TRUE(fs::is_regular_file(server.reports_dir() / document)) << name << " names the missing " << document;
    }
  }
  // named is a set, so the count is 1 when at least one record names the file and 0 when none
  // does. Only the 0 case fails.
  for (const std::string& name : names_in(server.reports_dir())) {
    EXPECT_EQ(named.count(name), 1u) << "no record names " << name;
  }
}

// A hundred clients issue a technical report at once. Each report's reprint, by record name and by
// page name, must give back the page that client received.
TEST_F(StoredDocuments, EachTechnicalReportIsReprintedAsItsOwnPage) {
  TestServer server;
  constexpr int kReports = 100;
  std::vector<std::string> pages(kReports);
  std::vector<int> statuses(kReports, 0);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kReports; ++i) {
    threads.emplace_back([&, i] {
      Client client = server.logged_in_client();
      // A hand-made barrier: each thread logs in, counts itself, then spins until all 100 have
      // done so. This lets the posts go out as close together as possible, so numbering and file
      // writes of different reports can overlap.
      ++ready;
      while (ready.load() < kReports) std::this_thread::yield();
      const Json body = {{"comprador", "Cliente " + std::to_string(i)}, {"precio", "100"},
                         {"prod_nombre", "Heladera"},                  {"prod_codigo", "KVB-HEL-1"},
                         {"venta", "V" + std::to_string(i)}};
      const HttpResult r = client.post_json("/api/technical-report", body);
      // Each thread writes only its own slot of statuses and pages, so no lock is needed. The
      // joins below make the slots visible to the main thread.
      statuses[i] = r.status;
      pages[i] = r.body;
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kReports; ++i) ASSERT_EQ(statuses[i], 200) << i;

  Client client = server.logged_in_client();
  const Json items = client.get("/api/history?kind=reportes").json()["items"];
  ASSERT_EQ(items.size(), static_cast<size_t>(kReports));
  int wrong = 0;
  for (const Json& item : items) {
    const std::string order = item["nro_pedido"];
    // nro_pedido is "V" followed by the thread index, so dropping the first character finds the
    // page that thread got. For example "V37" gives 37, which selects pages[37].
    const int i = std::stoi(order.substr(1));
    const HttpResult reprint = client.get("/api/report-file/" + item["filename"].get<std::string>());
    EXPECT_EQ(reprint.status, 200);
    // Mismatches are counted rather than asserted one by one, so the failure message gives one
    // total.
    if (reprint.body != pages[i]) ++wrong;
    // The history names the page the record was written with.
    const HttpResult by_page = client.get("/api/report-file/" + item["archivo_html"].get<std::string>());
    if (by_page.body != pages[i]) ++wrong;
  }
  EXPECT_EQ(wrong, 0) << "reprints that answered another report's page";
  expect_records_and_files_agree(server, client);
}

TEST_F(StoredDocuments, OverLongValuesAreRefusedBeforeTheNumber) {
  // 65535 characters is the accepted maximum; limit + "a" is one over.
  const std::string limit(65535, 'a');
  struct Case {
    const char* what;
    Json body;
    const char* route;
    std::string message;
  };
  // The maximum shrinks by whatever the route adds in front of a value. A price gets "$ ", so its
  // maximum is 65533 and 65534 nines is one over. A web-shop order number's maximum is 65524, 11
  // less than 65535, and 65525 sevens is one over.
  const std::vector<Case> cases = {
      {"return voucher remark", {{"tipo", "devolucion"}, {"observaciones", limit + "a"}}, "/api/generate-pdf",
       "El campo observaciones es demasiado largo (máximo 65535 caracteres)"},
      {"exchange voucher product", {{"tipo", "cambio"}, {"producto_retirado", std::string(70000, 'x')}},
       "/api/generate-pdf", "El campo producto_retirado es demasiado largo (máximo 65535 caracteres)"},
      {"a price gets \"$ \" in front",
       {{"tipo", "cambio"}, {"precio_devuelto", std::string(65534, '9')}},
       "/api/generate-pdf", "El campo precio_devuelto es demasiado largo (máximo 65533 caracteres)"},
      {"web-shop order number gets its prefix",
       {{"tipo", "devolucion"}, {"origen", "pagina"}, {"nro_pedido", std::string(65525, '7')}},
       "/api/generate-pdf", "El campo nro_pedido es demasiado largo (máximo 65524 caracteres)"},
      {"characters, not bytes: 65536 accented letters",
       {{"tipo", "devolucion"}, {"nombre", [] {
          // 65536 two-byte letters make 131072 bytes but 65536 characters. The refusal therefore
          // shows that length is counted in characters, and that this value is exactly one over.
          std::string s;
          for (int i = 0; i < 65536; ++i) s += "\xC3\xB1";
          return s;
        }()}},
       "/api/generate-pdf", "El campo nombre es demasiado largo (máximo 65535 caracteres)"},
  };
  TestServer server;
  Client client = server.logged_in_client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The stored counter must be the same after the refusal as before it, showing no document
    // number was taken.
    const Json before = stored_counter(server);
    const HttpResult r = client.post_json(c.route, c.body);
    EXPECT_EQ(r.status, 400) << r.body.substr(0, 200);
    // The body is compared only on a 400, so a wrong status is not also reported as a JSON
    // mismatch.
    if (r.status == 400) {
      EXPECT_EQ(r.json(), Json({{"error", c.message}}));
    }
    EXPECT_EQ(stored_counter(server), before);
    // No case may leave a page in the reports folder or a reporte_ record in the export folder.
    EXPECT_TRUE(names_in(server.reports_dir()).empty());
    std::set<std::string> records;
    for (const std::string& name : names_in(server.export_dir()))
      if (name.starts_with("reporte_")) records.insert(name);
    EXPECT_TRUE(records.empty());
  }
  // Right at the limit the voucher is drawn.
  const HttpResult r = client.post_json("/api/generate-pdf", {{"tipo", "devolucion"}, {"observaciones", limit}});
  // Exactly 65535 characters is accepted and produces a voucher whose record and files agree.
  EXPECT_EQ(r.status, 200) << r.body.substr(0, 200);
  expect_records_and_files_agree(server, client);
}

TEST_F(StoredDocuments, LongOrderNumbersAreCutInFileNames) {
  const std::string enie = "\xC3\xB1";
  std::string accented;
  // 150 pairs of "a" and a two-byte letter give 300 characters in 450 bytes, so a cut counted in
  // bytes falls among multibyte letters.
  for (int i = 0; i < 150; ++i) accented += "a" + enie;
  struct Case {
    const char* what;
    Json body;
    const char* route;
  };
  const std::vector<Case> cases = {
      {"voucher order number of 300 characters", {{"tipo", "devolucion"}, {"nro_pedido", std::string(300, '5')}},
       "/api/generate-pdf"},
      {"exchange voucher", {{"tipo", "cambio"}, {"origen", "pagina"}, {"nro_pedido", std::string(195, 'P')}},
       "/api/generate-pdf"},
      {"accented order number", {{"tipo", "devolucion"}, {"nro_pedido", accented}}, "/api/generate-pdf"},
      {"technical report sale of 300 characters",
       {{"comprador", "Ana"}, {"precio", "1"}, {"prod_nombre", "P"}, {"prod_codigo", "C"}, {"venta", std::string(300, 'v')}},
       "/api/technical-report"},
  };
  TestServer server;
  Client client = server.logged_in_client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HttpResult r = client.post_json(c.route, c.body);
    EXPECT_EQ(r.status, 200) << r.body.substr(0, 200);
  }
  const Json items = client.get("/api/history?kind=reportes").json()["items"];
  // One record per accepted case, none of them lost to a too-long file name.
  EXPECT_EQ(items.size(), cases.size());
  for (const Json& item : items) {
    const std::string name = item["filename"];
    // The order part is cut to 100 bytes.
    EXPECT_LE(name.size(), std::string("reporte_devolucion_pagina_20250101_100000_").size() + 100 + 4) << name;
    // The bound is 42 + 100 + 4 = 146 bytes: the sample prefix with its date and time, 100 bytes
    // of order part, and ".csv". No double underscore may appear, which would mean a part of the
    // name came out empty.
    EXPECT_EQ(name.find("__"), std::string::npos);
  }
  expect_records_and_files_agree(server, client);
}

TEST_F(StoredDocuments, AWriteFailingAfterTheNumberLeavesNothingBehind) {
  TestServer server;
  Client client = server.logged_in_client();
  // A folder stands where the voucher's PDF should go.
  fs::create_directories(server.reports_dir() / "devolucion_ml_4242.pdf" / "inside");
  // A folder, holding a child, stands at the exact path each voucher's PDF takes: return vouchers
  // default to the ml origin, and the exchange case asks for pagina. Writing the PDF there fails
  // after the number is taken.
  fs::create_directories(server.reports_dir() / "cambio_pagina_4242.pdf" / "inside");
  struct Case {
    const char* what;
    Json body;
  };
  const std::vector<Case> cases = {
      {"return voucher", {{"tipo", "devolucion"}, {"nro_pedido", "4242"}, {"nombre", "Ana"}}},
      {"exchange voucher", {{"tipo", "cambio"}, {"origen", "pagina"}, {"nro_pedido", "4242"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HttpResult r = client.post_json("/api/generate-pdf", c.body);
    EXPECT_EQ(r.status, 500) << r.body.substr(0, 200);
    // The error answer must not be labelled as a PDF.
    EXPECT_NE(r.header("content-type"), "application/pdf");
    const std::set<std::string> reports = names_in(server.reports_dir());
    // Only the two blocking folders remain, so no page or copy under another name was left behind.
    EXPECT_EQ(reports, (std::set<std::string>{"cambio_pagina_4242.pdf", "devolucion_ml_4242.pdf"}));
    for (const std::string& name : names_in(server.export_dir())) {
      EXPECT_FALSE(name.starts_with("reporte_")) << name << " was left behind";
    }
  }
}

TEST_F(StoredDocuments, ATechnicalReportWhosePageCannotBeWrittenLeavesNoRecord) {
  test::ServerOptions options;
  // The fixed clock makes the page's date and minute part of the name known in advance. The name
  // follows the same RT-number_dd-mm-yy_hh-mm.html form that technical_report_filename builds.
  options.faketime = "2025-03-05 14:07:00";
  TestServer server(options);
  Client client = server.logged_in_client();
  // A folder stands where the first report's page goes (its number, the
  // first one, and minute are known).
  fs::create_directories(server.reports_dir() / "RT-00832212_05-03-25_14-07.html" / "inside");
  const HttpResult r = client.post_json(
      "/api/technical-report", {{"comprador", "Ana"}, {"precio", "1"}, {"prod_nombre", "P"}, {"prod_codigo", "C"}});
  EXPECT_EQ(r.status, 500) << r.body.substr(0, 200);
  // An empty header means the failed answer announces no page name.
  EXPECT_EQ(r.header("x-report-filename"), "");
  // The blocking folder is still the only entry, so no page was written under another name.
  EXPECT_EQ(names_in(server.reports_dir()), std::set<std::string>{"RT-00832212_05-03-25_14-07.html"});
  for (const std::string& name : names_in(server.export_dir())) {
    EXPECT_FALSE(name.starts_with("reporte_")) << name << " was left behind";
  }
}

}  // namespace
}  // namespace kv
