// The history: list dates and totals, the listing with its filters and the
// open list, one stored list, and the search across the stored lists and the
// real sales table (and without it).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/files.h"
#include "common/time.h"
#include "returns/history.h"
#include "tests/returns/list_text.h"
#include "tests/support/server.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using test::TestServer;

using test::kBom;
using test::kHeaderLine;
using test::list_text;

// Sets both the access and the modification time to one fixed base plus the given seconds, so a
// larger value always makes a newer file and the listing order in these tests does not depend on
// when they run.
void set_modified(const fs::path& path, int seconds) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = 1741000000 + seconds;
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The time is set after the write because writing the content would itself move the modification
// time to now.
void put_list(const fs::path& path, const std::string& content, int modified) {
  test::write_text(path, content);
  set_modified(path, modified);
}

// Keeps the "filename" fields in item order, so comparing the result checks both which items came
// back and their order.
std::vector<std::string> names_of(const Json& items) {
  std::vector<std::string> names;
  for (const Json& item : items) names.push_back(item["filename"]);
  return names;
}

// Only a lowercase name of the exact form devoluciones-DD-MM-YY-HH-MM.csv turns into "DD/MM/20YY
// HH:MM", so 99 reads as 2099. A prefix, an extra suffix, a one-digit field, upper case, a further
// extension or a letter in a field each leave the name unchanged.
TEST(HistoryTest, Dates) {
  const std::pair<std::string, std::string> cases[] = {
      {"devoluciones-05-03-25-14-07.csv", "05/03/2025 14:07"},
      {"devoluciones-31-12-99-23-59.csv", "31/12/2099 23:59"},
      {"devoluciones-fusion-05-03-25-14-07.csv", "devoluciones-fusion-05-03-25-14-07.csv"},
      {"devoluciones-05-03-25-14-07-2.csv", "devoluciones-05-03-25-14-07-2.csv"},
      {"devoluciones-5-03-25-14-07.csv", "devoluciones-5-03-25-14-07.csv"},
      {"DEVOLUCIONES-05-03-25-14-07.CSV", "DEVOLUCIONES-05-03-25-14-07.CSV"},
      {"devoluciones-05-03-25-14-07.csv.bak", "devoluciones-05-03-25-14-07.csv.bak"},
      {"devoluciones-0a-03-25-14-07.csv", "devoluciones-0a-03-25-14-07.csv"},
  };
  for (const auto& [name, date] : cases) EXPECT_EQ(history_date(name), date) << name;
}

TEST(HistoryTest, Totals) {
  struct Case {
    const char* what;
    std::string bytes;
    Json totals;  // productos, rma, stock, danados
  };
  // Totals weigh each record by its quantity, and the first record of each number decides its
  // destination and damage for all of that number's records. In the last numbered case, number 7
  // opens with RMA and dañado, so its quantities 1+2 give rma 3 and danados 3, while number 3
  // gives stock 1, for 4 productos. "caja danada" is not counted as damaged, and one bad byte or
  // empty input gives all zeros.
  const Case cases[] = {
      {"0 counts as 1, negatives stay",
       list_text({"1,1,A,a,RMA,bien,0,C,P", "2,2,B,b,STOCK,bien,-1,C,P", "2,2,B,b,STOCK,bien,3,C,P"}),
       {3, 1, 2, 0}},
      {"destino in any case, but not trimmed",
       list_text({"1,1,A,a,rma,bien,2,C,P", "2,2,B,b,Stock,bien,1,C,P", "3,3,C,c, RMA,bien,5,C,P",
                  "4,4,D,d,NO APLICA,bien,1,C,P"}),
       {9, 2, 1, 0}},
      {"damaged in any case, with or without the tilde",
       list_text({"1,1,A,a,RMA,DA\xC3\x91" "ADO,1,C,P", "2,2,B,b,x,caja danada,1,C,P",
                  "3,3,C,c,x,danado / no vino,2,C,P", "4,4,D,d,x,recibido bien,1,C,P"}),
       {5, 1, 0, 3}},
      {"a quantity that is not a whole number reads as 1", list_text({"1,1,A,a,RMA,bien,2.0,C,P"}),
       {1, 1, 0, 0}},
      {"records of one number count as its first record says, wherever they stand",
       list_text({"7,1,A,a,RMA,da\xC3\xB1" "ado,1,C,P", "3,2,B,b,STOCK,bien,1,C,P", "7,1,A,a,STOCK,bien,2,C,P"}),
       {4, 3, 1, 3}},
      {"not UTF-8", list_text({"1,1,A\xFF,a,RMA,bien,4,C,P"}), {0, 0, 0, 0}},
      {"empty", "", {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const Json expected = {{"productos", c.totals[0]},
                           {"rma", c.totals[1]},
                           {"stock", c.totals[2]},
                           {"danados", c.totals[3]}};
    EXPECT_EQ(list_totals(c.bytes), expected) << c.what;
  }
}

// Only regular files whose name starts with devoluciones- and ends in .csv, in any case, are
// listed, newest first. reporte_x is left out though it is the newest, and so is a folder with a
// list name. A folder that does not exist yields an empty list instead of an error.
TEST(HistoryTest, FilesNewestFirst) {
  test::TempDir dir;
  put_list(dir.path() / "devoluciones-vieja.csv", "", 10);
  put_list(dir.path() / "DEVOLUCIONES-NUEVA.CSV", "", 30);
  put_list(dir.path() / "devoluciones-media.csv", "", 20);
  put_list(dir.path() / "reporte_x.csv", "", 40);
  fs::create_directories(dir.path() / "devoluciones-carpeta.csv");
  std::vector<std::string> names;
  for (const fs::path& file : history_files_in(dir.path())) names.push_back(file.filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"DEVOLUCIONES-NUEVA.CSV", "devoluciones-media.csv",
                                             "devoluciones-vieja.csv"}));
  EXPECT_TRUE(history_files_in(dir.path() / "missing").empty());
}

