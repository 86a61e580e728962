// The real binary over raw TCP, as a hostile or broken client would meet it:
// every limit answers its status with the plain page, reads no more than it
// must, and leaves the server's resident memory small and everyone else
// served.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/web/support.h"
#include "web/limits.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using test::RawAnswer;
using test::RawSocket;
using test::read_answer;
using test::TestServer;

// AddressSanitizer's shadow memory and its quarantine of freed blocks alone
// take more than the bound: a sanitizer build checks only that memory stays
// far below what the body sizes would cost.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kMaxResidentKib = 256 * 1024;
#else
constexpr long kMaxResidentKib = 64 * 1024;
#endif
constexpr size_t kMiB = 1024 * 1024;

class Transport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::raise_open_files(4096);
    server_ = new TestServer();
    cookie_ = server_->logged_in_client().cookie_header();
    pid_ = test::server_pid(*server_);
  }
  static void TearDownTestSuite() { delete server_; }

  static int port() { return server_->port(); }
  static long resident() { return test::resident_kib(pid_); }
  static void expect_small() {
    const long kib = resident();
    EXPECT_GT(kib, 0);
    EXPECT_LT(kib, kMaxResidentKib) << "resident memory " << kib << " KiB";
  }
  static std::string with_session() { return "Cookie: " + cookie_ + "\r\n"; }
  // The server's plain page for a status: HTML, never the JSON error answer.
  static void expect_plain_page(const RawAnswer& a, int status) {
    EXPECT_EQ(a.status, status);
    EXPECT_EQ(a.header("content-type"), "text/html; charset=utf-8");
    EXPECT_NE(a.body.find("<title>" + std::to_string(status) + " "), std::string::npos) << a.body;
    EXPECT_EQ(a.count("content-length"), 1u);
  }

  // Sends `head`, then chunks of `body_piece` until `limit` bytes or until
  // the server stops reading; returns the bytes of body sent.
  static size_t stream_body(RawSocket& socket, const std::string& head, bool chunked, size_t limit,
                            std::atomic<bool>& answered) {
    if (!socket.send(head)) return 0;
    const std::string piece(kMiB, 'x');
    const std::string chunk = (chunked ? "100000\r\n" : "") + piece + (chunked ? "\r\n" : "");
    size_t sent = 0;
    while (sent < limit) {
      if (!socket.send(chunk, answered ? 1000ms : 5000ms)) break;
      sent += piece.size();
    }
    return sent;
  }

  static TestServer* server_;
  static std::string cookie_;
  static int pid_;
};
TestServer* Transport::server_ = nullptr;
std::string Transport::cookie_;
int Transport::pid_ = -1;

TEST_F(Transport, BodiesBeyondTheirLimitAreNeverRead) {
  const size_t kGiB = 1024 * kMiB;
  struct Case {
    const char* name;
    std::string head;
    bool chunked;
    int status;
  };
  const std::vector<Case> cases = {
      {"chunked 1 GiB without a session",
       "POST /api/save-csv HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n",
       true, 401},
      // The size announced is refused from the header block alone, first.
      {"1 GiB by Content-Length without a session",
       "POST /api/save-csv HTTP/1.1\r\nHost: x\r\nContent-Length: 1073741824\r\n\r\n", false, 413},
      {"chunked 1 GiB with a session",
       "POST /api/config HTTP/1.1\r\nHost: x\r\n" + with_session() + "Transfer-Encoding: chunked\r\n\r\n", true, 413},
      {"1 GiB by Content-Length with a session",
       "POST /api/config HTTP/1.1\r\nHost: x\r\n" + with_session() + "Content-Length: 1073741824\r\n\r\n", false,
       413},
      {"a page route without a session", "POST /logout HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n",
       true, 302},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawSocket socket(port());
    ASSERT_TRUE(socket.connected());
    std::atomic<bool> answered = false;
    size_t sent = 0;
    std::thread sender([&] { sent = stream_body(socket, c.head, c.chunked, kGiB, answered); });
    std::optional<RawAnswer> answer = read_answer(socket, 20s);
    answered = true;
    sender.join();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    if (c.status == 413) expect_plain_page(*answer, 413);
    if (c.status == 401) {
      EXPECT_EQ(answer->body, "{\"error\":\"Sesion vencida. Inicia sesion nuevamente.\"}\n");
    }
    if (c.status == 302) {
      EXPECT_EQ(answer->header("location"), "/login");
    }
    EXPECT_EQ(answer->header("connection"), "close");
    // The server stopped reading: far less than the gigabyte went out.
    EXPECT_LT(sent, 256 * kMiB);
    expect_small();
  }
  EXPECT_EQ(server_->logged_in_client().get("/api/ping").status, 200);
}

