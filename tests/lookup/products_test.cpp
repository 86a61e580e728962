// The product search against the seeded sales database, and the catalogue
// route of the real server with its CSV fall-back.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "config/settings.h"
#include "db/db.h"
#include "lookup/products.h"
#include "tests/support/server.h"

namespace kv {
namespace {

using test::ServerOptions;
using test::TestServer;

Json product(std::string codigo, std::string nombre, std::string proveedor, std::string sku, std::string rubro,
             bool electro) {
  Json p = Json::object();
  p["codigo"] = codigo;
  p["nombre"] = nombre;
  p["codigo_proveedor"] = proveedor;
  p["sku"] = sku;
  p["rubro"] = rubro;
  p["electro_mueble"] = electro;
  return p;
}

Json csv_product(std::string codigo, std::string nombre) {
  Json p = Json::object();
  p["codigo"] = codigo;
  p["sku"] = codigo;
  p["codigo_proveedor"] = "";
  p["nombre"] = nombre;
  return p;
}

std::vector<std::string> codes(const std::vector<Json>& products) {
  std::vector<std::string> out;
  for (const Json& p : products) out.push_back(p["codigo"].get<std::string>());
  return out;
}

// Settings whose MySQL port has no server behind it.
void use_unreachable_mysql() {
  StartupSettings s = startup();
  s.runtime.mysql_port = test::free_port();
  install_settings(std::move(s));
}

class ProductsDb : public ::testing::Test {
 protected:
  void SetUp() override { test::use_test_databases(); }
};

TEST_F(ProductsDb, RecordsFromEachTable) {
  struct Case {
    const char* query;
    Json expected;
  };
  const std::vector<Case> cases = {
      // The first table's record wins over the same code in tb_ingresos and tb_catalogo.
      {"1QZ-100", product("1QZ-100", "Quetzal Heladera No Frost 300L", "", "1QZ-100", "", true)},
      {"Tracker GPS", product("1QZ-101", "Quetzal Tracker GPS", "", "1QZ-101", "", true)},  // "rack"
      {"Mesada", product("1QZ-104", "Quetzal Mesada de granito", "", "1QZ-104", "", true)},  // "mesa"
      {"Quetzal Producto sin", product("", "Quetzal Producto sin código", "", "", "", false)},
      {"MLA1000300", product("1QZ-300", "Quetzal Silla gamer", "", "1QZ-300", "", true)},
      {"Quetzal Cafetera", product("1QZ-301", "Quetzal Cafetera", "", "1QZ-301", "", true)},  // mla in lower case
      {"Quetzal Monitor", product("1QZ-302", "Quetzal Monitor 24", "1000302", "1QZ-302", "", false)},
      {"quetzal horno", product("1QZ-400", "Quetzal Horno eléctrico", "", "1QZ-400", "Electrodomésticos", true)},
      // The accented rubro holds no "electrodomest": no tag from it.
      {"Quetzal Parlante", product("1QZ-CAT-401", "Quetzal Parlante", "", "1QZ-401", "Electrodomésticos", false)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_db_products(c.query, 50), std::vector<Json>{c.expected}) << c.query;
  }
}

TEST_F(ProductsDb, PatternLimitAndEmptyQuery) {
  // `_` and `%` are wildcards; nameless and blank-named rows are skipped.
  EXPECT_EQ(codes(_db_products("1QZ_10", 50)), (std::vector<std::string>{"1QZ-100", "1QZ-101", "1QZ-104"}));
  EXPECT_EQ(codes(_db_products("Quetzal%Frost", 50)), std::vector<std::string>{"1QZ-100"});
  EXPECT_EQ(codes(_db_products("  1QZ-200 ", 50)), std::vector<std::string>{"1QZ-200"});

  // The limit stops the search in the first table that reaches it.
  std::vector<Json> three = _db_products("Quetzal", 3);
  EXPECT_EQ(codes(three), (std::vector<std::string>{"1QZ-100", "1QZ-101", "1QZ-104"}));
  EXPECT_TRUE(_db_products("Quetzal", 0).empty());
  EXPECT_TRUE(_db_products("Quetzal", -4).empty());

  // A pattern search, not an exact match.
  std::optional<Json> first = first_saas_by_search("1QZ-10");
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["codigo"], "1QZ-100");
  EXPECT_FALSE(first_saas_by_search("Quetzal inexistente"));