// Purchase orders match after trimming but keep leading zeros, so 0123 differs from 123. Users
// match across case and underscores, even when the orders differ. Names match across case, spaces
// and hyphens. Empty, missing or null values never make a match.
TEST(HistoryTest, SameCustomer) {
  struct Case {
    Json order;
    Json hit;
    bool same;
  };
  const Case cases[] = {
      {{{"orden_compra", " 123 "}, {"user", "a"}}, {{"orden_compra", "123"}, {"user", "b"}}, true},
      {{{"orden_compra", "0123"}}, {{"orden_compra", "123"}}, false},
      {{{"orden_compra", "9"}, {"user", "JUAN_PEREZ"}}, {{"orden_compra", "8"}, {"user", "juanperez"}}, true},
      {{{"user", "__"}, {"nombre", "Ana"}}, {{"user", "--"}, {"nombre", "Eva"}}, false},
      {{{"user", "x"}, {"nombre", "Ana Gil"}}, {{"user", "y"}, {"nombre", "ANA-GIL"}}, true},
      {{{"orden_compra", ""}, {"user", ""}, {"nombre", ""}}, {{"orden_compra", ""}, {"user", ""}, {"nombre", ""}},
       false},
      {Json::object(), {{"nombre", nullptr}}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(same_customer(c.order, c.hit), c.same) << c.order << " / " << c.hit;
  }
}

// Builds one sales row in the shape the search callback returns.
Json hit(const std::string& orden_compra, const std::string& nombre, const std::string& user) {
  return {{"orden_compra", orden_compra}, {"nombre", nombre}, {"user", user}};
}

// There are three lists. The oldest holds Ana's two orders and Luis, the newer one holds two
// records under number 1 for Eva, and the newest has a bad byte and yields no orders.
TEST(HistoryTest, SearchMatchesEachOrderToItsFirstHit) {
  test::TempDir dir;
  put_list(dir.path() / "devoluciones-01-03-25-10-00.csv",
           list_text({"1,500,Ana Gil,ANA_GIL,RMA,bien,1,C,P", "2,501,Ana G.,ana.gil,STOCK,bien,1,C,P",
                      "3,502,Luis,luis,RMA,bien,1,C,P"}),
           10);
  put_list(dir.path() / "devoluciones-02-03-25-10-00.csv",
           list_text({"1,600,Eva,eva,RMA,bien,2,C,P", "1,600,Eva,eva,RMA,bien,1,D,Q"}), 20);
  put_list(dir.path() / "devoluciones-mala.csv", list_text({"1,700,Ana\xFF,ana,RMA,bien,1,C,P"}), 30);

  std::vector<std::string> queries;
  const std::vector<Json> hits = {hit("999", "Otra", "otra"), hit("", "ANA GIL", "ana_gil"), hit("501", "x", "y"),
                                  hit("600", "Eva", "eva")};
  // Records each query it receives and returns the same four hits every time.
  const CustomerSearch search = [&](std::string_view q) {
    queries.emplace_back(q);
    return hits;
  };

  // A query that is blank after trimming returns only an empty items array and never calls the
  // callback.
  EXPECT_EQ(search_history(" \t ", dir.path(), search), Json::parse(R"({"items": []})"));
  EXPECT_TRUE(queries.empty());

  // "A" is in Ana's orders (name and user) and in Eva's name.
  const Json answer = search_history(" A ", dir.path(), search);
  // The callback gets the trimmed query.
  EXPECT_EQ(queries, std::vector<std::string>{"A"});
  // Eva's list is the newest readable one, so its order comes first. Its two records share number
  // 1 and merge into one order whose products keep record order. The missing sku, supplier code
  // and prices come back as empty or "0", and the order matched hit 600 by purchase order.
  const Json expected = Json::parse(R"([
    {"fecha": "02/03/2025 10:00", "nombre": "Eva", "user": "eva", "orden_compra": "600",
     "destino": "RMA", "estado": "bien",
     "productos": [{"codigo": "C", "nombre": "P", "cantidad": 2, "sku": "", "codigo_proveedor": "",
                    "precio": "0", "preciofinal": "0"},
                   {"codigo": "D", "nombre": "Q", "cantidad": 1, "sku": "", "codigo_proveedor": "",
                    "precio": "0", "preciofinal": "0"}],
     "filename": "devoluciones-02-03-25-10-00.csv", "en_csv": true, "en_sql": true, "revision": "revisada"}
  ])");
  // Three orders come from the lists, Eva and Ana's two, and Luis is left out because his record
  // has no "a". The two hits that no order took follow them.
  ASSERT_EQ(answer["items"].size(), 5u) << answer.dump(1);
  EXPECT_EQ(answer["items"][0], expected[0]);
  // Both of Ana's orders match the hit of her user, the first in hit order,
  // though the second order's purchase order is a later hit's.
  for (int i : {1, 2}) {
    EXPECT_EQ(answer["items"][i]["en_sql"], true);
    EXPECT_EQ(answer["items"][i]["revision"], "revisada");
  }
  // An item's fields come from its list record, not from the hit it matched.
  EXPECT_EQ(answer["items"][1]["nombre"], "Ana Gil");
  EXPECT_EQ(answer["items"][2]["orden_compra"], "501");
  // Unmatched hits follow, in hit order.
  EXPECT_EQ(answer["items"][3], Json::parse(R"({"fecha": "", "nombre": "Otra", "user": "otra",
      "orden_compra": "999", "destino": "", "estado": "", "productos": [], "filename": "",
      "en_csv": false, "en_sql": true, "revision": "no_revisada"})"));
  // Hit 501 is still listed as unmatched, because the order with that purchase order had already
  // taken the earlier user hit.
  EXPECT_EQ(answer["items"][4]["orden_compra"], "501");
  // csv_count counts the orders found in the lists, and sql_count counts every hit the callback
  // returned, matched or not.
  EXPECT_EQ(answer["csv_count"], 3);
  EXPECT_EQ(answer["sql_count"], 4);
  EXPECT_EQ(answer["sql_error"], "");

  // When the callback throws, the answer is built from the lists alone. Every order is marked
  // no_encontrado_sql, sql_count is 0, and sql_error holds a fixed message rather than the
  // exception's text.
  const Json failed = search_history("luis", dir.path(), [](std::string_view) -> std::vector<Json> {
    throw std::runtime_error("Can't connect to server");
  });
  EXPECT_EQ(failed["items"].size(), 1u);
  EXPECT_EQ(failed["items"][0]["en_sql"], false);
  EXPECT_EQ(failed["items"][0]["revision"], "no_encontrado_sql");
  EXPECT_EQ(failed["csv_count"], 1);
  EXPECT_EQ(failed["sql_count"], 0);
  EXPECT_EQ(failed["sql_error"], "No se pudo consultar SQL.");
}

