// What request bodies weigh and cost: the figures behind the body limits and
// the memory budget of web/limits.h.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/day_list.h"
#include "bench/heap_counter.h"
#include "returns/list_body.h"
#include "returns/list_file.h"
#include "web/frame.h"

namespace kv {
namespace {

// A day's list of `orders` orders with three products each, the longest texts
// the front end lets through in every field that an operator types.
std::string list_body(int orders) {
  Json list = bench::make_orders(orders);
  for (Json& order : list) order["obs"] = "Caja abierta, falta el manual; cliente avisado por mensaje";
  return Json{{"orders", std::move(list)}, {"filename", "devoluciones-15-12-26-10-30.csv"}, {"close", false}}.dump();
}

// The weight of a 5,000-order list in both forms, and the heap the list
// reader takes for it (with the body itself), per byte of body.
void BM_ListOf5000Orders(benchmark::State& state) {
  const std::string body = list_body(static_cast<int>(state.range(0)));
  long long peak = 0;
  size_t csv = 0;
  for (auto _ : state) {
    const long long base = bench::heap_peak_reset();
    ListBody read = read_list_body(body);
    const std::vector<ReturnOrder>& orders = read.checked_orders();
    const std::string bytes = list_csv_bytes(orders);
    csv = bytes.size();
    peak = bench::heap_peak() - base;
    benchmark::DoNotOptimize(bytes.data());
  }
  state.counters["body_KiB"] = static_cast<double>(body.size()) / 1024.0;
  state.counters["csv_KiB"] = static_cast<double>(csv) / 1024.0;
  state.counters["read_and_write_heap_per_body_byte"] = static_cast<double>(peak) / static_cast<double>(body.size());
}
BENCHMARK(BM_ListOf5000Orders)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same list uploaded as a list file (the load route): the heap its
// reading takes per byte of file.
void BM_UploadOf5000Orders(benchmark::State& state) {
  const std::string csv = list_csv_bytes(read_list_body(list_body(static_cast<int>(state.range(0)))).checked_orders());
  long long peak = 0;
  for (auto _ : state) {
    const long long base = bench::heap_peak_reset();
    {
      Json orders = parse_orders_csv(csv);
      const std::string answer = Json{{"orders", std::move(orders)}}.dump();
      benchmark::DoNotOptimize(answer.data());
    }
    peak = bench::heap_peak() - base;
  }
  state.counters["csv_KiB"] = static_cast<double>(csv.size()) / 1024.0;
  state.counters["read_and_answer_heap_per_csv_byte"] = static_cast<double>(peak) / static_cast<double>(csv.size());
}
BENCHMARK(BM_UploadOf5000Orders)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The generic JSON reading of the frame (the settings, vouchers and merges):
// its heap per byte of body for the list and for the shapes that cost the
// most, or the refusal of those beyond kMaxBodyCostFactor.
void json_cost(benchmark::State& state, const std::string& body) {
  Request request;
  request.body = body;
  long long peak = 0;
  bool refused = false;
  for (auto _ : state) {
    const long long base = bench::heap_peak_reset();
    try {
      // Its peak includes the library's tearing down of the value, which
      // moves every element of a container aside first.
      Json value = request.json_body();
      benchmark::DoNotOptimize(value);
    } catch (const BadRequest&) {
      refused = true;
    }
    peak = bench::heap_peak() - base;
  }
  state.counters["body_KiB"] = static_cast<double>(body.size()) / 1024.0;
  state.counters["heap_per_body_byte"] = static_cast<double>(peak) / static_cast<double>(body.size());
  state.counters["refused"] = refused ? 1 : 0;
}

std::string repeated(const std::string& open, const std::string& item, const std::string& close, size_t bytes) {
  std::string body = open;
  while (body.size() < bytes) body += item + ",";
  body.back() = close[0];
  return body + close.substr(1);
}

const size_t kShapeBytes = 1024 * 1024;

BENCHMARK_CAPTURE(json_cost, list_of_1000_orders, list_body(1000))->Iterations(3);
BENCHMARK_CAPTURE(json_cost, small_numbers, repeated("{\"a\":[", "1", "]}", kShapeBytes))->Iterations(3);
BENCHMARK_CAPTURE(json_cost, empty_texts, repeated("{\"a\":[", "\"\"", "]}", kShapeBytes))->Iterations(3);
BENCHMARK_CAPTURE(json_cost, empty_objects, repeated("{\"a\":[", "{}", "]}", kShapeBytes))->Iterations(3);
BENCHMARK_CAPTURE(json_cost, members_with_empty_texts,
                  repeated("{\"a\":[", "{\"obs\":\"\",\"estado\":\"\",\"user\":\"\"}", "]}", kShapeBytes))
    ->Iterations(3);

}  // namespace
}  // namespace kv

BENCHMARK_MAIN();