  // An empty query never connects.
  use_unreachable_mysql();
  EXPECT_TRUE(_db_products(" \t ", 10).empty());
  EXPECT_THROW(_db_products("Quetzal", 10), db::DbError);
  EXPECT_THROW(first_saas_by_mlid("MLA1000404"), db::DbError);
}

TEST_F(ProductsDb, ByMarketplaceItemId) {
  struct Case {
    const char* item_id;
    std::optional<Json> expected;
  };
  const std::vector<Case> cases = {
      // Step one: the pattern search finds the sale, whose MLA id is emptied.
      {"MLA1000300", product("1QZ-300", "Quetzal Silla gamer", "", "1QZ-300", "", true)},
      // Step two: only a nameless catalogue row holds the id; its mla is kept.
      {"MLA1000404", product("1QZ-404", "", "MLA1000404", "1QZ-404", "", false)},
      {"1000405", product("1QZ-405", "", "MLA1000405", "1QZ-405", "Audio", false)},
      // The item id is not trimmed in step two.
      {" 1000405", std::nullopt},
      {"MLA1999999", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(first_saas_by_mlid(c.item_id), c.expected) << c.item_id;
  }
  // An empty id skips step one and compares three empty texts in step two.
  std::optional<Json> empty_id = first_saas_by_mlid("");
  ASSERT_TRUE(empty_id);
  const std::string mla = (*empty_id)["codigo_proveedor"];
  EXPECT_TRUE(mla == "MLA" || mla.empty() || (*empty_id)["sku"] == "") << empty_id->dump();
}

// --- the catalogue route ---------------------------------------------------

const std::string kListHeader =
    "N\u00b0 Interno,Orden de Compra,Nombre Cliente,User,Destino,Estado,Cantidad,C\u00f3digo/SKU,Nombre Producto\r\n";

std::string list_row(const std::string& code, const std::string& name) {
  return "1,2000000001,Cliente,user,Depósito,OK,1," + code + "," + name + "\r\n";
}

void write_csv_files(const TestServer& server) {
  using test::write_text;
  const auto exports = server.export_dir();
  const auto network = server.network_returns_dir();
  write_text(exports / "devoluciones-01-03-25-10-00.csv",
             "\xEF\xBB\xBF" + kListHeader + list_row("YC-1", "Yacaré Termo") + list_row("YC-2", "Yacaré Mate") +
                 list_row("", "Yacaré Sin Código") + list_row("YC-3", "  ") + "\r\n");
  write_text(exports / "reporte_devolucion_pagina_01-03-25_10-00_123.csv",
             "\xEF\xBB\xBF" "codigo_comprado,producto_comprado,codigo_a_recibir,producto_a_recibir\r\n"
             "YC-1, Yacaré Termo del reporte ,YC-9,Yacaré Bombilla\r\n");
  write_text(exports / "roto.csv", kListHeader + list_row("YC-7", "Yacar\xE9 Roto"));
  write_text(exports / "notas.txt", kListHeader + list_row("YC-8", "Yacaré Nota"));
  // Only a name column: a missing code column reads as empty.
  write_text(exports / "lote.csv", [] {
    std::string text = "Nombre Producto\n";
    for (int i = 1; i <= 40; ++i) text += fmt::format("Yaguareté Lote {:02}\n", i);
    return text;
  }());
  write_text(network / "DEVOLUCIONES-02-03-25.CSV",
             kListHeader + list_row("YC-4", "Yacaré Pava") + list_row("YC-2", "Yacaré Mate de red"));
}

class CatalogRoute : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new TestServer();
    write_csv_files(*server_);
  }
  static void TearDownTestSuite() { delete server_; }
  static TestServer* server_;
};
TestServer* CatalogRoute::server_ = nullptr;

TEST_F(CatalogRoute, DatabaseHitLeavesTheCsvFilesAlone) {
  // A CSV record would also match this query; the database's hit is the answer.
  test::write_text(server_->export_dir() / "zz.csv", kListHeader + list_row("1QZ-100", "Copia en CSV"));
  Json body = server_->logged_in_client().get("/api/catalog?q=1QZ-100").json();
  Json expected = Json::object();
  expected["products"] = {product("1QZ-100", "Quetzal Heladera No Frost 300L", "", "1QZ-100", "", true)};
  expected["count"] = 1;
  EXPECT_EQ(body, expected);
}