// Skips every route test when the test databases are not running.
class HistoryRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::db_env().available()) GTEST_SKIP() << "the test databases are not running";
  }
};

// Writes a report record: a BOM, a header and one CRLF row, where tipo fills both tipo_reporte and
// the PDF name.
void put_record(const fs::path& path, const std::string& tipo, const std::string& fecha) {
  test::write_text(path, kBom +
                             "fecha_generado,tipo_historial,tipo_reporte,proforma,archivo_html,archivo_pdf,"
                             "nombre,nro_pedido\r\n" +
                             fecha + ",reporte," + tipo + ",RT-00832212,RT.html," + tipo + "_1.pdf,Ana,1\r\n");
}

// The three lists get times 30, 20 and 10, and the two report records keep their own write times.
// The state file marks the fusion list as open.
TEST_F(HistoryRoutes, ListingFiltersTotalsAndTheOpenList) {
  TestServer server;
  test::Client client = server.logged_in_client();
  const fs::path exports = server.export_dir();
  fs::create_directories(exports);
  put_list(exports / "devoluciones-05-03-25-14-07.csv",
           list_text({"1,1,A,a,RMA,DA\xC3\x91" "ADO,0,C,P", "2,2,B,b,STOCK,bien,2,C,P"}), 30);
  put_list(exports / "devoluciones-fusion-05-03-25-14-07.csv", list_text({"1,1,A,a,RMA,bien,1,C,P"}), 20);
  put_list(exports / "devoluciones-mala.csv", list_text({"1,1,A\xFF,a,RMA,bien,4,C,P"}), 10);
  put_record(exports / "reporte_cambio_ml_20250305_140700_1.csv", "cambio_ml", "05/03/2025 14:07");
  put_record(exports / "reporte_devolucion_pagina_20250305_140800_1.csv", "devolucion_pagina",
             "05/03/2025 14:08");
  const fs::path state = server.app_dir() / "data" / "open_report.json";
  test::write_text(state, R"({"filename": "devoluciones-fusion-05-03-25-14-07.csv", "status": "abierto"})");

  Json items = client.get("/api/history").json()["items"];
  // The lists come first, newest first, followed by the 14:08 record and then the 14:07 one.
  ASSERT_EQ(items.size(), 5u) << items.dump(1);
  // Totals trace as 1 (a quantity of 0 counts as 1) + 2 = 3 productos. Both lists carrying the
  // stamp 05-03-25-14-07 are flagged duplicate, while devoluciones-mala is not.
  EXPECT_EQ(items[0], Json::parse(R"({"filename": "devoluciones-05-03-25-14-07.csv",
      "fecha": "05/03/2025 14:07", "totals": {"productos": 3, "rma": 1, "stock": 2, "danados": 1},
      "kind": "devolucion", "duplicate": true, "estado_informe": "Cerrado"})"));
  EXPECT_EQ(items[1]["fecha"], "devoluciones-fusion-05-03-25-14-07.csv");
  EXPECT_EQ(items[1]["estado_informe"], "Abierto");
  EXPECT_EQ(items[1]["duplicate"], true);
  // An unreadable list is still listed, with zero totals.
  EXPECT_EQ(items[2]["totals"], Json::parse(R"({"productos": 0, "rma": 0, "stock": 0, "danados": 0})"));
  EXPECT_EQ(items[2]["duplicate"], false);
  EXPECT_EQ(items[3]["filename"], "reporte_devolucion_pagina_20250305_140800_1.csv");
  EXPECT_EQ(items[3]["kind"], "reporte");
  EXPECT_EQ(items[3]["estado_informe"], "Cerrado");
  EXPECT_EQ(items[4]["filename"], "reporte_cambio_ml_20250305_140700_1.csv");

  // With kind=reportes, report_type must equal tipo_reporte exactly, so devolucion finds nothing.
  // With kind=devoluciones, report_type is ignored. With kind=all, the lists come with the records
  // of that type. An unknown or empty kind yields no items.
  const std::pair<std::string, std::vector<std::string>> filters[] = {
      {"kind=reportes&report_type=cambio_ml", {"reporte_cambio_ml_20250305_140700_1.csv"}},
      {"kind=reportes&report_type=devolucion", {}},
      {"kind=devoluciones&report_type=cambio_ml",
       {"devoluciones-05-03-25-14-07.csv", "devoluciones-fusion-05-03-25-14-07.csv", "devoluciones-mala.csv"}},
      {"kind=all&report_type=devolucion_pagina",
       {"devoluciones-05-03-25-14-07.csv", "devoluciones-fusion-05-03-25-14-07.csv", "devoluciones-mala.csv",
        "reporte_devolucion_pagina_20250305_140800_1.csv"}},
      {"kind=otro", {}},
      {"kind=", {}},
  };
  for (const auto& [query, names] : filters) {
    EXPECT_EQ(names_of(client.get("/api/history?" + query).json()["items"]), names) << query;
  }

  // Closed, and then unreadable: nothing is open.
  for (const char* content :
       {R"({"filename": "devoluciones-fusion-05-03-25-14-07.csv", "status": "cerrado"})", "{"}) {
    test::write_text(state, content);
    const Json answer = client.get("/api/history").json();
    ASSERT_EQ(answer["items"].size(), 5u);
    for (const Json& item : answer["items"]) {
      EXPECT_EQ(item["estado_informe"], "Cerrado") << content;
    }
  }
}

