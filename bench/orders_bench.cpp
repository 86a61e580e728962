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

#include <string>

#include "config/settings.h"
#include "lookup/order_products.h"
#include "tests/lookup/order_support.h"
#include "tests/support/server.h"

namespace kv {
namespace {

// The look-up's settings, without an order API, pointing at the servers
// themselves (for the time) or at the counting proxies.
void use_databases(const test::DbProxy* mysql, const test::DbProxy* postgres) {
  test::use_test_databases();
  StartupSettings s = startup();
  if (mysql) s.runtime.mysql_port = mysql->port();
  if (postgres) s.runtime.pg_port = postgres->port();
  s.runtime.pedido_api_url.clear();
  install_settings(s);
}

void order_lookup(benchmark::State& state, const std::string& reference, size_t expected_items) {
  if (!test::db_env().available()) {
    state.SkipWithError("KVTEST_* database variables not set");
    return;
  }
  // One look-up through the proxies for the counts; the timed ones go
  // straight to the servers, so the proxies' hop is not in the time.
  test::DbProxy mysql(test::db_env().mysql_port, test::Wire::mysql);
  test::DbProxy postgres(test::db_env().pg_port, test::Wire::postgres);
  use_databases(&mysql, &postgres);
  const OrderLookupAnswer check = order_products(reference);
  if (check.status != 200 || check.body["items"].size() != expected_items) {
    state.SkipWithError(("unexpected answer: " + check.body.dump()).c_str());
    return;
  }
  state.counters["mysql_connections"] = mysql.connections();
  state.counters["mysql_statements"] = mysql.statements();
  state.counters["pg_connections"] = postgres.connections();
  state.counters["pg_statements"] = postgres.statements();

  use_databases(nullptr, nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(order_products(reference));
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
