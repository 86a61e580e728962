// Cost of one order look-up against the seeded test databases: a five-line
// cart found by the first stage, and a reference that only the logistics
// database knows (both sales-table stages and the fall-back sources run).
// Besides the time, each reports per look-up the connections opened and the
// statements sent to each database, counted by loopback proxies in front of
// the servers (statements: MySQL queries and prepared-statement executions,
// the session set-up included; PostgreSQL queries and executes, BEGIN
// included).
//
// Needs the KVTEST_* variables of the test databases (source the env file of
// scripts/lib/db.sh); without them the benchmarks are skipped.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "launcher/settings.h"
#include "lookup/order_products.h"
#include "tests/lookup/order_support.h"
#include "tests/support/server.h"

namespace kv {
namespace {

struct Proxies {
  test::DbProxy mysql{test::db_env().mysql_port, test::Wire::mysql};
  test::DbProxy postgres{test::db_env().pg_port, test::Wire::postgres};
};

// The look-up's settings pointing at the proxies; no order API.
Proxies& proxies() {
  static std::unique_ptr<Proxies> p = [] {
    auto made = std::make_unique<Proxies>();
    test::use_test_databases();
    StartupSettings s = startup();
    s.runtime.mysql_port = made->mysql.port();
    s.runtime.pg_port = made->postgres.port();
    s.runtime.pedido_api_url.clear();
    install_settings(s);
    return made;
  }();
  return *p;
}

void order_lookup(benchmark::State& state, const std::string& reference, size_t expected_items) {
  if (!test::db_env().available()) {
    state.SkipWithError("KVTEST_* database variables not set");
    return;
  }
  Proxies& p = proxies();
  const OrderLookupAnswer check = order_products(reference);
  if (check.status != 200 || check.body["items"].size() != expected_items) {
    state.SkipWithError(("unexpected answer: " + check.body.dump()).c_str());
    return;
  }
  p.mysql.reset_counts();
  p.postgres.reset_counts();
  for (auto _ : state) benchmark::DoNotOptimize(order_products(reference));
  const auto per_lookup = benchmark::Counter::kAvgIterations;
  state.counters["mysql_connections"] = benchmark::Counter(p.mysql.connections(), per_lookup);
  state.counters["mysql_statements"] = benchmark::Counter(p.mysql.statements(), per_lookup);
  state.counters["pg_connections"] = benchmark::Counter(p.postgres.connections(), per_lookup);
  state.counters["pg_statements"] = benchmark::Counter(p.postgres.statements(), per_lookup);
}

void BM_CartOfFiveFoundInFirstStage(benchmark::State& state) {
  order_lookup(state, "2000000900", 5);
}
void BM_FallThroughToLogistics(benchmark::State& state) { order_lookup(state, "2000000601", 5); }

BENCHMARK(BM_CartOfFiveFoundInFirstStage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FallThroughToLogistics)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kv

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The last stage logs one line per look-up; thousands of them would bury
  // the report.
  const int null_fd = ::open("/dev/null", O_WRONLY);
  if (null_fd >= 0) ::dup2(null_fd, STDERR_FILENO);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
