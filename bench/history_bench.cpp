// The history routes over a folder the size of a few years of work: 2,000
// returns lists of about 30 orders each (some sharing purchase orders, a
// quarter of them on the network folder) and 1,000 document records, served
// by the real server over HTTP. Also the grouping alone, to show that it
// grows linearly with the number of lists.
//
//   history_bench                      (the search's sales-table half needs
//                                       the KVTEST_* databases of scripts/test)
#include <benchmark/benchmark.h>

#include <random>
#include <stdexcept>
#include <string>

#include "bench/day_list.h"
#include "common/time.h"
#include "returns/duplicates.h"
#include "tests/support/server.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

constexpr int kLists = 2000;
constexpr int kOrdersPerList = 30;
constexpr int kRecords = 1000;

std::string list_bytes(int list, std::mt19937& rng) {
  return kv::bench::stored_list_bytes(list, rng, kOrdersPerList, true);
}

std::string record_bytes(int i) {
  static const char* kTypes[] = {"devolucion_pagina", "devolucion_ml", "cambio_pagina", "cambio_ml"};
  return "\xEF\xBB\xBF" "fecha_generado,tipo_historial,tipo_reporte,proforma,archivo_html,archivo_pdf,nombre,"
         "nro_pedido\r\n05/03/2025 14:07,reporte," +
         std::string(kTypes[i % 4]) + ",RT-" + std::to_string(832212 + i) + ",RT.html,x.pdf,Cliente," +
         std::to_string(i) + "\r\n";
}

struct Fixture {
  test::TestServer server;
  test::Client client;

  Fixture() : client(server.port()) {
    std::mt19937 rng(7);
    const fs::path exports = server.export_dir();
    const fs::path network = server.network_returns_dir();
    for (int i = 0; i < kLists; ++i) {
      const fs::path folder = i % 4 == 3 ? network : exports;
      test::write_text(folder / ("devoluciones-" + std::to_string(100000 + i) + ".csv"), list_bytes(i, rng));
    }
    for (int i = 0; i < kRecords; ++i) {
      test::write_text(exports / ("reporte_x_" + std::to_string(100000 + i) + ".csv"), record_bytes(i));
    }
    if (!client.login()) throw std::runtime_error("the benchmark could not log in");
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void get(benchmark::State& state, const std::string& target) {
  Fixture& f = fixture();
  for (auto _ : state) {
    const test::HttpResult r = f.client.get(target);
    if (r.status != 200) {
      state.SkipWithError(("status " + std::to_string(r.status)).c_str());
      break;
    }
    benchmark::DoNotOptimize(r.body.size());
  }
}

void BM_History(benchmark::State& state) { get(state, "/api/history"); }
// Its two halves: the lists (totals and duplicate marks) and the records.
void BM_HistoryLists(benchmark::State& state) { get(state, "/api/history?kind=devoluciones"); }
void BM_HistoryRecords(benchmark::State& state) { get(state, "/api/history?kind=reportes"); }
void BM_DuplicateCsvs(benchmark::State& state) { get(state, "/api/duplicate-csvs"); }
// Matches the users that begin with user17: about 1,100 orders.
void BM_SearchHistory(benchmark::State& state) { get(state, "/api/search-history?q=user17"); }

BENCHMARK(BM_History)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HistoryLists)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HistoryRecords)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DuplicateCsvs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchHistory)->Unit(benchmark::kMillisecond)->UseRealTime();

// Grouping alone: n lists of 30 orders in chains of ten lists, each list
// sharing one order with the one before it.
void BM_GroupDuplicateEntries(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<DuplicateEntry> entries;
  for (int l = 0; l < n; ++l) {
    DuplicateEntry e{"devoluciones-" + std::to_string(l) + ".csv", {}, {}};
    for (int o = 0; o < kOrdersPerList; ++o) e.orders.push_back(std::to_string(l * kOrdersPerList + o));
    if (l % 10 != 0) e.orders.push_back(std::to_string((l - 1) * kOrdersPerList));
    entries.push_back(std::move(e));
  }
  for (auto _ : state) benchmark::DoNotOptimize(group_duplicate_entries(entries));
  state.SetComplexityN(n);
}
BENCHMARK(BM_GroupDuplicateEntries)->RangeMultiplier(4)->Range(500, 32000)->Complexity()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kv

BENCHMARK_MAIN();
