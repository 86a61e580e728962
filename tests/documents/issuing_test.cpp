// The voucher route and the record route, spoken to over HTTP on the real
// binary.
#include "documents/issuing.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "common/csv.h"
#include "common/files.h"
#include "tests/documents/voucher_support.h"

namespace kv {
namespace {

using test::Client;
using test::HttpResult;
using test::read_text;
using test::TestServer;
using test::write_text;

// Each case gives a value and the order number printed for it. A bare number, whether a string
// with blanks around it or a JSON number, gains the "PAGINA WEB " prefix. Text that already begins
// with "pagina" in any case is printed unchanged, as are empty, blank-only and null values.
// "Página 9" is prefixed because its accented letter does not match the plain "pagina".
TEST(PrintedOrderNumber, WebShopPrefix) {
  const std::pair<Json, Json> cases[] = {
      {"55", "PAGINA WEB 55"},        {"  55\t", "PAGINA WEB 55"}, {Json(55), "PAGINA WEB 55"},
      {"pagina 9", "pagina 9"},       {"PAGINA WEB 9", "PAGINA WEB 9"}, {"Paginas", "Paginas"},
      {"", ""},                       {"   ", "   "},              {Json(), Json()},
      {"Página 9", "PAGINA WEB Página 9"},
  };
  // The value is dumped in the message so that the number and null cases show which one failed.
  for (const auto& [given, printed] : cases) EXPECT_EQ(printed_order_number(given), printed) << given.dump();
}

// The regular files directly in a folder, by name (none when it is missing).
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const fs::path& p : list_files(folder)) names.insert(p.filename().string());
  return names;
}

// Returns the names in the folder that match a wildcard pattern. The result is a sorted set, so
// tests can compare whole sets of names without caring about listing order.
std::set<std::string> matching(const fs::path& folder, const std::string& pattern) {
  std::set<std::string> out;
  for (const std::string& name : names_in(folder))
    if (glob_match(pattern, name, false)) out.insert(name);
  return out;
}

// The response bytes are written to a file under the server root because test::words_of reads
// words from a file. Each call overwrites the same answer.pdf.
std::vector<test::Word> pdf_words(const TestServer& server, const std::string& bytes) {
  const fs::path file = server.root() / "answer.pdf";
  write_text(file, bytes);
  return test::words_of(file);
}

// Gives the next number to be issued as config.json holds it. Parsing throws when the file is
// missing or is not JSON.
Json stored_counter(const TestServer& server) {
  return Json::parse(read_text(server.app_dir() / "config.json"))["reporte_counter"];
}

