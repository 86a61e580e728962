// Throughput of the returns list file and cost of the daily text's
// most-returned counts over a busy week of list files.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/day_list.h"
#include "common/csv.h"
#include "common/files.h"
#include "common/time.h"
#include "returns/daily_text.h"
#include "returns/list_body.h"
#include "returns/list_file.h"

namespace {

namespace fs = std::filesystem;
using kv::Json;

using kv::bench::make_orders;

// The list of `count` orders as the routes hold it.
std::vector<kv::ReturnOrder> make_list(int count) { return kv::orders_from_json(make_orders(count)); }

void BM_WriteList(benchmark::State& state) {
  const std::vector<kv::ReturnOrder> orders = make_list(static_cast<int>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = kv::list_csv_bytes(orders);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  state.counters["file_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WriteList)->Arg(500);

// The same list written from JSON orders (what a caller holding JSON pays).
void BM_WriteListFromJson(benchmark::State& state) {
  const Json orders = make_orders(static_cast<int>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = kv::orders_csv_bytes(orders);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_WriteListFromJson)->Arg(500);

void BM_ReadList(benchmark::State& state) {
  const std::string text = kv::list_csv_bytes(make_list(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    std::vector<kv::ReturnOrder> orders = kv::read_list(text);
    benchmark::DoNotOptimize(orders.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_ReadList)->Arg(500);

// Read and turned into the JSON answer of the load and history routes.
void BM_ReadListToJson(benchmark::State& state) {
  const std::string text = kv::list_csv_bytes(make_list(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    Json orders = kv::parse_orders_csv(text);
    benchmark::DoNotOptimize(orders);
  }
  state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_ReadListToJson)->Arg(500);

// The CSV reader alone, every field of every record visited.
void BM_CsvReader(benchmark::State& state) {
  const std::string text = kv::list_csv_bytes(make_list(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    kv::CsvReader reader(text);
    std::vector<std::string_view> fields;
    size_t n = 0;
    while (reader.next(fields)) n += fields.size();
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_CsvReader)->Arg(500);

// The body of a save of the list, read into orders.
void BM_ReadSaveBody(benchmark::State& state) {
  const std::string body = Json{{"orders", make_orders(static_cast<int>(state.range(0)))}}.dump();
  for (auto _ : state) {
    kv::ListBody read = kv::read_list_body(body);
    benchmark::DoNotOptimize(read.orders.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(body.size()) * state.iterations());
}
BENCHMARK(BM_ReadSaveBody)->Arg(500);

// Writing the file to disk the way a save does (temporary file, flush,
// rename), and reading it back.
void BM_SaveAndLoadListFile(benchmark::State& state) {
  const std::vector<kv::ReturnOrder> orders = make_list(static_cast<int>(state.range(0)));
  const fs::path folder = fs::temp_directory_path() / ("kv-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path path = folder / "devoluciones-01-01-25-10-00.csv";
  size_t bytes = 0;
  for (auto _ : state) {
    kv::write_list_csv(orders, path);
    const std::string text = kv::read_file(path).value();
    bytes = text.size();
    std::vector<kv::ReturnOrder> back = kv::read_list(text);
    benchmark::DoNotOptimize(back);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  fs::remove_all(folder);
}
BENCHMARK(BM_SaveAndLoadListFile)->Arg(500)->Unit(benchmark::kMillisecond);

// 300 list files of 20 orders modified this week, half in each folder, on a
// Friday in the last three days of a month: both most-returned blocks are
// counted, so every file is read twice.
void BM_DailyTextBusyWeek(benchmark::State& state) {
  const fs::path root = fs::temp_directory_path() / ("kv-bench-daily-" + std::to_string(::getpid()));
  const std::vector<fs::path> folders = {root / "exports", root / "z" / "Devoluciones"};
  for (const fs::path& f : folders) fs::create_directories(f);
  const kv::TimePoint friday = kv::from_local(2027, 4, 30, 18, 0);
  const kv::TimePoint wednesday = kv::from_local(2027, 4, 28, 12, 0);
  const int files = static_cast<int>(state.range(0));
  size_t total_bytes = 0;
  for (int i = 0; i < files; ++i) {
    const fs::path path = folders[i % 2] / ("devoluciones-" + std::to_string(i) + ".csv");
    const std::string text = kv::orders_csv_bytes(make_orders(20));
    total_bytes += text.size();
    kv::write_file_atomic(path, text);
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(kv::to_epoch_seconds(wednesday));
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
  const Json orders = make_orders(40);
  for (auto _ : state) {
    std::string text = kv::daily_report_text(orders, friday, folders);
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["files"] = files;
  state.counters["list_bytes"] = static_cast<double>(total_bytes);
  fs::remove_all(root);
}
BENCHMARK(BM_DailyTextBusyWeek)->Arg(300)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
