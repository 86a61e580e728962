// The real binary against crowds of clients that ask and never read, crowds
// from one address, and stops at awkward moments: memory stays bounded, the
// operator is still served, and a stop answers everyone and ends with 0.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/day_list.h"
#include "tests/support/stalling_proxy.h"
#include "tests/web/support.h"
#include "web/limits.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using test::RawAnswer;
using test::RawSocket;
using test::ServerOptions;
using test::TestServer;
using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__)
constexpr long kSanitizerSlackKib = 512 * 1024;
#else
constexpr long kSanitizerSlackKib = 0;
#endif

// A field of /proc/<pid>/status in KiB (VmRSS, VmHWM); -1 when gone.
long status_kib(int pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field + ":")) return std::atol(line.c_str() + field.size() + 1);
  }
  return -1;
}

// A connected client socket from `source` (a loopback address) with a small
// receive buffer, so that thousands of clients that never read pin little of
// the machine; -1 when it cannot connect.
int connect_from(const char* source, int port, int receive_buffer = 4096) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends what the socket takes now; the rest is dropped.
void send_now(int fd, const std::string& bytes) { (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT); }

// Whether the server closed `fd`, reading (and counting the answers in) what
// it sent until then, for at most `timeout`.
bool closed_by_server(int fd, std::chrono::milliseconds timeout, size_t* answers = nullptr) {
  std::string bytes;
  const auto deadline = Clock::now() + timeout;
  bool closed = false;
  do {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::clamp<long>(left, 0, 100))) <= 0) continue;
    char buffer[65536];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) closed = true;
    else bytes.append(buffer, static_cast<size_t>(n));
  } while (!closed && Clock::now() < deadline);
  if (answers) {
    *answers = 0;
    while (test::take_answer(bytes)) ++*answers;
  }
  return closed;
}

std::string static_gets(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += "GET /static/index.html HTTP/1.1\r\nHost: x\r\n\r\n";
  return out;
}

size_t csv_files_in(const std::filesystem::path& folder) {
  size_t count = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().extension() == ".csv") ++count;
  }
  return count;
}

// A logged-in operator's ping on a new connection, with how long it took.
std::pair<int, Clock::duration> timed_ping(const TestServer& server, const std::string& cookie) {
  test::Client client = server.client();
  client.set_cookie_header(cookie);
  const auto start = Clock::now();
  const int status = client.get("/api/ping").status;
  return {status, Clock::now() - start};
}

// ---------------------------------------------------------------- one answer at a time

TEST(Crowds, APipelinedRequestWaitsUntilTheAnswerBeforeIsTaken) {
  TestServer server;
  const std::string cookie = server.logged_in_client().cookie_header();
  // Forty pages, then a save whose effect shows whether it was read.
  const std::string body =
      "{\"orders\":[{\"num\":1,\"orden_compra\":\"2000000001\",\"nombre\":\"Cliente\",\"user\":\"C1\","
      "\"destino\":\"STOCK\",\"estado\":\"recibido bien\",\"obs\":\"\",\"productos\":[]}]}";
  const std::string request = static_gets(40) + "POST /api/save-csv HTTP/1.1\r\nHost: x\r\nCookie: " + cookie +
                              "\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  const int fd = connect_from("127.0.0.1", server.port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE([&] {
    std::string_view rest = request;
    const auto deadline = Clock::now() + 5s;
    while (!rest.empty() && Clock::now() < deadline) {
      const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) rest.remove_prefix(static_cast<size_t>(n));
      else std::this_thread::sleep_for(1ms);
    }
    return rest.empty();
  }());

  // The client reads nothing: the pages that fit are on their way, the save
  // is not read yet.
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(csv_files_in(server.export_dir()), 0u) << "the save was read before the pages before it were taken";

  // Reading, the client gets every answer in order, and the save is done.
  std::string bytes;
  std::vector<RawAnswer> answers;
  const auto deadline = Clock::now() + 20s;
  while (answers.size() < 41 && Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[65536];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
    while (auto answer = test::take_answer(bytes)) answers.push_back(std::move(*answer));
  }
  ::close(fd);
  ASSERT_EQ(answers.size(), 41u);
  for (size_t i = 0; i < 40; ++i) {
    EXPECT_EQ(answers[i].status, 200);
    EXPECT_EQ(answers[i].header("content-type"), "text/html; charset=utf-8");
  }
  EXPECT_EQ(answers[40].status, 200) << answers[40].body;
  EXPECT_EQ(csv_files_in(server.export_dir()), 1u);
}