// On a fresh server the first voucher takes RT-00832212. The PDF name is built from tipo, origen
// and the order number, with "2000/55" becoming "2000_55". The PDF prints the name as given, while
// the HTML copy escapes its angle brackets.
TEST(GeneratePdf, ExchangeVoucherEndToEnd) {
  TestServer server;
  Client client = server.logged_in_client();
  const Json body = {{"tipo", "cambio"},       {"origen", "pagina"},        {"nro_pedido", "2000/55"},
                     {"nombre", "Ana <Peña>"}, {"sku_devuelto", "SKU-1"},   {"producto_devuelto", "Monitor"},
                     {"precio_devuelto", "150"}, {"sku_retirado", "SKU-2"}, {"producto_retirado", "Monitor 27"}};
  const HttpResult first = client.post_json("/api/generate-pdf", body);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.header("content-type"), "application/pdf");
  EXPECT_EQ(first.header("content-disposition"), "attachment; filename=cambio_pagina_2000_55.pdf");
  EXPECT_EQ(read_text(server.reports_dir() / "cambio_pagina_2000_55.pdf"), first.body);
  const auto words = pdf_words(server, first.body);
  EXPECT_FALSE(test::find_phrase(words, "Firmar y pegar copia con el producto devuelto.").empty());
  EXPECT_FALSE(test::find_phrase(words, "Nombre y Apellido Ana <Peña>").empty());
  // After issuing RT-00832212 the stored counter holds the following number, 832213.
  EXPECT_EQ(stored_counter(server), 832213);

  const std::set<std::string> copies =
      matching(server.reports_dir(), "RT-00832212_comprobante_de_cambio_-_venta_de_pagina_\?\?-\?\?-\?\?_\?\?-\?\?.html");
  ASSERT_EQ(copies.size(), 1u);
  const std::string html = read_text(server.reports_dir() / *copies.begin());
  EXPECT_NE(html.find("<td>Ana &lt;Peña&gt;</td>"), std::string::npos);
  EXPECT_NE(html.find("<p class=\"note\">Firmar y pegar"), std::string::npos);

  const std::set<std::string> records = matching(server.export_dir(), "reporte_cambio_pagina_*_2000_55.csv");
  ASSERT_EQ(records.size(), 1u);
  const HttpResult data = client.get("/api/report-data/" + *records.begin());
  ASSERT_EQ(data.status, 200);
  const Json row = data.json()["row"];
  EXPECT_EQ(data.json()["filename"], *records.begin());
  // The record row has 26 columns, and the checks below look at the ones tied to this voucher.
  EXPECT_EQ(row.size(), 26u);
  EXPECT_EQ(row["proforma"], "RT-00832212");
  EXPECT_EQ(row["archivo_html"], *copies.begin());
  EXPECT_EQ(row["archivo_pdf"], "cambio_pagina_2000_55.pdf");
  EXPECT_EQ(row["nro_pedido"], "2000/55");
  EXPECT_EQ(row["tipo_reporte"], "cambio_pagina");

  // The same voucher again: the PDF is replaced, the copy and record are new.
  const HttpResult second = client.post_json("/api/generate-pdf", body);
  // The PDF name depends only on the body, so the second voucher overwrites it. The copy takes the
  // next number, RT-00832213, and a second record appears, with the trailing * allowing for a
  // different ending to its name. The counter moves on to 832214.
  ASSERT_EQ(second.status, 200);
  EXPECT_EQ(matching(server.reports_dir(), "*.pdf"), std::set<std::string>{"cambio_pagina_2000_55.pdf"});
  EXPECT_EQ(matching(server.reports_dir(), "RT-00832213_comprobante_de_cambio_-_venta_de_pagina_*.html").size(), 1u);
  EXPECT_EQ(matching(server.export_dir(), "reporte_cambio_pagina_*_2000_55*.csv").size(), 2u);
  EXPECT_EQ(stored_counter(server), 832214);
}

// Only the exact lowercase origen "pagina" selects the web-shop names and the "PAGINA WEB" prefix.
// "Pagina" and a missing origen both fall to the Mercado Libre names, with the number printed as
// given.
TEST(GeneratePdf, ReturnVoucherOrigins) {
  struct Case {
    Json origen;
    std::string pdf, title, printed, record_type;
  } cases[] = {
      {"pagina", "devolucion_pagina_55.pdf", "comprobante_de_devolucion_-_venta_de_pagina",
       "Numero de Pedido PAGINA WEB 55", "devolucion_pagina"},
      {"Pagina", "devolucion_ml_55.pdf", "comprobante_de_devolucion_-_mercado_libre",
       "Numero de Pedido 55", "devolucion_ml"},
      {Json(), "devolucion_ml_55.pdf", "comprobante_de_devolucion_-_mercado_libre", "Numero de Pedido 55",
       "devolucion_ml"},
  };
  for (const Case& c : cases) {
    TestServer server;
    Client client = server.logged_in_client();
    Json body = {{"tipo", "devolucion"}, {"nro_pedido", "55"}, {"nombre", "Ana"}};
    // A null origen in a case means the field is left out of the body.
    if (!c.origen.is_null()) body["origen"] = c.origen;
    const HttpResult r = client.post_json("/api/generate-pdf", body);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("content-disposition"), "attachment; filename=" + c.pdf);
    EXPECT_EQ(names_in(server.reports_dir()).count(c.pdf), 1u);
    const auto words = pdf_words(server, r.body);
    EXPECT_FALSE(test::find_phrase(words, c.printed).empty()) << c.printed;
    // The copy and the record keep the number as typed.
    const auto copies = matching(server.reports_dir(), "RT-00832212_" + c.title + "_*.html");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_NE(read_text(server.reports_dir() / *copies.begin()).find("<th>Pedido</th><td>55</td>"), std::string::npos);
    const auto records = matching(server.export_dir(), "reporte_" + c.record_type + "_*_55.csv");
    ASSERT_EQ(records.size(), 1u);
    const Json row = client.get("/api/report-data/" + *records.begin()).json()["row"];
    EXPECT_EQ(row["nro_pedido"], "55");
    EXPECT_EQ(row["archivo_pdf"], c.pdf);
  }
}