// The name is also written outside the export folder, with other content, to show that only the
// export folder is read.
TEST_F(HistoryRoutes, OneList) {
  TestServer server;
  test::Client client = server.logged_in_client();
  const fs::path exports = server.export_dir();
  const std::string name = "devoluciones-05-03-25-14-07.csv";
  test::write_text(exports / name, list_text({"7,500,Ana,ana,RMA,bien,2,C,P"}));
  test::write_text(exports / "devoluciones-mala.csv", list_text({"1,1,A\xFF,a,RMA,bien,4,C,P"}));
  fs::create_directories(exports / "devoluciones-carpeta.csv");
  test::write_text(server.root() / name, "outside the export folder");

  // Only the last path part is used, whether the path has folders before it, an encoded ../ or
  // backslash separators. The order is numbered 1 by its place in the list, even though its record
  // says 7.
  for (const std::string& target : {"/api/history/" + name, "/api/history/otra/carpeta/" + name,
                                   "/api/history/..%2F" + name, "/api/history/C:%5Cx%5C" + name}) {
    const test::HttpResult r = client.get(target);
    ASSERT_EQ(r.status, 200) << target << r.body;
    EXPECT_EQ(r.json()["filename"], name);
    ASSERT_EQ(r.json()["orders"].size(), 1u);
    EXPECT_EQ(r.json()["orders"][0]["num"], 1);
    EXPECT_EQ(r.json()["orders"][0]["orden_compra"], "500");
  }
  // A missing file, or a path whose last part is not a file name, gives 404 with the fixed error
  // body.
  for (const char* target : {"/api/history/devoluciones-ausente.csv", "/api/history/x/..",
                                   "/api/history/x/.", "/api/history/x/", "/api/history/.."}) {
    const test::HttpResult r = client.get(target);
    EXPECT_EQ(r.status, 404) << target;
    // The body is checked only on a 404, so that a different answer is not parsed as that error.
    if (r.status == 404) {
      EXPECT_EQ(r.json(), Json::parse(R"({"error": "Archivo no encontrado"})")) << target;
    }
  }
  // An unreadable list and a folder with a list name both give 500, not 404.
  EXPECT_EQ(client.get("/api/history/devoluciones-mala.csv").status, 500);
  EXPECT_EQ(client.get("/api/history/devoluciones-carpeta.csv").status, 500);
}

