// A stop asked for while the server is still starting is a stop like any
// other: the process ends with status 0, never by the signal, whether the
// signal comes while the libraries load, while the share is read or as the
// port opens.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "tests/support/server.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using test::ServerOptions;
using test::TestServer;

// Forty starts, each sent SIGTERM at a random moment of its first half
// second (the whole start: the libraries load, the share is read, the
// settings resolved, the port opened). The server is started the way a
// careful launcher starts a process, with the stop signals blocked across
// its fork and exec, so that a signal sent before the program's very first
// instruction waits for the program; from that instruction on, the program
// must take it as a stop.
TEST(EarlyStop, ASignalAtAnyMomentOfTheStartIsACleanStop) {
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> moment_us(0, 500'000);
  for (int round = 0; round < 40; ++round) {
    const auto moment = std::chrono::microseconds(moment_us(rng));
    SCOPED_TRACE("round " + std::to_string(round) + ", SIGTERM after " + std::to_string(moment.count()) + " us");
    ServerOptions options;
    options.wait_ready = false;
    options.stop_signals_blocked = true;
    TestServer server(options);
    std::this_thread::sleep_for(moment);
    ASSERT_EQ(::kill(server.pid(), SIGTERM), 0);
    // The status as TestServer gives it: 128 + the signal when killed by one.
    ASSERT_EQ(server.wait_exit(20000), 0) << server.stderr_text();
  }
}

}  // namespace
}  // namespace kv
