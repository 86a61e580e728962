// A stored list read back as the answer of GET /api/history/<file>: written
// straight from the file's records (what the route does), and, to compare,
// through the orders as JSON values (what it did). Time, answer size and the
// most heap in use at once above what was in use before.
//
//   stored_list_bench
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "bench/day_list.h"
#include "bench/heap_counter.h"
#include "common/json.h"
#include "returns/list_file.h"
#include "returns/list_json.h"

namespace kv {
namespace {

// A day's list of 5,000 orders of one or two products: about 680 KiB.
const std::string& day_list() {
  static const std::string bytes = [] {
    std::mt19937 rng(7);
    return bench::stored_list_bytes(0, rng, 5000, false);
  }();
  return bytes;
}

template <typename Build>
void measure(benchmark::State& state, Build build) {
  const std::string& bytes = day_list();
  const long long base = bench::heap_peak_reset();
  size_t size = 0;
  {
    const std::string answer = build(bytes);
    size = answer.size();
  }
  state.counters["peak_heap_KiB"] = static_cast<double>(bench::heap_peak() - base) / 1024.0;
  state.counters["file_KiB"] = static_cast<double>(bytes.size()) / 1024.0;
  state.counters["answer_KiB"] = static_cast<double>(size) / 1024.0;
  for (auto _ : state) {
    const std::string answer = build(bytes);
    benchmark::DoNotOptimize(answer.data());
  }
}

void BM_StoredListStraight(benchmark::State& state) {
  measure(state, [](const std::string& bytes) {
    std::string out;
    append_orders_json(out, bytes);
    return out;
  });
}
BENCHMARK(BM_StoredListStraight)->Unit(benchmark::kMillisecond);

void BM_StoredListThroughJsonValues(benchmark::State& state) {
  measure(state, [](const std::string& bytes) {
    return parse_orders_csv(bytes).dump(-1, ' ', false, Json::error_handler_t::replace);
  });
}
BENCHMARK(BM_StoredListThroughJsonValues)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kv

BENCHMARK_MAIN();
