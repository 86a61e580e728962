// Many requests at the same moment against the real binary: document
// numbers stay distinct and consecutive, every document keeps its whole set
// of files, the open list ends whole and named by the state, and a merge
// never takes a list's returns with it while that list is being saved.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <latch>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/csv.h"
#include "common/files.h"
#include "common/text.h"
#include "tests/support/server.h"

namespace kv {
namespace {

using test::Client;
using test::HttpResult;
using test::read_text;
using test::TestServer;

// Calls fn(0) .. fn(count - 1), each on its own thread, all released together.
std::vector<HttpResult> at_once(int count, const std::function<HttpResult(int)>& fn) {
  std::vector<HttpResult> results(count);
  std::latch start(count);
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      results[i] = fn(i);
    });
  }
  for (std::thread& t : threads) t.join();
  return results;
}

std::set<std::string> matching(const fs::path& folder, const std::string& pattern) {
  std::set<std::string> out;
  for (const fs::path& p : list_files(folder))
    if (glob_match(pattern, p.filename().string(), false)) out.insert(p.filename().string());
  return out;
}

// Exit status and standard output of a shell command.
std::pair<int, std::string> run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {-1, out};
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  return {::pclose(pipe), out};
}

// The one row of a report record, by column name.
std::map<std::string, std::string> record_row(const fs::path& file) {
  const std::string bytes = read_text(file);
  EXPECT_TRUE(starts_with(bytes, kUtf8Bom)) << file;
  const std::vector<CsvRecord> lines = csv_parse(strip_bom(bytes));
  std::map<std::string, std::string> row;
  if (lines.size() != 2 || lines[0].size() != 26 || lines[1].size() != 26) {
    ADD_FAILURE() << "record is not a header and one row of 26 fields: " << file;
    return row;
  }
  for (size_t c = 0; c < 26; ++c) row[lines[0][c]] = lines[1][c];
  return row;
}

long long code_number(const std::string& code) {
  EXPECT_TRUE(starts_with(code, "RT-")) << code;
  return parse_int(code.substr(3)).value_or(-1);
}

Json voucher_body(int i) {
  const bool exchange = i % 2 == 1;
  Json body = {{"tipo", exchange ? "cambio" : "devolucion"},
               {"origen", i % 3 == 0 ? "pagina" : "ml"},
               {"nro_pedido", "C" + std::to_string(i)},
               {"nombre", "Cliente " + std::to_string(i)}};
  if (exchange) {
    body["sku_devuelto"] = "SKU-" + std::to_string(i);
    body["producto_devuelto"] = "Monitor";
  } else {
    body["sku"] = "SKU-" + std::to_string(i);
    body["producto"] = "Notebook";
  }
  return body;
}

Json report_body(int i) {
  return {{"comprador", "Comprador " + std::to_string(i)}, {"precio", "1500"},
          {"prod_nombre", "Heladera"},                     {"prod_codigo", "P-" + std::to_string(i)},
          {"venta", "T" + std::to_string(i)}};
}

// Checks voucher i's PDF, HTML copy and record; returns the counter reading
// it took (its own number).
long long check_voucher(const TestServer& server, int i, const HttpResult& answer) {
  const Json body = voucher_body(i);
  const std::string type = body["tipo"].get<std::string>() + "_" + body["origen"].get<std::string>();
  const std::string order = body["nro_pedido"];
  const std::string pdf = type + "_" + order + ".pdf";
  EXPECT_EQ(answer.header("content-disposition"), "attachment; filename=" + pdf);

  const std::set<std::string> records = matching(server.export_dir(), "reporte_" + type + "_*_" + order + ".csv");
  if (records.size() != 1) {
    ADD_FAILURE() << "voucher " << i << " has " << records.size() << " records";
    return -1;
  }
  auto row = record_row(server.export_dir() / *records.begin());
  const std::string code = row["proforma"];
  EXPECT_EQ(row["archivo_pdf"], pdf);
  EXPECT_EQ(row["nro_pedido"], order);
  EXPECT_EQ(row["nombre"], body["nombre"]);

  EXPECT_TRUE(starts_with(row["archivo_html"], code + "_")) << row["archivo_html"];
  const std::string html = read_text(server.reports_dir() / row["archivo_html"]);
  EXPECT_NE(html.find("<td>" + code + "</td>"), std::string::npos) << row["archivo_html"];
  EXPECT_NE(html.find(body["nombre"].get<std::string>()), std::string::npos);
  EXPECT_TRUE(ends_with(html, "</html>\n"));

  const fs::path pdf_path = server.reports_dir() / pdf;
  EXPECT_EQ(read_text(pdf_path), answer.body) << pdf;
  EXPECT_EQ(run("qpdf --check '" + pdf_path.string() + "' >/dev/null 2>&1").first, 0) << pdf;
  // The PDF is this voucher's own: it shows its order number.
  const std::string text = run("pdftotext '" + pdf_path.string() + "' - 2>/dev/null").second;
  EXPECT_TRUE(text.find("\n" + order + "\n") != std::string::npos ||
              text.find(" " + order + "\n") != std::string::npos)
      << pdf << " does not show " << order;
  return code_number(code);
}