// A gzip stream of `mib` MiB of zeros: one member for one MiB, repeated (a
// gzip file may hold many members, and inflates to all of them).
std::string gzip_of_zeros(size_t mib) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  std::string zeros(kMiB, '\0');
  std::string member(64 * 1024, '\0');  // 1 MiB of zeros deflates to about 1 KiB
  z.next_in = reinterpret_cast<Bytef*>(zeros.data());
  z.avail_in = static_cast<uInt>(zeros.size());
  z.next_out = reinterpret_cast<Bytef*>(member.data());
  z.avail_out = static_cast<uInt>(member.size());
  deflate(&z, Z_FINISH);
  member.resize(std::min<size_t>(z.total_out, member.size()));
  deflateEnd(&z);
  std::string out;
  for (size_t i = 0; i < mib; ++i) out += member;
  return out;
}

TEST_F(Transport, EncodedBodiesAreRefusedNeverInflated) {
  const std::string bomb = gzip_of_zeros(1024);  // about 1 MiB that inflates to 1 GiB
  ASSERT_LT(bomb.size(), 2 * kMiB);
  for (const char* encoding : {"gzip", "deflate", "br", "GZIP, identity"}) {
    SCOPED_TRACE(encoding);
    RawSocket socket(port());
    ASSERT_TRUE(socket.send("POST /api/config HTTP/1.1\r\nHost: x\r\n" + with_session() +
                            "Content-Type: application/json\r\nContent-Encoding: " + encoding +
                            "\r\nContent-Length: " + std::to_string(bomb.size()) + "\r\n\r\n"));
    socket.send(bomb);
    std::optional<RawAnswer> answer = read_answer(socket, 10s);
    ASSERT_TRUE(answer);
    expect_plain_page(*answer, 415);
    expect_small();
  }
  // identity is no encoding at all.
  RawSocket socket(port());
  const std::string body = "{\"header_text\": \"sin codificar\"}";
  ASSERT_TRUE(socket.send("POST /api/config HTTP/1.1\r\nHost: x\r\n" + with_session() +
                          "Content-Encoding: identity\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n\r\n" + body));
  std::optional<RawAnswer> answer = read_answer(socket, 10s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
}

TEST_F(Transport, HeaderBlocksAndTargetsAreBounded) {
  std::string many_fields;
  for (int i = 0; i < 200; ++i) many_fields += "X-Field-" + std::to_string(i) + ": v\r\n";
  std::string hundred_fields;
  for (int i = 0; i < 96; ++i) hundred_fields += "X-Field-" + std::to_string(i) + ": v\r\n";
  struct Case {
    const char* name;
    std::string head;   // sent first
    size_t flood;       // then this many bytes of 4 KB header fields
    int status;
  };
  const std::vector<Case> cases = {
      {"200 small fields", "GET /api/ping HTTP/1.1\r\nHost: x\r\n" + with_session() + many_fields + "\r\n", 0, 431},
      {"100 fields pass", "GET /api/ping HTTP/1.1\r\nHost: x\r\n" + with_session() + hundred_fields + "\r\n", 0,
       200},
      {"a flood of 4 KB fields", "GET /api/ping HTTP/1.1\r\nHost: x\r\n", 800 * kMiB, 431},
      {"a 10 KiB target", "GET /static/" + std::string(10 * 1024, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 0, 414},
      {"a 100 KiB target", "GET /static/" + std::string(100 * 1024, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 0,
       431},
  };
  const std::string field = "X-Flood: " + std::string(4000, 'f') + "\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawSocket socket(port());
    std::atomic<bool> answered = false;
    size_t sent = 0;
    std::thread sender([&] {
      if (!socket.send(c.head)) return;
      while (sent < c.flood && socket.send(field, answered ? 1000ms : 5000ms)) sent += field.size();
    });
    std::optional<RawAnswer> answer = read_answer(socket, 20s);
    answered = true;
    sender.join();
    ASSERT_TRUE(answer);
    if (c.status == 200) {
      EXPECT_EQ(answer->status, 200);
    } else {
      expect_plain_page(*answer, c.status);
    }
    EXPECT_LT(sent, 256 * kMiB);
    expect_small();
  }
}

TEST_F(Transport, JsonObjectsBeyondTheKeyCapAreRefusedBeforeTheyAreBuilt) {
  auto object_of = [](size_t keys) {
    std::string body = "{\"header_text\": \"claves\"";
    for (size_t i = 0; i < keys - 1; ++i) body += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
    return body + "}";
  };
  struct Case {
    const char* name;
    std::string body;
    int status;
  };
  const std::vector<Case> cases = {
      {"10,000 keys", object_of(kMaxBodyKeys), 200},
      {"10,001 keys", object_of(kMaxBodyKeys + 1), 400},
      {"80,000 keys", object_of(80000), 400},
      {"an inner object of 10,001 keys", "{\"otra\": [" + object_of(kMaxBodyKeys + 1) + "]}", 400},
      {"513 levels", std::string(513, '[') + std::string(513, ']'), 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawSocket socket(port());
    ASSERT_TRUE(socket.send("POST /api/config HTTP/1.1\r\nHost: x\r\n" + with_session() +
                            "Content-Type: application/json\r\nContent-Length: " + std::to_string(c.body.size()) +
                            "\r\n\r\n" + c.body));
    std::optional<RawAnswer> answer = read_answer(socket, 20s);
    ASSERT_TRUE(answer);
    if (c.status == 400) {
      expect_plain_page(*answer, 400);
    } else {
      EXPECT_EQ(answer->status, c.status);
    }
    expect_small();
  }
}

TEST_F(Transport, PipelinedRequestsAreAnsweredInOrder) {
  RawSocket socket(port());
  ASSERT_TRUE(socket.send("GET /api/ping HTTP/1.1\r\nHost: x\r\n" + with_session() +
                          "\r\nGET /static/css/style.css HTTP/1.1\r\nHost: x\r\n\r\n"
                          "GET /api/missing HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  bool closed = false;
  std::string bytes = socket.read_all(10s, &closed);
  EXPECT_TRUE(closed) << "Connection: close ends the connection";
  std::optional<RawAnswer> first = test::take_answer(bytes);
  std::optional<RawAnswer> second = test::take_answer(bytes);
  std::optional<RawAnswer> third = test::take_answer(bytes);
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->status, 200);
  EXPECT_NE(first->body.find("\"status\":\"ok\""), std::string::npos);
  EXPECT_EQ(second->status, 200);
  EXPECT_EQ(second->header("content-type"), "text/css; charset=utf-8");
  EXPECT_EQ(third->status, 401);
  EXPECT_EQ(third->header("connection"), "close");
  EXPECT_TRUE(bytes.empty());
  expect_small();
}

TEST_F(Transport, HeadAnswersOneLengthAndNoBody) {
  struct Case {
    std::string target;
    bool session;
    int status;
  };
  const std::vector<Case> cases = {
      {"/nothing", false, 302},      {"/api/missing", true, 404}, {"/api/save-csv", true, 405},
      {"/api/missing", false, 401},  {"/static/css/style.css", false, 200}, {"/static/nada.css", false, 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string cookie = c.session ? with_session() : "";
    RawSocket get(port());
    ASSERT_TRUE(get.send("GET " + c.target + " HTTP/1.1\r\nHost: x\r\n" + cookie + "\r\n"));
    std::optional<RawAnswer> full = read_answer(get, 10s);
    ASSERT_TRUE(full);
    // HEAD, then a GET on the same connection: the GET's status line must
    // follow the HEAD's header block directly.
    RawSocket head(port());
    ASSERT_TRUE(head.send("HEAD " + c.target + " HTTP/1.1\r\nHost: x\r\n" + cookie +
                          "\r\nGET /favicon.ico HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    bool closed = false;
    std::string bytes = head.read_all(10s, &closed);
    std::optional<RawAnswer> answer = test::take_answer(bytes, /*head=*/true);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(full->status, c.status);
    EXPECT_EQ(answer->count("content-length"), 1u);
    EXPECT_EQ(answer->header("content-length"), std::to_string(full->body.size()));
    EXPECT_TRUE(bytes.starts_with("HTTP/1.1 200 ")) << bytes.substr(0, 40);
  }
}

TEST_F(Transport, KeepAliveCloseAndIdleConnections) {
  {  // keep-alive: two requests, one after the other, on one connection
    RawSocket socket(port());
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(socket.send("GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n"));
      std::optional<RawAnswer> answer = read_answer(socket, 10s);
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->status, 200);
      EXPECT_EQ(answer->header("content-type"), "image/png");
      EXPECT_EQ(answer->header("connection"), "");
    }
  }
  for (const char* request : {"GET /favicon.ico HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
                              "GET /favicon.ico HTTP/1.0\r\n\r\n"}) {
    RawSocket socket(port());
    ASSERT_TRUE(socket.send(request));
    bool closed = false;
    std::string bytes = socket.read_all(10s, &closed);
    EXPECT_TRUE(closed) << request;
    std::optional<RawAnswer> answer = test::take_answer(bytes);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
  }
  {  // an idle keep-alive connection is closed after a few seconds
    RawSocket socket(port());
    ASSERT_TRUE(socket.send("GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(read_answer(socket, 10s));
    bool closed = false;
    const auto start = std::chrono::steady_clock::now();
    socket.read_all(kIdleKeepAlive + 5s, &closed);
    EXPECT_TRUE(closed);
    EXPECT_GE(std::chrono::steady_clock::now() - start, kIdleKeepAlive - 1s);
  }
}

TEST_F(Transport, SlowAndIdleClientsHoldNoHandler) {
  const auto start = std::chrono::steady_clock::now();
  // A client that sends its header block a byte every two seconds.
  std::optional<RawAnswer> slow_header_answer;
  std::chrono::steady_clock::duration slow_header_time{};
  std::thread slow_header([&] {
    RawSocket socket(port());
    const std::string head = "GET /api/ping HTTP/1.1\r\nHost: x\r\n" + with_session() + "\r\n";
    std::string bytes;
    for (char c : head) {
      if (!socket.send(std::string(1, c))) break;
      std::optional<std::string> part = socket.receive(2s);
      if (!part) break;
      bytes += *part;
      if (!part->empty()) break;
    }
    bytes += socket.read_all(5s);
    slow_header_time = std::chrono::steady_clock::now() - start;
    slow_header_answer = test::take_answer(bytes);
  });
  // A client whose body trickles in a byte every two seconds.
  std::optional<RawAnswer> slow_body_answer;
  std::chrono::steady_clock::duration slow_body_time{};
  std::thread slow_body([&] {
    RawSocket socket(port());
    socket.send("POST /api/config HTTP/1.1\r\nHost: x\r\n" + with_session() + "Content-Length: 100000\r\n\r\n{");
    std::string bytes;
    for (int i = 0; i < 100; ++i) {
      if (!socket.send(" ")) break;
      std::optional<std::string> part = socket.receive(2s);
      if (!part) break;
      bytes += *part;
      if (!part->empty()) break;
    }
    bytes += socket.read_all(5s);
    slow_body_time = std::chrono::steady_clock::now() - start;
    slow_body_answer = test::take_answer(bytes);
  });

  // A thousand idle clients: half said nothing yet, half began a request.
  std::vector<RawSocket> idle;
  for (int i = 0; i < 1000; ++i) {
    idle.emplace_back(port());
    ASSERT_TRUE(idle.back().connected()) << i;
    if (i % 2) idle.back().send("GET /api/ping HTT");
  }
  // Everyone else is still served, again and again while they wait.
  for (int round = 0; round < 5; ++round) {
    const auto asked = std::chrono::steady_clock::now();
    RawSocket socket(port());
    ASSERT_TRUE(socket.send("GET /api/ping HTTP/1.1\r\nHost: x\r\n" + with_session() + "\r\n"));
    std::optional<RawAnswer> answer = read_answer(socket, 2s);
    ASSERT_TRUE(answer) << "round " << round;
    EXPECT_EQ(answer->status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
    expect_small();
    std::this_thread::sleep_for(4s);
  }
  slow_header.join();
  slow_body.join();
  ASSERT_TRUE(slow_header_answer);
  expect_plain_page(*slow_header_answer, 408);
  EXPECT_LT(slow_header_time, kHeaderDeadline + 5s);
  ASSERT_TRUE(slow_body_answer);
  expect_plain_page(*slow_body_answer, 408);
  EXPECT_LT(slow_body_time, kHeaderDeadline + 5s);
  // The clients that began a request and stopped are answered 408 too, and
  // closed.
  size_t timed_out = 0;
  for (size_t i = 1; i < idle.size(); i += 2) {
    std::string bytes = idle[i].read_all(100ms);
    if (auto a = test::take_answer(bytes); a && a->status == 408) ++timed_out;
  }
  EXPECT_EQ(timed_out, idle.size() / 2);
  expect_small();
}

}  // namespace
}  // namespace kv