// 4,000 clients without a session (200 to an address) each send 60 requests
// for the page and never read an answer: the server holds no pile of answers for them (its
// resident memory stays below 128 MiB), closes them once the answer
// deadline passes, and gives the memory back (below 64 MiB within a minute).
TEST(Crowds, PipeliningClientsThatNeverReadHoldNoAnswers) {
  const size_t clients = 4000;
  if (test::raise_open_files(clients + 512) < clients + 256) GTEST_SKIP() << "too few descriptors for this test";
  TestServer server;
  const std::string cookie = server.logged_in_client().cookie_header();
  const int pid = test::server_pid(server);
  ASSERT_GT(pid, 0);
  const long peak_before = status_kib(pid, "VmHWM");
  ASSERT_LT(peak_before, 128 * 1024 + kSanitizerSlackKib);

  const std::string burst = static_gets(60);
  std::vector<int> fds;
  fds.reserve(clients);
  for (size_t i = 0; i < clients; ++i) {
    const int fd = connect_from(test::crowd_address(i).c_str(), server.port());
    ASSERT_GE(fd, 0) << i;
    send_now(fd, burst);
    fds.push_back(fd);
  }
  // The server answers what each connection takes, then waits for room.
  std::this_thread::sleep_for(3s);
  const auto [status, took] = timed_ping(server, cookie);
  EXPECT_EQ(status, 200);
  EXPECT_LT(took, 2s * test::kSanitizerSlowdown);
  const long peak = status_kib(pid, "VmHWM");
  EXPECT_LT(peak, 128 * 1024 + kSanitizerSlackKib) << "peak resident " << peak << " KiB (" << peak_before
                                                   << " KiB before)";

  ::testing::Test::RecordProperty("peak_kib", std::to_string(peak));

  // Nobody reads: once the answer deadline passes, the server has closed
  // them, each with far fewer than its 60 answers sent.
  std::this_thread::sleep_for(kAnswerDeadline + 5s);
  size_t closed = 0;
  for (size_t i = 0; i < fds.size(); i += fds.size() / 40) {
    size_t answers = 0;
    if (closed_by_server(fds[i], 2s, &answers)) ++closed;
    EXPECT_LT(answers, 60u);
  }
  EXPECT_EQ(closed, 40u);
  for (int fd : fds) ::close(fd);

  // What the crowd held goes back to the system.
  long resident = status_kib(pid, "VmRSS");
  const auto deadline = Clock::now() + 60s;
  while (resident >= 64 * 1024 + kSanitizerSlackKib && Clock::now() < deadline) {
    std::this_thread::sleep_for(250ms);
    resident = status_kib(pid, "VmRSS");
  }
  EXPECT_LT(resident, 64 * 1024 + kSanitizerSlackKib) << "peak " << peak << " KiB";
  ::testing::Test::RecordProperty("after_kib", std::to_string(resident));
  EXPECT_EQ(timed_ping(server, cookie).first, 200);
}

// ---------------------------------------------------------------- one address

// 4,300 connections from 127.0.0.2 that trickle a header block never fill the
// connection bound: an operator at 127.0.0.1 opening a new connection for
// each request is answered within 2 s every time.
TEST(Crowds, OneAddressCannotTakeTheDesk) {
  const size_t crowd = 4300;
  if (test::raise_open_files(crowd + 512) < crowd + 256) GTEST_SKIP() << "too few descriptors for this test";
  TestServer server;
  const std::string cookie = server.logged_in_client().cookie_header();

  std::vector<int> fds;
  fds.reserve(crowd);
  for (size_t i = 0; i < crowd; ++i) {
    const int fd = connect_from("127.0.0.2", server.port());
    if (fd < 0) continue;  // turned away as soon as it came
    send_now(fd, "GET /api/ping HTTP/1.1\r\nHost: x\r\nX-Goteo: ");
    fds.push_back(fd);
  }
  std::atomic<bool> done = false;
  std::thread trickle([&] {
    while (!done) {
      for (int fd : fds) send_now(fd, "g");
      std::this_thread::sleep_for(500ms);
    }
  });

  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    const auto [status, took] = timed_ping(server, cookie);
    EXPECT_EQ(status, 200);
    EXPECT_LT(took, 2s * test::kSanitizerSlowdown);
    std::this_thread::sleep_for(300ms);
  }
  done = true;
  trickle.join();

  // All but the address's share were closed as they came.
  size_t open = 0;
  for (int fd : fds) {
    if (!closed_by_server(fd, 1ms)) ++open;
  }
  EXPECT_LE(open, kMaxConnectionsPerAddress);
  EXPECT_GE(open, kMaxConnectionsPerAddress / 2);
  for (int fd : fds) ::close(fd);
  EXPECT_NE(server.stderr_text().find("La dirección 127.0.0.2 ya tiene"), std::string::npos);
}