// Two stored lists against the real sales table: the fixture's buyers whose
// names begin with "Zoil".
void put_search_lists(const fs::path& exports) {
  // Zoilo Q. and user zoilo.quiroga contain "zoil", but Ana does not.
  put_list(exports / "devoluciones-01-03-25-10-00.csv",
           list_text({"1,3000000001,Zoilo Q.,otro_user,RMA,bien,1,C,P",
                      "2,999,Z,zoilo.quiroga,STOCK,bien,1,C,P", "3,1,Ana,ana,RMA,bien,1,C,P"}),
           10);
  // The first order has no purchase order and no user, and only its upper-case name contains the
  // query.
  put_list(exports / "devoluciones-02-03-25-10-00.csv",
           list_text({"1,,ZOILO \xC3\x91" "AND\xC3\x9A,,RMA,bien,1,C,P", "2,5,Zoilito,zz,RMA,bien,1,C,P"}), 20);
}

// The defaulted equality lets vectors of these compare field by field, and PrintTo makes gtest
// show them readably when a check fails.
struct Seen {
  std::string nombre, orden_compra, revision;
  bool operator==(const Seen&) const = default;
};

std::vector<Seen> seen(const Json& items) {
  std::vector<Seen> out;
  for (const Json& item : items) out.push_back({item["nombre"], item["orden_compra"], item["revision"]});
  return out;
}