// With no nro_pedido both vouchers write devolucion_ml_0000.pdf, so a single PDF remains. The
// records still differ: the second uses its venta value "V-7" where the order number goes. The
// first copy shows "-" for the missing order.
TEST(GeneratePdf, WithoutOrderNumber) {
  TestServer server;
  Client client = server.logged_in_client();
  ASSERT_EQ(client.post_json("/api/generate-pdf", {{"tipo", "devolucion"}, {"origen", "ml"}}).status, 200);
  ASSERT_EQ(client.post_json("/api/generate-pdf", {{"tipo", "devolucion"}, {"venta", "V-7"}}).status, 200);
  EXPECT_EQ(matching(server.reports_dir(), "*.pdf"), std::set<std::string>{"devolucion_ml_0000.pdf"});
  EXPECT_EQ(matching(server.export_dir(), "reporte_devolucion_ml_*_0000.csv").size(), 1u);
  EXPECT_EQ(matching(server.export_dir(), "reporte_devolucion_ml_*_V-7.csv").size(), 1u);
  const auto first_copy = matching(server.reports_dir(), "RT-00832212_*.html");
  ASSERT_EQ(first_copy.size(), 1u);
  EXPECT_NE(read_text(server.reports_dir() / *first_copy.begin()).find("<th>Pedido</th><td>-</td>"), std::string::npos);
}

// tipo must be exactly "cambio" or "devolucion", with no change of case and no blanks. Objects
// without it, and the bodies null, [], 0 and "", get the 400 answer below, while [1], true,
// "cambio" and 7 get 500.
TEST(GeneratePdf, RejectedBodiesTouchNothing) {
  TestServer server;
  Client client = server.logged_in_client();
  struct Case {
    std::string body;
    int status;
  } cases[] = {
      {R"({"tipo":"DEVOLUCION","nro_pedido":"1"})", 400},
      {R"({"tipo":"Cambio"})", 400},
      {R"({"tipo":" cambio"})", 400},
      {R"({"tipo":1})", 400},
      {R"({"nro_pedido":"1"})", 400},
      {"null", 400},
      {"[]", 400},
      {"0", 400},
      {"\"\"", 400},
      {"[1]", 500},
      {"true", 500},
      {"\"cambio\"", 500},
      {"7", 500},
  };
  for (const Case& c : cases) {
    const HttpResult r = client.post("/api/generate-pdf", c.body, "application/json");
    EXPECT_EQ(r.status, c.status) << c.body;
    if (c.status == 400) {
      EXPECT_EQ(r.json(), Json({{"error", "Tipo de comprobante invalido"}})) << c.body;
    }
  }
  // Not JSON at all: the server's own 400, not an error answer.
  EXPECT_EQ(client.post("/api/generate-pdf", "{tipo", "application/json").status, 400);
  // No config.json is written, which shows that no number was used up by a refused body.
  EXPECT_FALSE(fs::exists(server.app_dir() / "config.json"));
  EXPECT_TRUE(names_in(server.export_dir()).empty());
  EXPECT_TRUE(names_in(server.reports_dir()).empty());
  // The next voucher still carries the first number.
  ASSERT_EQ(client.post("/api/generate-pdf", R"({"tipo":"cambio"})", "text/plain").status, 200);
  EXPECT_EQ(matching(server.reports_dir(), "RT-00832212_*.html").size(), 1u);
}

// A counter that cannot be read or cannot be stored stops the voucher with a 500 before any file
// is written.
TEST(GeneratePdf, NoNumberNoDocument) {
  struct Case {
    std::string what;
    std::map<std::string, std::string> env;
    std::string config;
  } cases[] = {
      {"unreadable counter", {}, R"({"reporte_counter": "12abc"})"},
      {"counter that cannot be written", {{"CONFIG_PATH", "@/blocker/config.json"}}, ""},
  };
  for (Case& c : cases) {
    test::ServerOptions options;
    test::TempDir scratch;
    write_text(scratch.path() / "blocker", "");
    // A value that starts with "@" has the scratch folder put in its place. Because "blocker" is a
    // regular file, a config path beneath it can never be created. This loop edits c.env, which is
    // why the case is taken by non-const reference.
    for (auto& [k, v] : c.env) {
      if (starts_with(v, "@")) v = scratch.path().string() + v.substr(1);
    }
    options.env = c.env;
    TestServer server(options);
    if (!c.config.empty()) write_text(server.app_dir() / "config.json", c.config);
    Client client = server.logged_in_client();
    EXPECT_EQ(client.post_json("/api/generate-pdf", {{"tipo", "cambio"}, {"nro_pedido", "9"}}).status, 500) << c.what;
    EXPECT_TRUE(names_in(server.export_dir()).empty()) << c.what;
    EXPECT_TRUE(names_in(server.reports_dir()).empty()) << c.what;
    // The unreadable counter file must keep its bytes exactly.
    if (!c.config.empty()) {
      EXPECT_EQ(read_text(server.app_dir() / "config.json"), c.config);
    }
  }
}