// ---------------------------------------------------------------- slow readers

// A sample of a process's resident memory every few milliseconds from now
// until `until`: the highest and the last, in KiB.
std::pair<long, long> resident_until(int pid, Clock::time_point until) {
  long highest = 0, last = 0;
  while (Clock::now() < until) {
    last = status_kib(pid, "VmRSS");
    highest = std::max(highest, last);
    std::this_thread::sleep_for(20ms);
  }
  return {highest, last};
}

// 100 sessions ask for a stored 5,000-order list (reading it, and downloading
// it as CSV), all at once, and read their answers at a
// byte a second. While they hold them, the server holds their answers and
// little else: what each handler built and freed goes back to the system
// once its answer is built, not only when the answer is written, which slow
// readers put off for the whole answer deadline.
TEST(Crowds, SlowReadersOfALargeListHoldTheirAnswersAndLittleElse) {
  const std::string name = "devoluciones-05-03-25-14-07.csv";
  std::mt19937 rng(11);
  const std::string list = bench::stored_list_bytes(1, rng, 5000, false);
  const std::string orders = Json({{"orders", bench::make_orders(5000)}}).dump();
  struct Case {
    const char* what;
    std::string method, target, body;
  };
  const std::vector<Case> cases = {
      {"reads of the stored list", "GET", "/api/history/" + name, ""},
      {"downloads of the list", "POST", "/api/download-csv", orders},
  };
  constexpr size_t kReaders = 100;
  for (const Case& kase : cases) {
    SCOPED_TRACE(kase.what);
    TestServer server;
    test::write_text(server.export_dir() / name, list);
    const std::string cookie = server.logged_in_client().cookie_header();
    const int pid = test::server_pid(server);
    ASSERT_GT(pid, 0);
    // One answer read whole, for its size.
    test::Client one = server.client();
    one.set_cookie_header(cookie);
    const test::HttpResult whole = one.request(kase.method, kase.target, kase.body, "application/json");
    ASSERT_EQ(whole.status, 200);
    const long answer_kib = static_cast<long>(whole.body.size() / 1024);
    const long start = status_kib(pid, "VmRSS");

    std::string request = kase.method + " " + kase.target + " HTTP/1.1\r\nHost: x\r\nCookie: " + cookie + "\r\n";
    if (!kase.body.empty()) {
      request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(kase.body.size()) + "\r\n";
    }
    request += "\r\n" + kase.body;
    std::vector<int> fds;
    for (size_t i = 0; i < kReaders; ++i) {
      const int fd = connect_from(test::crowd_address(i).c_str(), server.port());
      ASSERT_GE(fd, 0) << i;
      fds.push_back(fd);
    }
    // The readers send their requests whole, all at once, read their status
    // line as soon as it comes, and then a byte a second.
    std::atomic<bool> done = false;
    std::atomic<size_t> answered = 0;
    std::thread clients([&] {
      std::vector<std::string_view> unsent(fds.size(), request);
      std::vector<std::string> status(fds.size());
        auto last_read = Clock::now();
      while (!done) {
        for (size_t i = 0; i < fds.size(); ++i) {
          if (!unsent[i].empty()) {
            const ssize_t n = ::send(fds[i], unsent[i].data(), unsent[i].size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) unsent[i].remove_prefix(static_cast<size_t>(n));
            else if (errno != EAGAIN && errno != EINTR) unsent[i] = {};
          } else if (status[i].size() < 12) {
            char part[12];
            const ssize_t n = ::recv(fds[i], part, 12 - status[i].size(), MSG_DONTWAIT);
            if (n > 0) status[i].append(part, static_cast<size_t>(n));
            if (status[i].starts_with("HTTP/1.1 200")) ++answered;
          }
        }
        if (Clock::now() - last_read >= 1s) {
          last_read = Clock::now();
          for (size_t i = 0; i < fds.size(); ++i) {
            char byte;
            if (status[i].size() >= 12) (void)!::recv(fds[i], &byte, 1, MSG_DONTWAIT);
          }
        }
        std::this_thread::sleep_for(1ms);
      }
    });
    // Every request is handled within a few seconds; from then on the
    // answers are only held, as long as the readers take.
    std::this_thread::sleep_for(8s);
    const auto [held, last] = resident_until(pid, Clock::now() + 8s);
    const long peak = status_kib(pid, "VmHWM");
    done = true;
    clients.join();
    for (int fd : fds) ::close(fd);
    const long answers = static_cast<long>(answered.load()) * answer_kib;
    std::cout << kReaders << " slow " << kase.what << ": " << answered << " answered (" << answer_kib
              << " KiB each); resident " << start / 1024 << " MiB at the start, " << held / 1024
              << " MiB at most while held (" << answers / 1024 << " MiB of answers), peak " << peak / 1024
              << " MiB; budget " << kRequestMemoryBudget / (1024 * 1024) << " MiB\n";
    EXPECT_GT(answered, 0u);
    // What the answers hold, and room for what the allocator keeps by
    // design (up to 2 MiB at the top of each of its 8 heaps) and the
    // connections themselves. Without the trim after each handler, what
    // they built stayed held beside the answers (20 to 48 MiB more than the
    // answers for the reads here); with it, 5 to 7 MiB.
    EXPECT_LT(held, start + answers + 16 * 1024 + kSanitizerSlackKib)
        << "held " << held << " KiB, " << start << " KiB at the start, answers " << answers << " KiB";
    EXPECT_LT(held, start + static_cast<long>(kRequestMemoryBudget / 1024) + 16 * 1024 + kSanitizerSlackKib);
    EXPECT_EQ(timed_ping(server, cookie).first, 200);
  }
}

