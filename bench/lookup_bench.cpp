// Cost of the look-ups: one product search against the seeded sales database
// (time, and the statements and connections the server sees per call), buyer
// detection over 10,000 rows that keep the buyer in JSON text, and the CSV
// product search over 1,000 returns lists and report records.
//
// The database benchmarks need the KVTEST_* variables of the test databases
// (source the env file of scripts/lib/db.sh); without them they are skipped.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/csv.h"
#include "config/settings.h"
#include "lookup/customers.h"
#include "db/db.h"
#include "lookup/connections.h"
#include "lookup/products.h"
#include "tests/support/server.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// The server's own counters, read over a connection of its own.
std::map<std::string, long long> server_counters(db::Mysql& admin) {
  std::map<std::string, long long> out;
  for (const Json& row : admin.query(
           "SELECT VARIABLE_NAME, VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME IN "
           "('CONNECTIONS', 'COM_STMT_PREPARE', 'COM_STMT_EXECUTE', 'QUESTIONS')")) {
    out[row["VARIABLE_NAME"].get<std::string>()] = std::stoll(value_text(row["VARIABLE_VALUE"]));
  }
  return out;
}

void db_products(benchmark::State& state, const char* query, long long limit) {
  if (!test::db_env().available()) {
    state.SkipWithError("KVTEST_* database variables not set");
    return;
  }
  test::use_test_databases();
  db::MysqlOptions admin_options = db::mysql_product_options();
  db::Mysql admin(admin_options);

  // One call on its own, to see what it costs the server. The counter query
  // is itself one question, measured the same way and taken off.
  auto before = server_counters(admin);
  auto idle = server_counters(admin);
  const std::size_t found = _db_products(query, limit).size();
  auto after = server_counters(admin);
  auto delta = [&](const char* name) {
    return static_cast<double>((after[name] - idle[name]) - (idle[name] - before[name]));
  };
  state.counters["found"] = static_cast<double>(found);
  state.counters["connections"] = delta("CONNECTIONS");
  state.counters["prepares"] = delta("COM_STMT_PREPARE");
  state.counters["executes"] = delta("COM_STMT_EXECUTE");
  state.counters["questions"] = delta("QUESTIONS");

  for (auto _ : state) benchmark::DoNotOptimize(_db_products(query, limit));
}

// A hit in the first table: one statement after the read-only switch.
void BM_DbProductsFirstTableHit(benchmark::State& state) { db_products(state, "1QZ-100", 1); }
// A miss: all four tables are asked.
void BM_DbProductsMiss(benchmark::State& state) { db_products(state, "Quetzal inexistente", 1); }
BENCHMARK(BM_DbProductsFirstTableHit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DbProductsMiss)->Unit(benchmark::kMicrosecond);

// Rows shaped like sales rows whose only buyer is inside JSON text, two levels
// down, behind an array element without one: the whole nested search runs.
std::vector<Json> rows_with_json_buyers(int count) {
  std::vector<Json> rows;
  rows.reserve(count);
  for (int i = 0; i < count; ++i) {
    Json row = Json::object();
    row["id"] = 100000 + i;
    row["shipping_id"] = fmt::format("4{:09}", i);
    row["carrito_id"] = nullptr;
    row["id_pedido"] = fmt::format("2{:09}", i);
    row["item_sku"] = fmt::format("SKU-{}", i % 97);
    row["item_nombre"] = "Producto de prueba";
    row["item_id"] = fmt::format("MLA{}", 1000000 + i);
    row["item_cantidad"] = "1";
    row["estado"] = "OK";
    row["comprador_nick"] = nullptr;
    row["comprador_nombre"] = nullptr;
    row["datos_comprador"] = fmt::format(
        R"([{{"tipo": "nota", "texto": "sin datos"}}, {{"envio": {{"id": {}}}, "buyer": {{"first_name": "Ana {}", )"
        R"("last_name": "Gil", "nickname": "anagil{}"}}}}])",
        i, i, i);
    rows.push_back(std::move(row));
  }
  return rows;
}

void BM_DetectCustomerFields10k(benchmark::State& state) {
  const std::vector<Json> rows = rows_with_json_buyers(10000);
  const CustomerColumns none;
  for (auto _ : state) {
    std::size_t found = 0;
    for (const Json& row : rows) found += customer_found(detect_customer_fields(row, none));
    if (found != rows.size()) state.SkipWithError("a buyer was missed");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rows.size()));
}
BENCHMARK(BM_DetectCustomerFields10k)->Unit(benchmark::kMillisecond);

// 500 returns lists and 500 report records of ten and one rows in the export
// folder; the network folder is left out (missing).
class CsvFolder {
 public:
  CsvFolder() {
    setenv("DATA_DIR", (dir_.path() / "data").c_str(), 1);
    setenv("CONFIG_PATH", (dir_.path() / "config.json").c_str(), 1);
    setenv("KVDEV_DRIVE_Z", (dir_.path() / "z").c_str(), 1);
    install_settings(resolve_startup_settings({}));
    const fs::path exports = dir_.path() / "data" / "exports";
    fs::create_directories(exports);
    const std::string list_header =
        "N\u00b0 Interno,Orden de Compra,Nombre Cliente,User,Destino,Estado,Cantidad,"
        "C\u00f3digo/SKU,Nombre Producto\r\n";
    for (int f = 0; f < 500; ++f) {
      std::string text(kUtf8Bom);
      text += list_header;
      for (int r = 0; r < 10; ++r) {
        text += csv_record({std::to_string(r + 1), fmt::format("2000{:06}", f * 10 + r), "Cliente Prueba", "user",
                            "Depósito", "OK", "1", fmt::format("LS-{}-{}", f, r),
                            fmt::format("Producto de lista {} {}", f, r)});
      }
      // Numbered so that the list of file 0 is the last one read.
      write(exports / fmt::format("devoluciones-01-01-25-10-00-{:03}.csv", f), text);

      std::string record(kUtf8Bom);
      record += "codigo_comprado,producto_comprado,codigo_a_recibir,producto_a_recibir\r\n";
      record += csv_record({fmt::format("RC-{}", f), fmt::format("Producto comprado {}", f),
                            fmt::format("RR-{}", f), fmt::format("Producto a recibir {}", f)});
      write(exports / fmt::format("reporte_devolucion_pagina_01-01-25_10-00_{}.csv", f), record);
    }
  }

 private:
  static void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  test::TempDir dir_;
};

void csv_products(benchmark::State& state, const char* query, long long limit) {
  static CsvFolder folder;
  std::size_t found = 0;
  for (auto _ : state) found = _csv_products(query, limit).size();
  state.counters["found"] = static_cast<double>(found);
}

// A code that only the last file read holds: every file is read and parsed.
void BM_CsvProductsReadsAll1000Files(benchmark::State& state) { csv_products(state, "ls-0-9 ", 30); }
// The default page of the search box without a query: stops at 200.
void BM_CsvProductsFirst200(benchmark::State& state) { csv_products(state, "", 200); }
BENCHMARK(BM_CsvProductsReadsAll1000Files)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CsvProductsFirst200)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kv

BENCHMARK_MAIN();