// Checks technical report i's page and record; returns the counter reading
// it took (its number).
long long check_report(const TestServer& server, int i, const HttpResult& answer) {
  const Json body = report_body(i);
  const std::string page = answer.header("x-report-filename");
  EXPECT_EQ(answer.header("content-disposition"), "inline; filename=" + page);
  EXPECT_EQ(read_text(server.reports_dir() / page), answer.body) << page;
  EXPECT_NE(answer.body.find(body["comprador"].get<std::string>()), std::string::npos);
  const long long number = code_number(page.substr(0, page.find('_')));
  EXPECT_NE(answer.body.find("<title>Reporte Tecnico " + page.substr(0, page.find('_')) + "</title>"),
            std::string::npos);

  const std::string venta = body["venta"];
  const std::set<std::string> records =
      matching(server.export_dir(), "reporte_reporte_tecnico_*_" + venta + ".csv");
  EXPECT_EQ(records.size(), 1u) << "report " << i;
  if (records.size() == 1) {
    auto row = record_row(server.export_dir() / *records.begin());
    EXPECT_EQ(row["nombre"], body["comprador"]);
    EXPECT_EQ(row["archivo_pdf"], "reporte_tecnico.html");
    EXPECT_EQ(row["proforma"], "");
  }
  return number;
}

// Every document issued at once takes exactly one step of the counter, in
// whatever order the requests reach it: vouchers and technical reports alike
// carry the value they read.
TEST(Concurrency, DocumentsIssuedAtOnceTakeOneNumberEach) {
  struct Case {
    const char* name;
    int vouchers, reports;
    long long start;
  } cases[] = {
      {"vouchers", 50, 0, 832212},
      {"technical reports", 0, 50, 832212},
      {"mixed", 25, 25, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server;
    Client client = server.logged_in_client();
    ASSERT_EQ(client.post_json("/api/config", {{"reporte_counter", c.start}}).status, 200);

    const int total = c.vouchers + c.reports;
    // Interleaved, so that in the mixed run both kinds arrive together.
    auto is_voucher = [&](int i) { return c.reports == 0 || (c.vouchers > 0 && i % 2 == 0); };
    const std::vector<HttpResult> answers = at_once(total, [&](int i) {
      Client own = client;
      return is_voucher(i) ? own.post_json("/api/generate-pdf", voucher_body(i))
                           : own.post_json("/api/technical-report", report_body(i));
    });

    std::vector<long long> readings;
    for (int i = 0; i < total; ++i) {
      ASSERT_EQ(answers[i].status, 200) << i << ": " << answers[i].body;
      readings.push_back(is_voucher(i) ? check_voucher(server, i, answers[i]) : check_report(server, i, answers[i]));
    }
    std::sort(readings.begin(), readings.end());
    std::vector<long long> expected(total);
    for (int i = 0; i < total; ++i) expected[i] = c.start + i;
    EXPECT_EQ(readings, expected);
    EXPECT_EQ(client.get("/api/config").json()["reporte_counter"], c.start + total);
    // Nothing beyond the documents' own files.
    EXPECT_EQ(matching(server.export_dir(), "reporte_*.csv").size(), static_cast<size_t>(total));
    EXPECT_EQ(matching(server.reports_dir(), "RT-*.html").size(), static_cast<size_t>(total));
  }
}

// A returns list of `count` orders whose purchase orders all carry `tag`.
Json orders_of(const std::string& tag, int count) {
  Json orders = Json::array();
  for (int k = 1; k <= count; ++k) {
    orders.push_back({{"num", k},
                      {"orden_compra", "OC-" + tag + "-" + std::to_string(k)},
                      {"nombre", "Cliente, " + tag},
                      {"user", "user" + std::to_string(k)},
                      {"destino", k % 2 ? "RMA" : "STOCK"},
                      {"estado", "recibido bien"},
                      {"obs", ""},
                      {"productos", Json::array({{{"codigo", "COD-" + std::to_string(k)},
                                                   {"nombre", "Producto \"" + tag + "\""},
                                                   {"cantidad", k}}})}});
  }
  return orders;
}

TEST(Concurrency, TwentySavesOfTheOpenListLeaveOneWholeList) {
  TestServer server;
  Client client = server.logged_in_client();
  constexpr int kSaves = 20;
  // Lists of different lengths, so that a torn or mixed write cannot pass for
  // any one of them.
  std::vector<std::string> bytes_of(kSaves);
  for (int i = 0; i < kSaves; ++i) {
    const HttpResult download = client.post_json("/api/download-csv", {{"orders", orders_of(std::to_string(i), 5 + 3 * i)}});
    ASSERT_EQ(download.status, 200);
    bytes_of[i] = download.body;
  }

  const std::vector<HttpResult> answers = at_once(kSaves, [&](int i) {
    Client own = client;
    return own.post_json("/api/save-csv", {{"orders", orders_of(std::to_string(i), 5 + 3 * i)}});
  });
  std::set<std::string> names;
  for (const HttpResult& a : answers) {
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.json()["status"], "abierto");
    names.insert(a.json()["filename"].get<std::string>());
  }
  ASSERT_EQ(names.size(), 1u) << "every save of the day goes to the one open list";
  const std::string name = *names.begin();
  EXPECT_EQ(matching(server.export_dir(), "*"), std::set<std::string>{name}) << "no second list, no leftovers";

  const std::string stored = read_text(server.export_dir() / name);
  EXPECT_EQ(std::count(bytes_of.begin(), bytes_of.end(), stored), 1) << "the list is one save's content, whole";
  const Json state = Json::parse(read_text(server.app_dir() / "data" / "open_report.json"));
  EXPECT_EQ(state, Json({{"filename", name}, {"status", "abierto"}}));
}