// ---------------------------------------------------------------- stopping

std::string pg_share_at(int port) {
  const test::DbEnv& db = test::db_env();
  return "<?php\n$hostpgl = '127.0.0.1';\n$port = " + std::to_string(port) + ";\n$userpgl = '" + db.pg_user +
         "';\n$passpgl = '" + db.pg_password + "';\n$db = '" + db.pg_database + "';\n";
}

// Eight logistics searches held by a database that stopped answering: at the
// stop's grace each gets a 503 JSON answer, and the process ends with 0
// although their handler threads are still stuck.
TEST(CrowdsStop, RequestsHeldByADatabaseAreAnsweredAtTheGrace) {
  test::StallingProxy logistics(test::db_env().pg_port);
  ServerOptions options;
  options.share_files["postgresql.php"] = pg_share_at(logistics.port());
  TestServer server(options);
  const std::string cookie = server.logged_in_client().cookie_header();
  logistics.stall_on(R"(dbo."Ordens")");
  std::vector<RawSocket> searches;
  for (int i = 0; i < 8; ++i) {
    searches.emplace_back(server.port());
    const std::string route = i % 2 ? "/api/pedido-id?q=" : "/api/product-sales?q=";
    ASSERT_TRUE(searches.back().send("GET " + route + std::to_string(5000 + i) + " HTTP/1.1\r\nHost: x\r\nCookie: " +
                                     cookie + "\r\n\r\n"));
  }
  ASSERT_TRUE(logistics.wait_for_stalled(8, 60s)) << logistics.stalled() << " searches reached the database";

  const auto start = Clock::now();
  ASSERT_EQ(::kill(test::server_pid(server), SIGTERM), 0);
  for (RawSocket& search : searches) {
    const std::optional<RawAnswer> answer = test::read_answer(search, kStopGrace + 10s);
    ASSERT_TRUE(answer) << "a held search was cut without an answer";
    EXPECT_EQ(answer->status, 503);
    EXPECT_EQ(answer->header("content-type"), "application/json");
    EXPECT_NE(answer->body.find("\"error\""), std::string::npos) << answer->body;
    EXPECT_EQ(answer->header("connection"), "close");
  }
  EXPECT_EQ(server.wait_exit(15000), 0);
  EXPECT_GE(Clock::now() - start, kStopGrace - 1s);
  EXPECT_EQ(server.stderr_text().find("sin terminar"), std::string::npos);
}

// SIGTERM as soon as the port accepts a connection: a clean stop every time.
TEST(CrowdsStop, ASignalAsSoonAsThePortAcceptsIsACleanStop) {
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    ServerOptions options;
    options.wait_ready = false;
    TestServer server(options);
    int pid = -1;
    const auto deadline = Clock::now() + 20s;
    while (pid <= 0 && Clock::now() < deadline) pid = test::server_pid(server);
    ASSERT_GT(pid, 0);
    bool accepted = false;
    while (!accepted && Clock::now() < deadline && server.running()) {
      accepted = RawSocket(server.port()).connected();
      if (!accepted) std::this_thread::sleep_for(200us);
    }
    ASSERT_TRUE(accepted);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(server.wait_exit(15000), 0) << server.stderr_text();
  }
}

}  // namespace
}  // namespace kv