TEST_F(CatalogRoute, CsvFallBackOrderAndFirstRecordPerKey) {
  test::Client client = server_->logged_in_client();
  // The network folder's path sorts after the export folder's here, so its
  // files come first; within the export folder report records precede lists;
  // the file that is not UTF-8 and the .txt file are not read.
  Json body = client.get("/api/catalog?q=%20YACAR%C3%89%20").json();
  EXPECT_EQ(body["products"], Json(std::vector<Json>{csv_product("YC-4", "Yacaré Pava"),
                                                      csv_product("YC-2", "Yacaré Mate de red"),
                                                      csv_product("YC-1", "Yacaré Termo del reporte"),
                                                      csv_product("YC-9", "Yacaré Bombilla"),
                                                      csv_product("", "Yacaré Sin Código")}));
  EXPECT_EQ(body["count"], 5);

  // The query is looked for in "<code> <name>".
  EXPECT_EQ(client.get("/api/catalog?q=yc-9%20yacar%C3%A9").json()["products"],
            Json(std::vector<Json>{csv_product("YC-9", "Yacaré Bombilla")}));
  // 30 by default when a query is given.
  EXPECT_EQ(client.get("/api/catalog?q=yaguaret%C3%A9").json()["count"], 30);
  EXPECT_EQ(client.get("/api/catalog?q=yacar%C3%A9&limit=2").json()["count"], 2);
}

TEST_F(CatalogRoute, FileReachedThroughBothFoldersIsReadOnce) {
  // A network list that links to a list of the export folder is that same
  // file: read once, where the export folder lists it (had the link been
  // read, its path would have put "Lince Uno" first).
  const auto exports = server_->export_dir();
  test::write_text(exports / "devoluciones-01-01-25-10-00.csv", kListHeader + list_row("LC-1", "Lince Uno"));
  test::write_text(exports / "devoluciones-02-01-25-10-00.csv", kListHeader + list_row("LC-2", "Lince Dos"));
  std::filesystem::create_symlink(exports / "devoluciones-01-01-25-10-00.csv",
                                  server_->network_returns_dir() / "devoluciones-00-01-25-10-00.csv");
  EXPECT_EQ(server_->logged_in_client().get("/api/catalog?q=lince").json()["products"],
            Json(std::vector<Json>{csv_product("LC-2", "Lince Dos"), csv_product("LC-1", "Lince Uno")}));
}

TEST_F(CatalogRoute, LimitParameter) {
  test::Client client = server_->logged_in_client();
  Json none = Json::parse(R"({"products": [], "count": 0})");
  EXPECT_EQ(client.get("/api/catalog?q=1QZ-100&limit=0").json(), none);
  EXPECT_EQ(client.get("/api/catalog?q=yacar%C3%A9&limit=0").json(), none);
  EXPECT_EQ(client.get("/api/catalog?q=1QZ&limit=-3").json(), none);
  EXPECT_EQ(client.get("/api/catalog?q=Quetzal&limit=%202%20").json()["count"], 2);
  // No upper bound: a count past the integer range means all of them.
  EXPECT_EQ(client.get("/api/catalog?q=1QZ_10&limit=99999999999999999999999").json()["count"], 3);
  EXPECT_EQ(client.get("/api/catalog?q=1QZ_10&limit=-99999999999999999999999").json()["count"], 0);
  for (const char* bad : {"abc", "", "2.5", "1e3", "--1"}) {
    EXPECT_EQ(client.get(std::string("/api/catalog?q=Quetzal&limit=") + bad).status, 500) << bad;
  }
}

TEST(CatalogRouteWithoutDatabase, EmptyQueryReadsOnlyCsvFiles) {
  // Staff log in against the sales database, so the session comes from a
  // server that reaches it; the second server shares its signing key.
  const std::string key = "clave-de-prueba-catalogo";
  ServerOptions reachable;
  reachable.env["SECRET_KEY"] = key;
  TestServer login_server(reachable);

  ServerOptions offline_options;
  offline_options.env["SECRET_KEY"] = key;
  const auto& e = test::db_env();
  offline_options.share_files["mysql.php"] =
      fmt::format("<?php\n$host = \"127.0.0.1\";\n$port = {};\n$user = \"{}\";\n$pass = \"{}\";\n$db_name = \"{}\";\n",
                  test::free_port(), e.mysql_user, e.mysql_password, e.mysql_database);
  TestServer offline(offline_options);
  std::string many = kListHeader;
  for (int i = 0; i < 250; ++i) many += list_row(fmt::format("Z-{:03}", i), fmt::format("Zorzal {:03}", i));
  test::write_text(offline.network_returns_dir() / "devoluciones-09-09-25-09-09.csv", many);
  test::Client client = offline.client();
  client.set_cookie_header(login_server.logged_in_client().cookie_header());

  Json body = client.get("/api/catalog").json();
  EXPECT_EQ(body["count"], 200);
  EXPECT_EQ(body["products"][0], csv_product("Z-000", "Zorzal 000"));
  // With a query the database is asked first, and its failure is not hidden
  // behind the CSV files.
  EXPECT_EQ(client.get("/api/catalog?q=Zorzal").status, 500);
}

}  // namespace
}  // namespace kv