void PrintTo(const Seen& s, std::ostream* os) { *os << s.nombre << "|" << s.orden_compra << "|" << s.revision; }

TEST_F(HistoryRoutes, SearchAgainstTheSalesTable) {
  test::ServerOptions options;
  options.env["ORDER_CUSTOMER_NAME_COLUMN"] = "comprador_nombre";
  TestServer server(options);
  test::Client client = server.logged_in_client();
  put_search_lists(server.export_dir());

  // %20%20 decodes to a blank query, which gives an empty items array.
  EXPECT_EQ(client.get("/api/search-history?q=%20%20").json(), Json::parse(R"({"items": []})"));
  // revisada marks an order matched to a row. no_encontrado_sql marks an order that no row
  // matched. no_revisada marks a row that no order took, and those rows follow the orders.
  // csv_count counts the four orders containing "zoil" in any case.
  const Json answer = client.get("/api/search-history?q=%20ZOIL%20").json();
  EXPECT_EQ(seen(answer["items"]),
            (std::vector<Seen>{{"ZOILO \xC3\x91" "AND\xC3\x9A", "", "revisada"},
                               {"Zoilito", "5", "no_encontrado_sql"},
                               {"Zoilo Q.", "3000000001", "revisada"},
                               {"Z", "999", "revisada"},
                               {"Zoilo Quiroga", "3000000002", "no_revisada"},
                               {"Zoila M\xC3\xA9ndez", "3000000003", "no_revisada"}}))
      << answer.dump(1);
  // A row's user is kept as the sales table stores it.
  EXPECT_EQ(answer["items"][4]["user"], "ZOILO_QUIROGA");
  EXPECT_EQ(answer["csv_count"], 4);
  EXPECT_EQ(answer["sql_count"], 4);
  EXPECT_EQ(answer["sql_error"], "");
}

TEST_F(HistoryRoutes, SearchWithTheSalesTableDown) {
  // The login needs the database, so the session comes from a server that
  // reaches it and signs with the same key.
  const std::string key = "clave-de-prueba-historial";
  test::ServerOptions reachable;
  reachable.env["SECRET_KEY"] = key;
  TestServer login_server(reachable);

  test::ServerOptions options;
  options.env["SECRET_KEY"] = key;
  const test::DbEnv& e = test::db_env();
  // The database settings point at a port from free_port, with the test credentials, so the
  // search's connection is expected to fail.
  options.share_files["mysql.php"] = "<?php\n$host = \"127.0.0.1\";\n$port = " +
                                     std::to_string(test::free_port()) + ";\n$user = \"" + e.mysql_user +
                                     "\";\n$pass = \"" + e.mysql_password + "\";\n$db_name = \"" +
                                     e.mysql_database + "\";\n";
  TestServer server(options);
  test::Client client = server.client();
  client.set_cookie_header(login_server.logged_in_client().cookie_header());
  put_search_lists(server.export_dir());

  // A failed table still returns 200 with the list results.
  const test::HttpResult r = client.get("/api/search-history?q=zoil");
  ASSERT_EQ(r.status, 200) << r.body;
  const Json answer = r.json();
  // Every order comes from the lists and is marked no_encontrado_sql, and no table rows are
  // appended.
  EXPECT_EQ(seen(answer["items"]),
            (std::vector<Seen>{{"ZOILO \xC3\x91" "AND\xC3\x9A", "", "no_encontrado_sql"},
                               {"Zoilito", "5", "no_encontrado_sql"},
                               {"Zoilo Q.", "3000000001", "no_encontrado_sql"},
                               {"Z", "999", "no_encontrado_sql"}}));
  for (const Json& item : answer["items"]) EXPECT_EQ(item["en_sql"], false);
  EXPECT_EQ(answer["csv_count"], 4);
  EXPECT_EQ(answer["sql_count"], 0);
  EXPECT_EQ(answer["sql_error"], "No se pudo consultar SQL.");
  // The failed lookup is also logged to stderr as a warning with this fixed prefix.
  EXPECT_NE(server.stderr_text().find("WARNING:app:No se pudo buscar cliente en tb_ventas: "),
            std::string::npos)
      << server.stderr_text();
}

}  // namespace
}  // namespace kv
