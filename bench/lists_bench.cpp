// Returns lists end to end: a save of a day's list over HTTP, the history
// of 500 to 8,000 lists over HTTP, and the heap one history of 500 lists
// takes in process.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>

#include "bench/day_list.h"
#include "bench/heap_counter.h"
#include "returns/history.h"
#include "tests/support/server.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

using bench::make_orders;

void BM_SaveCsvOverHttp(benchmark::State& state) {
  if (!test::db_env().available()) {
    state.SkipWithError("needs the test databases (KVTEST_* variables) for the login");
    return;
  }
  test::TestServer server;
  test::Client client = server.logged_in_client();
  const std::string body =
      Json{{"orders", make_orders(static_cast<int>(state.range(0)))}, {"filename", "devoluciones-bench.csv"}}
          .dump();
  for (auto _ : state) {
    const test::HttpResult r = client.post("/api/save-csv", body, "application/json");
    if (r.status != 200) {
      state.SkipWithError(("status " + std::to_string(r.status)).c_str());
      break;
    }
    benchmark::DoNotOptimize(r.body.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(body.size()) * state.iterations());
}
BENCHMARK(BM_SaveCsvOverHttp)->Arg(1)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same body through the download route: the same reading and writing of
// the list, without the disk.
void BM_DownloadCsvOverHttp(benchmark::State& state) {
  if (!test::db_env().available()) {
    state.SkipWithError("needs the test databases (KVTEST_* variables) for the login");
    return;
  }
  test::TestServer server;
  test::Client client = server.logged_in_client();
  const std::string body = Json{{"orders", make_orders(static_cast<int>(state.range(0)))}}.dump();
  for (auto _ : state) {
    const test::HttpResult r = client.post("/api/download-csv", body, "application/json");
    if (r.status != 200) {
      state.SkipWithError(("status " + std::to_string(r.status)).c_str());
      break;
    }
    benchmark::DoNotOptimize(r.body.data());
  }
}
BENCHMARK(BM_DownloadCsvOverHttp)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int kOrdersPerList = 30;

std::string list_bytes(int list, std::mt19937& rng) {
  return bench::stored_list_bytes(list, rng, kOrdersPerList, false);
}

struct Lists {
  test::TestServer server;
  test::Client client;

  explicit Lists(int count) : client(server.port()) {
    std::mt19937 rng(7);
    for (int i = 0; i < count; ++i) {
      test::write_text(server.export_dir() / ("devoluciones-" + std::to_string(100000 + i) + ".csv"),
                       list_bytes(i, rng));
    }
    if (!client.login()) throw std::runtime_error("the benchmark could not log in");
  }
};

Lists& lists(int count) {
  static std::map<int, std::unique_ptr<Lists>> made;
  std::unique_ptr<Lists>& slot = made[count];
  if (!slot) slot = std::make_unique<Lists>(count);
  return *slot;
}

// GET /api/history: every list read for its totals, and through the
// duplicate finder for its purchase orders.
void BM_HistoryOverHttp(benchmark::State& state) {
  if (!test::db_env().available()) {
    state.SkipWithError("needs the test databases (KVTEST_* variables) for the login");
    return;
  }
  const int count = static_cast<int>(state.range(0));
  Lists& f = lists(count);
  for (auto _ : state) {
    const test::HttpResult r = f.client.get("/api/history");
    if (r.status != 200) {
      state.SkipWithError(("status " + std::to_string(r.status)).c_str());
      break;
    }
    benchmark::DoNotOptimize(r.body.size());
  }
  state.SetComplexityN(count);
}
BENCHMARK(BM_HistoryOverHttp)
    ->Arg(500)
    ->Arg(2000)
    ->Arg(8000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The list half of a history of 500 lists in process: time, and the most
// heap in use at once above what was in use before.
void BM_HistoryItemsHeap(benchmark::State& state) {
  test::TempDir dir;
  std::mt19937 rng(7);
  const int count = static_cast<int>(state.range(0));
  for (int i = 0; i < count; ++i) {
    test::write_text(dir.path() / ("devoluciones-" + std::to_string(100000 + i) + ".csv"), list_bytes(i, rng));
  }
  const std::set<std::string> duplicates;
  const std::vector<Json> records;
  const long long base = bench::heap_peak_reset();
  {
    std::vector<Json> items = history_items("devoluciones", "all", dir.path(), duplicates, records);
    benchmark::DoNotOptimize(items.data());
  }
  state.counters["peak_heap_KiB"] = static_cast<double>(bench::heap_peak() - base) / 1024.0;
  for (auto _ : state) {
    std::vector<Json> items = history_items("devoluciones", "all", dir.path(), duplicates, records);
    benchmark::DoNotOptimize(items.data());
  }
}
BENCHMARK(BM_HistoryItemsHeap)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kv

BENCHMARK_MAIN();