// Six threads issue three vouchers each at the same time. All 18 must succeed with 18 distinct
// numbers and 18 records, and the counter must end at 832212 + 18 = 832230.
TEST(GeneratePdf, SimultaneousVouchersGetDistinctNumbers) {
  TestServer server;
  const Client logged = server.logged_in_client();
  constexpr int kThreads = 6, kEach = 3;
  std::vector<std::thread> threads;
  // Each thread counts its failures in its own slot, so no two threads write the same element.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Client client(server.port());
      // Each thread uses its own Client that carries the logged-in session's cookie.
      client.set_cookie_header(logged.cookie_header());
      for (int i = 0; i < kEach; ++i) {
        const Json body = {{"tipo", t % 2 ? "cambio" : "devolucion"}, {"nro_pedido", "77"}};
        if (client.post_json("/api/generate-pdf", body).status != 200) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
  std::set<std::string> numbers;
  // The first 11 characters of a copy's name, "RT-" plus eight digits, are its number.
  for (const std::string& name : matching(server.reports_dir(), "RT-*.html")) numbers.insert(name.substr(0, 11));
  EXPECT_EQ(numbers.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(matching(server.export_dir(), "reporte_*_77*.csv").size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(stored_counter(server), 832212 + kThreads * kEach);
}

// The route uses only the last part of the requested path. "a/b/reporte_x.csv" and the encoded
// "..%2Freporte_x.csv" both resolve to reporte_x.csv in the export folder. A file whose name does
// not start with "reporte_" is not found even though it exists. A header-only file gives an empty
// row, and a 0xff byte gives 500.
TEST(ReportData, FindsRecordsByTheirLastNameComponent) {
  TestServer server;
  Client client = server.logged_in_client();
  const std::string header = std::string(kUtf8Bom) + "fecha_generado,tipo_reporte,nombre\r\n";
  write_text(server.export_dir() / "reporte_x.csv", header + "01/01/2025 10:00,cambio_ml,\"Peña, Ana\"\r\n");
  write_text(server.export_dir() / "reporte_vacio.csv", header);
  write_text(server.export_dir() / "otro_x.csv", header);
  write_text(server.export_dir() / "reporte_roto.csv", header + "\xff\r\n");
  struct Case {
    std::string target;
    int status;
    Json answer;
  } cases[] = {
      {"/api/report-data/reporte_x.csv", 200,
       {{"filename", "reporte_x.csv"},
        {"row", {{"fecha_generado", "01/01/2025 10:00"}, {"tipo_reporte", "cambio_ml"}, {"nombre", "Peña, Ana"}}}}},
      {"/api/report-data/a/b/reporte_x.csv", 200,
       {{"filename", "reporte_x.csv"},
        {"row", {{"fecha_generado", "01/01/2025 10:00"}, {"tipo_reporte", "cambio_ml"}, {"nombre", "Peña, Ana"}}}}},
      {"/api/report-data/reporte_vacio.csv", 200, {{"filename", "reporte_vacio.csv"}, {"row", Json::object()}}},
      {"/api/report-data/otro_x.csv", 404, {{"error", "Reporte no encontrado"}}},
      {"/api/report-data/reporte_nada.csv", 404, {{"error", "Reporte no encontrado"}}},
      {"/api/report-data/..%2Freporte_x.csv", 200,
       {{"filename", "reporte_x.csv"},
        {"row", {{"fecha_generado", "01/01/2025 10:00"}, {"tipo_reporte", "cambio_ml"}, {"nombre", "Peña, Ana"}}}}},
      {"/api/report-data/reporte_roto.csv", 500, Json()},
  };
  for (const Case& c : cases) {
    const HttpResult r = client.get(c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    // A null expected answer leaves the body unchecked, which is used only for the 500 case.
    if (!c.answer.is_null()) {
      EXPECT_EQ(r.json(), c.answer) << c.target;
    }
  }
}

}  // namespace
}  // namespace kv