// Purchase orders of every returns list in the export folder: order -> lists.
std::map<std::string, std::set<std::string>> orders_on_disk(const TestServer& server) {
  std::map<std::string, std::set<std::string>> where;
  for (const std::string& name : matching(server.export_dir(), "devoluciones-*.csv")) {
    const std::string bytes = read_text(server.export_dir() / name);
    EXPECT_TRUE(starts_with(bytes, kUtf8Bom)) << name << " is not whole";
    const std::vector<CsvRecord> records = csv_parse(strip_bom(bytes));
    for (size_t r = 1; r < records.size(); ++r)
      if (records[r].size() >= 2) where[records[r][1]].insert(name);
  }
  return where;
}

// Round after round a merge that also deletes its sources meets a save of
// one of those sources, a delete of another list, and saves of lists it was
// never asked about. Whatever the order, every purchase order that was saved
// stays on disk: in its own list or in the merged one.
TEST(Concurrency, MergeNeverLosesAListSavedMeanwhile) {
  TestServer server;
  Client client = server.logged_in_client();
  auto save = [&](Client& c, const std::string& name, const Json& orders) {
    return c.post_json("/api/save-csv", {{"orders", orders}, {"filename", name}});
  };
  constexpr int kRounds = 12;
  for (int r = 0; r < kRounds; ++r) {
    const std::string round = std::to_string(r);
    const std::string a = "devoluciones-a" + round + ".csv", b = "devoluciones-b" + round + ".csv",
                      e = "devoluciones-e" + round + ".csv", f = "devoluciones-f" + round + ".csv";
    const Json shared = orders_of("S" + round, 1)[0];
    Json list_a = orders_of("A" + round, 3), list_b = orders_of("B" + round, 3);
    list_a.push_back(shared);
    list_b.push_back(shared);
    ASSERT_EQ(save(client, a, list_a).status, 200);
    ASSERT_EQ(save(client, b, list_b).status, 200);
    ASSERT_EQ(save(client, e, orders_of("E" + round, 2)).status, 200);

    Json grown_a = list_a;
    grown_a.push_back(orders_of("A2-" + round, 1)[0]);
    const std::vector<HttpResult> answers = at_once(5, [&](int i) {
      Client own = client;
      switch (i) {
        case 0: return own.post_json("/api/duplicate-csvs/resolve",
                                     {{"merge", {a, b}}, {"delete", {a, b}}});
        case 1: return save(own, a, grown_a);
        case 2: return own.post_json("/api/duplicate-csvs/resolve", {{"delete", {e}}});
        case 3: return save(own, "devoluciones-abierta.csv", orders_of("O" + round, 4));
        default: return save(own, f, orders_of("F" + round, 2));
      }
    });
    for (const HttpResult& answer : answers) ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answers[2].json()["deleted"], Json::array({e}));

    const auto where = orders_on_disk(server);
    auto kept = [&](const std::string& order) {
      const auto it = where.find(order);
      return it != where.end() && !it->second.empty();
    };
    for (const std::string& order : {"OC-A" + round + "-1", "OC-A2-" + round + "-1", "OC-B" + round + "-1",
                                     "OC-S" + round + "-1", "OC-F" + round + "-1", "OC-O" + round + "-1"}) {
      EXPECT_TRUE(kept(order)) << "round " << r << ": " << order << " is gone";
    }
    EXPECT_FALSE(kept("OC-E" + round + "-1")) << "the list asked to be deleted stays";
    EXPECT_TRUE(where.at("OC-F" + round + "-1").count(f));
    EXPECT_TRUE(where.at("OC-O" + round + "-1").count("devoluciones-abierta.csv"));
  }
}

}  // namespace
}  // namespace kv
