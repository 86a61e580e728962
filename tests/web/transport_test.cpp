// The real binary over raw TCP, as a hostile or broken client would meet it:
// every limit answers its status with the plain page, reads no more than it
// must, and leaves the server's resident memory small and everyone else
// served.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fmt/format.h>
#include <signal.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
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
// Under AddressSanitizer this slack is added to every growth bound in expect_growth_below and to
// the release check after large bodies, so a 64 MiB growth bound becomes 64 + 512 = 576 MiB.
constexpr long kSanitizerSlackKib = 512 * 1024;
#else
// The bound expect_small checks after each case: the whole resident size of the server process
// must stay under 64 MiB.
constexpr long kMaxResidentKib = 64 * 1024;
// Without a sanitizer the growth bounds apply exactly as the tests write them.
constexpr long kSanitizerSlackKib = 0;
#endif
// Byte counts as size_t, so products such as 1024 * kMiB (one GiB) and 256 * kMiB are computed in
// size_t.
constexpr size_t kMiB = 1024 * 1024;
constexpr size_t kKiB = 1024;

// A small day's list as the front end saves it.
const char kSmallList[] =
    "{\"orders\":[{\"num\":1,\"orden_compra\":\"2000000001\",\"nombre\":\"Cliente\",\"user\":\"CLIENTE1\","
    "\"destino\":\"STOCK\",\"estado\":\"recibido bien\",\"obs\":\"\",\"productos\":[{\"codigo\":\"A1\","
    "\"nombre\":\"Auriculares\",\"cantidad\":1,\"sku\":\"S1\",\"codigo_proveedor\":\"MLA1\"}]}]}";

// Every TEST_F in the suite shares one server process, one logged-in cookie and that process's
// pid. The state is static, so one test's connections and memory use can affect the next test's
// measurements.
class Transport : public ::testing::Test {
 protected:
  // The descriptor limit is raised before the server starts, because later tests hold a thousand
  // or more sockets open at once. The cookie and pid are read only after the server exists.
  static void SetUpTestSuite() {
    test::raise_open_files(4096);
    server_ = new TestServer();
    cookie_ = server_->logged_in_client().cookie_header();
    pid_ = test::server_pid(*server_);
  }
  // server_ is a raw pointer owned by the suite; it is deleted here, once, after the last test.
  static void TearDownTestSuite() { delete server_; }

  static int port() { return server_->port(); }
  // Measures the server process by pid, not the test process, so the test's own large buffers
  // never count.
  static long resident() { return test::resident_kib(pid_); }
  // The lower bound also matters: a failed reading of 0 or less would otherwise pass the upper
  // bound unnoticed.
  static void expect_small() {
    const long kib = resident();
    EXPECT_GT(kib, 0);
    EXPECT_LT(kib, kMaxResidentKib) << "resident memory " << kib << " KiB";
  }
  // Returns a whole header line with its CRLF, so it can be spliced between any two fields of a
  // raw header block.
  static std::string with_session() { return "Cookie: " + cookie_ + "\r\n"; }

  // A logged-in operator's ping and a small save are each answered within a
  // second: whatever the test does meanwhile holds nothing they need.
  static void expect_operator_served() {
    // A fresh client on each call, given the suite's cookie, so it never reuses a connection the
    // test is holding.
    test::Client client = server_->client();
    client.set_cookie_header(cookie_);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.get("/api/ping").status, 200);
    // The one-second limit is multiplied by kSanitizerSlowdown, so instrumented builds get
    // proportionally more time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s * test::kSanitizerSlowdown) << "ping";
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.post("/api/save-csv", kSmallList, "application/json").status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s * test::kSanitizerSlowdown) << "save";
  }
  // Growth is measured from the sampler's start to its peak. The start must be positive, so a
  // failed first reading cannot make any growth look small.
  static void expect_growth_below(const test::PeakResident& peak, long kib) {
    EXPECT_GT(peak.start_kib(), 0);
    EXPECT_LT(peak.growth_kib(), kib + kSanitizerSlackKib)
        << "resident memory grew from " << peak.start_kib() << " to " << peak.peak_kib() << " KiB";
  }
  // The server's plain page for a status: HTML, never the JSON error answer.
  static void expect_plain_page(const RawAnswer& a, int status) {
    // Checks the status, the HTML content type, a title beginning "<title>NNN " for this status,
    // and exactly one Content-Length field, with no duplicates.
    EXPECT_EQ(a.status, status);
    EXPECT_EQ(a.header("content-type"), "text/html; charset=utf-8");
    EXPECT_NE(a.body.find("<title>" + std::to_string(status) + " "), std::string::npos) << a.body;
    EXPECT_EQ(a.count("content-length"), 1u);
  }

  // Sends `head`, then chunks of `body_piece` until `limit` bytes or until
  // the server stops reading; returns the bytes of body sent.
  static size_t stream_body(RawSocket& socket, const std::string& head, bool chunked, size_t limit,
                            std::atomic<bool>& answered) {
    // If the header block cannot be sent, no body bytes are counted.
    if (!socket.send(head)) return 0;
    // Every write carries a 1 MiB piece; a gigabyte takes 1024 such writes.
    const std::string piece(kMiB, 'x');
    // In chunked mode each piece is framed as one chunk. The chunk size is written in hex, and
    // 100000 hex is 1048576, exactly the piece size. No terminating zero chunk is ever sent.
    const std::string chunk = (chunked ? "100000\r\n" : "") + piece + (chunked ? "\r\n" : "");
    size_t sent = 0;
    while (sent < limit) {
      // While no answer has arrived, a blocked send may wait 5 s. Once the reader sets answered,
      // each send waits only 1 s, so the loop ends soon after the server stops reading.
      if (!socket.send(chunk, answered ? 1000ms : 5000ms)) break;
      // Counts only body bytes, without the chunk framing, so sent can be compared with the sizes
      // announced.
      sent += piece.size();
    }
    return sent;
  }

  static TestServer* server_;
  static std::string cookie_;
  static int pid_;
};
// All three statics start out empty or invalid and are filled in by SetUpTestSuite.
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
  // With no session, the chunked body has no size to judge, so it meets the session check (401).
  // The announced size, however, is judged first and gives 413.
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
    // Shared with the sender thread: set once the reader has an answer, so the sender's next write
    // gives up quickly.
    std::atomic<bool> answered = false;
    size_t sent = 0;
    // The body is sent on its own thread while this thread reads. The server may answer before the
    // body is out, and a single thread blocked in send would never see that answer.
    std::thread sender([&] { sent = stream_body(socket, c.head, c.chunked, kGiB, answered); });
    std::optional<RawAnswer> answer = read_answer(socket, 20s);
    answered = true;
    // Joined before sent is read, since the sender thread writes it.
    sender.join();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    // Each expected status brings its own check: the plain page for 413, the JSON session error
    // for 401, and the login redirect for 302.
    if (c.status == 413) expect_plain_page(*answer, 413);
    if (c.status == 401) {
      EXPECT_EQ(answer->body, "{\"error\":\"Sesion vencida. Inicia sesion nuevamente.\"}\n");
    }
    if (c.status == 302) {
      EXPECT_EQ(answer->header("location"), "/login");
    }
    // The server leaves the rest of the body unread, so it must close the connection rather than
    // try to parse the leftover bytes as a new request.
    EXPECT_EQ(answer->header("connection"), "close");
    // The server stopped reading: far less than the gigabyte went out.
    EXPECT_LT(sent, 256 * kMiB);
    expect_small();
  }
  // After every case, a logged-in ping still answers 200, so the server survived all five.
  EXPECT_EQ(server_->logged_in_client().get("/api/ping").status, 200);
}

// A gzip stream of `mib` MiB of zeros: one member for one MiB, repeated (a
// gzip file may hold many members, and inflates to all of them).
std::string gzip_of_zeros(size_t mib) {
  // Zero-initialising the stream leaves zalloc, zfree and opaque null, which zlib takes as its
  // default allocator.
  z_stream z{};
  // A windowBits value of 15 + 16 asks zlib for a gzip wrapper instead of a raw zlib stream;
  // memLevel 9 is the largest.
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  std::string zeros(kMiB, '\0');
  // The output buffer is 64 KiB, far more than one compressed MiB of zeros needs.
  std::string member(64 * 1024, '\0');  // 1 MiB of zeros deflates to about 1 KiB
  z.next_in = reinterpret_cast<Bytef*>(zeros.data());
  z.avail_in = static_cast<uInt>(zeros.size());
  z.next_out = reinterpret_cast<Bytef*>(member.data());
  z.avail_out = static_cast<uInt>(member.size());
  // The whole input and Z_FINISH in one call, so the member is written complete, with its gzip
  // trailer.
  deflate(&z, Z_FINISH);
  // Keeps only the bytes written; min stops the resize from growing the buffer past its 64 KiB.
  member.resize(std::min<size_t>(z.total_out, member.size()));
  deflateEnd(&z);
  std::string out;
  // One member per MiB asked: gzip_of_zeros(1024) is 1024 copies of the same member, which inflate
  // to 1 GiB of zeros.
  for (size_t i = 0; i < mib; ++i) out += member;
  return out;
}

TEST_F(Transport, EncodedBodiesAreRefusedNeverInflated) {
  const std::string bomb = gzip_of_zeros(1024);  // about 1 MiB that inflates to 1 GiB
  // The compressed body must stay under 2 MiB, so sending it costs the test little.
  ASSERT_LT(bomb.size(), 2 * kMiB);
  // Also tested: an upper-case coding, and a list that ends in identity; neither may get the body
  // through.
  for (const char* encoding : {"gzip", "deflate", "br", "GZIP, identity"}) {
    SCOPED_TRACE(encoding);
    RawSocket socket(port());
    ASSERT_TRUE(socket.send("POST /api/config HTTP/1.1\r\nHost: x\r\n" + with_session() +
                            "Content-Type: application/json\r\nContent-Encoding: " + encoding +
                            "\r\nContent-Length: " + std::to_string(bomb.size()) + "\r\n\r\n"));
    // The result is not asserted: a server that refuses from the header block and closes may make
    // this send fail, and the test still looks only at the answer.
    socket.send(bomb);
    std::optional<RawAnswer> answer = read_answer(socket, 10s);
    ASSERT_TRUE(answer);
    expect_plain_page(*answer, 415);
    expect_small();
  }
  // identity is no encoding at all.
  RawSocket socket(port());
  // Sent with no Content-Type field; an identity coding alone must not block the update, which
  // answers 200.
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
  // 200 fields, far more than the server accepts; answered 431.
  for (int i = 0; i < 200; ++i) many_fields += "X-Field-" + std::to_string(i) + ": v\r\n";
  std::string hundred_fields;
  // 96 fields, plus Host and Cookie, make 98 header fields in all, which are accepted.
  for (int i = 0; i < 96; ++i) hundred_fields += "X-Field-" + std::to_string(i) + ": v\r\n";
  struct Case {
    const char* name;
    std::string head;   // sent first
    size_t flood;       // then this many bytes of 4 KB header fields
    int status;
  };
  // The 10 KiB target exceeds the target limit (414). The 100 KiB target already exceeds the
  // header-block limit, which gives 431 instead.
  const std::vector<Case> cases = {
      {"200 small fields", "GET /api/ping HTTP/1.1\r\nHost: x\r\n" + with_session() + many_fields + "\r\n", 0, 431},
      {"100 fields pass", "GET /api/ping HTTP/1.1\r\nHost: x\r\n" + with_session() + hundred_fields + "\r\n", 0,
       200},
      {"a flood of 4 KB fields", "GET /api/ping HTTP/1.1\r\nHost: x\r\n", 800 * kMiB, 431},
      {"a 10 KiB target", "GET /static/" + std::string(10 * 1024, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 0, 414},
      {"a 100 KiB target", "GET /static/" + std::string(100 * 1024, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 0,
       431},
  };
  // Each flood field is 9 + 4000 + 2 = 4011 bytes, so the 800 MiB case would take about 209,000
  // fields if the server never stopped reading.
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
    // Only the accepted case skips the plain-page check; every refusal must carry the HTML page.
    if (c.status == 200) {
      EXPECT_EQ(answer->status, 200);
    } else {
      expect_plain_page(*answer, c.status);
    }
    // The server must stop reading early, well before the 800 MiB offered.
    EXPECT_LT(sent, 256 * kMiB);
    expect_small();
  }
}

TEST_F(Transport, JsonObjectsBeyondTheKeyCapAreRefusedBeforeTheyAreBuilt) {
  // Builds an object with exactly `keys` keys: header_text plus keys - 1 numbered ones. For
  // example, object_of(3) is {"header_text": "claves","k0":0,"k1":1}. keys must be at least 1,
  // since keys - 1 is unsigned.
  auto object_of = [](size_t keys) {
    std::string body = "{\"header_text\": \"claves\"";
    for (size_t i = 0; i < keys - 1; ++i) body += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
    return body + "}";
  };
  struct Case {
    const char* name;
    std::string route;
    std::string body;
    int status;
  };
  // The merge route reads its body as a generic JSON value, with room for a
  // body of 10,000 keys; the list routes read theirs with the same caps.
  const std::string merge = "/api/duplicate-csvs/resolve";
  // kMaxBodyKeys keys pass and one more is refused. Nesting does not avoid the cap: an inner
  // object over it is refused too. 513 nested arrays are refused for their depth.
  const std::vector<Case> cases = {
      {"10,000 keys", merge, object_of(kMaxBodyKeys), 200},
      {"10,001 keys", merge, object_of(kMaxBodyKeys + 1), 400},
      {"80,000 keys", "/api/download-csv", object_of(80000), 400},
      // Larger than the route reads at all: refused before it is read.
      {"80,000 keys on a form route", merge, object_of(80000), 413},
      {"an inner object of 10,001 keys", merge, "{\"otra\": [" + object_of(kMaxBodyKeys + 1) + "]}", 400},
      {"513 levels", merge, std::string(513, '[') + std::string(513, ']'), 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawSocket socket(port());
    ASSERT_TRUE(socket.send("POST " + c.route + " HTTP/1.1\r\nHost: x\r\n" + with_session() +
                            "Content-Type: application/json\r\nContent-Length: " + std::to_string(c.body.size()) +
                            "\r\n\r\n" + c.body));
    std::optional<RawAnswer> answer = read_answer(socket, 20s);
    ASSERT_TRUE(answer);
    // Refusals must come as the plain page; the accepted body is checked only by its status.
    if (c.status == 400 || c.status == 413) {
      expect_plain_page(*answer, c.status);
    } else {
      EXPECT_EQ(answer->status, c.status);
    }
    expect_small();
  }
}

TEST_F(Transport, PipelinedRequestsAreAnsweredInOrder) {
  RawSocket socket(port());
  // Three requests in one write. The first carries the session; the third has none and asks to
  // close, so it gets 401 and ends the connection.
  ASSERT_TRUE(socket.send("GET /api/ping HTTP/1.1\r\nHost: x\r\n" + with_session() +
                          "\r\nGET /static/css/style.css HTTP/1.1\r\nHost: x\r\n\r\n"
                          "GET /api/missing HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  bool closed = false;
  // Reads until the server closes or 10 s pass; closed reports which happened.
  std::string bytes = socket.read_all(10s, &closed);
  EXPECT_TRUE(closed) << "Connection: close ends the connection";
  // take_answer takes one answer from the front of bytes and removes it, so three calls parse the
  // three answers in the order they were written.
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
  // Nothing may follow the third answer: no extra or repeated answer.
  EXPECT_TRUE(bytes.empty());
  expect_small();
}

TEST_F(Transport, HeadAnswersOneLengthAndNoBody) {
  struct Case {
    std::string target;
    bool session;
    int status;
  };
  // The cases cover a page redirect (302), an unknown API path with and without a session (404 and
  // 401), a method not allowed (405), and a static file found (200) and missing (404).
  const std::vector<Case> cases = {
      {"/nothing", false, 302},      {"/api/missing", true, 404}, {"/api/save-csv", true, 405},
      {"/api/missing", false, 401},  {"/static/css/style.css", false, 200}, {"/static/nada.css", false, 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string cookie = c.session ? with_session() : "";
    // A GET on its own connection first, to learn the status and the exact body length the HEAD
    // must announce.
    RawSocket get(port());
    ASSERT_TRUE(get.send("GET " + c.target + " HTTP/1.1\r\nHost: x\r\n" + cookie + "\r\n"));
    std::optional<RawAnswer> full = read_answer(get, 10s);
    ASSERT_TRUE(full);
    // HEAD, then a GET on the same connection: the GET's status line must
    // follow the HEAD's header block directly.
    RawSocket head(port());
    // The HEAD is followed on the same connection by a GET that asks to close, so all of both
    // answers can be read until the close.
    ASSERT_TRUE(head.send("HEAD " + c.target + " HTTP/1.1\r\nHost: x\r\n" + cookie +
                          "\r\nGET /favicon.ico HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    bool closed = false;
    std::string bytes = head.read_all(10s, &closed);
    // head=true parses a header block with no body, whatever Content-Length says, so any body
    // bytes stay in bytes.
    std::optional<RawAnswer> answer = test::take_answer(bytes, /*head=*/true);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(full->status, c.status);
    EXPECT_EQ(answer->count("content-length"), 1u);
    // HEAD announces the length the GET's body actually has, for example the stylesheet's size,
    // not 0.
    EXPECT_EQ(answer->header("content-length"), std::to_string(full->body.size()));
    // If the HEAD answer had carried a body, bytes would begin with that body, not with the next
    // status line.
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
      // Keep-alive answers carry no Connection field at all, not even "keep-alive".
      EXPECT_EQ(answer->header("connection"), "");
    }
  }
  // A connection is closed after its answer in two ways: Connection: close in HTTP/1.1, or
  // HTTP/1.0 with no keep-alive.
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
    // Waits up to five seconds past the idle limit for the server to close the connection.
    socket.read_all(kIdleKeepAlive + 5s, &closed);
    EXPECT_TRUE(closed);
    // The lower bound, with a second of leeway, checks that the close did not come too early.
    EXPECT_GE(std::chrono::steady_clock::now() - start, kIdleKeepAlive - 1s);
  }
}

TEST_F(Transport, SlowAndIdleClientsHoldNoHandler) {
  // One start time for both slow threads, so their durations count from the same moment.
  const auto start = std::chrono::steady_clock::now();
  // A client that sends its header block a byte every two seconds.
  std::optional<RawAnswer> slow_header_answer;
  std::chrono::steady_clock::duration slow_header_time{};
  std::thread slow_header([&] {
    RawSocket socket(port());
    const std::string head = "GET /api/ping HTTP/1.1\r\nHost: x\r\n" + with_session() + "\r\n";
    std::string bytes;
    // One byte per round. A round ends after 2 s with nothing received; a non-empty part means the
    // answer has begun, and a missing part means the wait failed. Either stops the trickle.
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
    // Announces 60000 bytes but sends "{" and then at most 100 spaces, each after a wait of up to
    // 2 s, so the body can never finish.
    socket.send("POST /api/config HTTP/1.1\r\nHost: x\r\n" + with_session() + "Content-Length: 60000\r\n\r\n{");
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

  // A HEAD whose header block never ends: its 408 has no body either.
  std::string slow_head_bytes;
  bool slow_head_closed = false;
  // The header block is never ended by its empty line, so only the header deadline can end this
  // request.
  std::thread slow_head([&] {
    RawSocket socket(port());
    if (!socket.send("HEAD /static/css/style.css HTTP/1.1\r\nHost: x\r\n")) return;
    slow_head_bytes = socket.read_all(kHeaderDeadline + 5s, &slow_head_closed);
  });

  // A thousand idle clients: half said nothing yet, half began a request.
  std::vector<RawSocket> idle;
  for (int i = 0; i < 1000; ++i) {
    idle.emplace_back(port(), test::crowd_address(i));
    ASSERT_TRUE(idle.back().connected()) << i;
    // Odd-numbered clients send part of a request line; even-numbered ones send nothing.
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
  // Joined before their results are read, since each thread writes its own answer and time.
  slow_header.join();
  slow_body.join();
  slow_head.join();
  EXPECT_TRUE(slow_head_closed);
  std::optional<RawAnswer> head_answer = test::take_answer(slow_head_bytes, /*head=*/true);
  ASSERT_TRUE(head_answer);
  EXPECT_EQ(head_answer->status, 408);
  // A 408 to a HEAD still announces its page's length, but take_answer must leave no body bytes
  // behind.
  EXPECT_NE(head_answer->header("content-length"), "0");
  EXPECT_EQ(slow_head_bytes, "") << "a body after the HEAD's 408";
  ASSERT_TRUE(slow_header_answer);
  expect_plain_page(*slow_header_answer, 408);
  // Measured from the shared start, the 408 must come within five seconds of the header deadline.
  EXPECT_LT(slow_header_time, kHeaderDeadline + 5s);
  ASSERT_TRUE(slow_body_answer);
  expect_plain_page(*slow_body_answer, 408);
  // The body keeps no rate from its first byte: it is refused once the
  // start is over, long before the header deadline.
  EXPECT_LT(slow_body_time, kBodyStartGrace + 5s);
  // The clients that began a request and stopped are answered 408 too, and
  // closed.
  size_t timed_out = 0;
  // Only the odd-numbered clients began a request, so only they are expected to be timed out with
  // a 408.
  for (size_t i = 1; i < idle.size(); i += 2) {
    std::string bytes = idle[i].read_all(100ms);
    if (auto a = test::take_answer(bytes); a && a->status == 408) ++timed_out;
  }
  // Exactly half of the thousand, 500, must each have received a 408.
  EXPECT_EQ(timed_out, idle.size() / 2);
  expect_small();
}


// ---------------------------------------------------------------- open routes

// Clients that each send a request and its body (in 64 KiB writes, or
// chunks), keep sending until their answer comes or the body is out, and keep
// their connection open until the test is done with them.
struct Crowd {
  // Each client is written by its own sender thread and read by its reader thread; statuses and
  // the tests read it only after join.
  struct Client {
    RawSocket socket;
    std::optional<RawAnswer> answer;
    size_t sent = 0;
  };

  // All sockets are connected before any thread starts, so the whole crowd is present before the
  // first byte is sent.
  Crowd(int port, size_t clients, const std::string& head, size_t body_bytes, bool chunked,
        const std::string& piece = std::string(64 * 1024, 'a')) {
    // Each Client lives in its own heap block owned by members, so the raw pointer each thread
    // holds stays valid.
    for (size_t i = 0; i < clients; ++i) members.push_back(std::make_unique<Client>(Client{RawSocket(port), {}, 0}));
    for (auto& member : members) {
      // The request's texts are copied: the caller's may be temporaries.
      threads.emplace_back([head, piece, body_bytes, chunked, client = member.get()] {
        std::atomic<bool> answered = false;
        // A reader per client runs beside the sender and marks answered, so the sender stops as
        // soon as an answer arrives. HEAD answers are parsed without a body.
        std::thread reader([&] {
          client->answer = read_answer(client->socket, 30s, head.starts_with("HEAD "));
          answered = true;
        });
        if (client->socket.send(head)) {
          // The chunk size is written in hex from the piece's length. No final zero chunk is sent,
          // so a chunked body never ends on its own.
          const std::string chunk =
              chunked ? fmt::format("{:x}\r\n", piece.size()) + piece + "\r\n" : piece;
          while (client->sent < body_bytes && !answered) {
            // The last write may be shorter than a piece. For example, 10 bytes with a 64 KiB
            // piece sends only 10 bytes in plain mode.
            const size_t n = std::min(piece.size(), body_bytes - client->sent);
            // In chunked mode the whole chunk goes out even for a shorter last share, while sent
            // still grows by n only.
            const std::string_view out = chunked || n == piece.size() ? std::string_view(chunk)
                                                                        : std::string_view(piece).substr(0, n);
            if (!client->socket.send(out, 1000ms)) break;
            client->sent += n;
          }
        }
        // The reader is joined before the client's thread ends; otherwise its destructor would
        // terminate the program.
        reader.join();
      });
    }
  }
  // Waits until every client has its answer (or gave up).
  void join() {
    for (std::thread& t : threads) t.join();
    threads.clear();
  }
  // Joins in the destructor, so no thread is still joinable when destroyed and none outlives the
  // members it points into.
  ~Crowd() { join(); }

  std::map<int, size_t> statuses() const {
    std::map<int, size_t> out;
    // A client with no answer is counted under status 0.
    for (const auto& member : members) ++out[member->answer ? member->answer->status : 0];
    return out;
  }

  std::vector<std::unique_ptr<Client>> members;
  std::vector<std::thread> threads;
};

// A length of 0 gives a chunked header instead of a Content-Length.
std::string login_head(size_t length) {
  return "POST /login HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n" +
         (length ? "Content-Length: " + std::to_string(length) : std::string("Transfer-Encoding: chunked")) +
         "\r\n\r\n";
}

TEST_F(Transport, OpenRoutesReadOnlyWhatTheyNeed) {
  // A form of empty fields: what costs the most once split into fields.
  const std::string empty_fields = [] {
    std::string s;
    while (s.size() < 64 * kKiB) s += "a&";
    return s;
  }();
  struct Case {
    const char* name;
    size_t clients;
    std::string head;
    size_t body;
    bool chunked;
  };
  // 32 clients with 4 MiB each would be 128 MiB if the bodies were read in full, twice the 64 MiB
  // growth allowed.
  const std::vector<Case> cases = {
      {"32 login forms of 4 MiB", 32, login_head(4 * kMiB), 4 * kMiB, false},
      {"32 chunked login forms of 4 MiB", 32, login_head(0), 4 * kMiB, true},
      {"32 static files with 4 MiB bodies", 32,
       "GET /static/css/style.css HTTP/1.1\r\nHost: x\r\nContent-Length: 4194304\r\n\r\n", 4 * kMiB, false},
      {"32 static files with chunked bodies", 32,
       "GET /static/css/style.css HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", 4 * kMiB, true},
      {"the icon with a body", 4, "GET /favicon.ico HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n", 10, false},
      {"one login form of 19 MiB", 1, login_head(19 * kMiB), 19 * kMiB, false},
      {"one chunked login form of 19 MiB", 1, login_head(0), 19 * kMiB, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Samples the server's resident size from here until stop, keeping the start and the peak.
    test::PeakResident peak(pid_);
    Crowd crowd(port(), c.clients, c.head, c.body, c.chunked, empty_fields);
    // All answers are in, but the sockets stay open until crowd is destroyed at the end of the
    // iteration.
    crowd.join();
    // The clients still hold their connections.
    expect_operator_served();
    peak.stop();
    EXPECT_EQ(crowd.statuses(), (std::map<int, size_t>{{413, c.clients}}));
    for (const auto& member : crowd.members) {
      ASSERT_TRUE(member->answer);
      expect_plain_page(*member->answer, 413);
      EXPECT_EQ(member->answer->header("connection"), "close");
    }
    // Growth is held under 64 MiB for each case, whatever the number of clients or the body size.
    expect_growth_below(peak, 64 * 1024);
  }
  // A login form within its limit still logs in.
  EXPECT_TRUE(server_->client().login());
}

TEST_F(Transport, BodiesKeepARateFromTheirFirstByte) {
  struct Case {
    const char* name;
    std::string head;
    size_t announced;
  };
  // Everything but the last byte, at once, and then nothing.
  const std::vector<Case> cases = {
      {"a login form without a session", login_head(kLoginBodyBytes), kLoginBodyBytes},
      {"a settings form with a session",
       "POST /api/config HTTP/1.1\r\nHost: x\r\n" + with_session() + "Content-Length: 60000\r\n\r\n", 60000},
      {"a list with a session",
       "POST /api/save-csv HTTP/1.1\r\nHost: x\r\n" + with_session() + "Content-Length: 262144\r\n\r\n", 262144},
  };
  std::vector<std::thread> threads;
  std::vector<std::optional<RawAnswer>> answers(cases.size());
  std::vector<std::chrono::steady_clock::duration> took(cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    threads.emplace_back([&, i] {
      const auto start = std::chrono::steady_clock::now();
      RawSocket socket(port());
      // Sends all but the last byte of the announced body in one write, then nothing, so the body
      // can only end by timing out.
      if (!socket.send(cases[i].head + std::string(cases[i].announced - 1, ' '))) return;
      // The wait allows 10 s past the whole-request deadline, so the test measures when the server
      // gives up, not when it does.
      answers[i] = read_answer(socket, kRequestDeadline + 10s);
      took[i] = std::chrono::steady_clock::now() - start;
    });
  }
  // The three run at once, so the whole test takes about as long as the slowest case.
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    ASSERT_TRUE(answers[i]);
    expect_plain_page(*answers[i], 408);
    // The start and the time its size needs at the least rate, not minutes.
    EXPECT_LT(took[i], kBodyStartGrace + 2s + std::chrono::seconds(cases[i].announced / kMinBodyBytesPerSecond));
  }
}

TEST_F(Transport, ChunkExtensionsAndTrailersCountAgainstTheLimits) {
  const size_t k256MiB = 256 * kMiB;
  // 60 KiB of extension or trailer text per write, with no line end, so the line never finishes.
  const std::string extension_run = std::string(60 * kKiB, 'e');
  struct Case {
    const char* name;
    std::string head;  // header block and the start of the body
    std::string piece; // then this again and again
    int status;
  };
  const std::string chunked_save =
      "POST /api/save-csv HTTP/1.1\r\nHost: x\r\n" + with_session() + "Transfer-Encoding: chunked\r\n\r\n";
  // Chunk framing counts against the limits: endless extensions give 413, and so do 4000-byte
  // extensions on one-byte chunks. An endless trailer field is a header problem and gives 431.
  const std::vector<Case> cases = {
      {"one endless extension on a login form", login_head(0) + "1;x=", extension_run, 413},
      {"an endless extension on a list", chunked_save + "1;x=", extension_run, 413},
      {"long extensions on many small chunks", chunked_save, "1;x=" + std::string(4000, 'e') + "\r\n \r\n", 413},
      {"an endless trailer", chunked_save + "0\r\nX-Trailer: ", extension_run, 431},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::PeakResident peak(pid_);
    RawSocket socket(port());
    std::atomic<bool> answered = false;
    size_t sent = 0;
    std::thread sender([&] {
      if (!socket.send(c.head)) return;
      while (sent < k256MiB && socket.send(c.piece, answered ? 1000ms : 5000ms)) sent += c.piece.size();
    });
    std::optional<RawAnswer> answer = read_answer(socket, 20s);
    answered = true;
    sender.join();
    expect_operator_served();
    peak.stop();
    ASSERT_TRUE(answer);
    expect_plain_page(*answer, c.status);
    EXPECT_LT(sent, k256MiB / 4);
    expect_growth_below(peak, 64 * 1024);
  }
  // Short extensions and a short trailer are read like any chunked body.
  RawSocket socket(port());
  const std::string body = "{\"header_text\": \"con extensiones\"}";
  // A short extension on the data chunk, another on the zero chunk, and one short trailer field;
  // the update answers 200.
  ASSERT_TRUE(socket.send("POST /api/config HTTP/1.1\r\nHost: x\r\n" + with_session() +
                          "Transfer-Encoding: chunked\r\n\r\n" + fmt::format("{:x};nombre=valor\r\n", body.size()) +
                          body + "\r\n0;fin\r\nX-Trailer: 1\r\n\r\n"));
  std::optional<RawAnswer> answer = read_answer(socket, 10s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
}

TEST_F(Transport, ThousandsOfUnfinishedHeaderBlocks) {
  const size_t wanted = 3000;
  // Skips, and does not fail, when the descriptor limit cannot reach 3000 sockets plus a margin of
  // 64.
  if (test::raise_open_files(wanted + 256) < wanted + 64) GTEST_SKIP() << "too few descriptors for this test";
  test::PeakResident peak(pid_);
  // About 60 KiB of a header block that never ends. 3000 of them would be about 176 MiB if all
  // were held, above the 128 MiB growth bound.
  const std::string block = "GET /api/ping HTTP/1.1\r\nHost: x\r\nX-Relleno: " + std::string(60 * kKiB, 'r');
  std::vector<RawSocket> clients;
  clients.reserve(wanted);
  for (size_t i = 0; i < wanted; ++i) {
    clients.emplace_back(port(), test::crowd_address(i));
    ASSERT_TRUE(clients.back().connected()) << i;
    // Each send may wait at most 100 ms, and its result is ignored, so a refused client does not
    // stop the loop.
    clients.back().send(block, 100ms);
  }
  expect_operator_served();
  std::this_thread::sleep_for(500ms);
  expect_operator_served();
  peak.stop();
  // Those beyond the budget's share for header blocks were turned away.
  size_t refused = 0;
  for (RawSocket& client : clients) {
    // A 1 ms read collects only answers that have already arrived; a client still waiting gives no
    // answer.
    std::string bytes = client.read_all(1ms);
    if (auto a = test::take_answer(bytes); a && a->status == 503) ++refused;
  }
  EXPECT_GT(refused, 0u);
  expect_growth_below(peak, 128 * 1024);
  // The server must log, on standard error, that request memory ran out.
  EXPECT_NE(server_->stderr_text().find("Memoria para peticiones agotada"), std::string::npos);
  // Closing all 3000 sockets here frees the server's connections before the next test.
  clients.clear();
}

// A valid list of `bytes` bytes (about) as the front end sends it.
std::string list_of_bytes(size_t bytes) {
  std::string body = "{\"orders\":[";
  // Records are appended while at least 400 bytes of room remain below the target size.
  for (int i = 1; body.size() + 400 < bytes; ++i) {
    body += fmt::format(
        "{{\"num\":{0},\"orden_compra\":\"{1}\",\"nombre\":\"Cliente Número {0}\",\"user\":\"USUARIO{0}\","
        "\"destino\":\"STOCK\",\"estado\":\"recibido bien\",\"obs\":\"\",\"productos\":[{{\"codigo\":\"SKU-{0}\","
        "\"nombre\":\"Auriculares inalámbricos, modelo Pro\",\"cantidad\":1,\"sku\":\"S{0}\","
        "\"codigo_proveedor\":\"MLA{1}\"}}]}},",
        i, 2000000000LL + i);
  }
  // The comma after the last record becomes the bracket that closes the array.
  body.back() = ']';
  return body + "}";
}

TEST_F(Transport, LargeBodiesOfASessionStayWithinTheBudget) {
  // Built 1024 bytes under the list cap, and asserted to fit within it.
  const std::string list = list_of_bytes(kListBodyBytes - 1024);
  ASSERT_LE(list.size(), kListBodyBytes);
  const auto head = [&](const std::string& route, size_t length) {
    return "POST " + route + " HTTP/1.1\r\nHost: x\r\n" + with_session() +
           "Content-Type: application/json\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  };
  test::PeakResident peak(pid_);
  std::vector<std::thread> threads;
  // Eight uploads of a near-cap list at once: odd-numbered ones go to /api/download-csv,
  // even-numbered ones to /api/report-text.
  std::vector<std::optional<RawAnswer>> answers(8);
  for (size_t i = 0; i < answers.size(); ++i) {
    threads.emplace_back([&, i] {
      RawSocket socket(port());
      if (!socket.send(head(i % 2 ? "/api/download-csv" : "/api/report-text", list.size()) + list, 10s)) return;
      answers[i] = read_answer(socket, 60s);
    });
  }
  // Four bodies of 19 MiB: refused before they are read.
  Crowd large(port(), 4, head("/api/download-csv", 19 * kMiB), 19 * kMiB, false);
  expect_operator_served();
  for (std::thread& t : threads) t.join();
  large.join();
  peak.stop();
  EXPECT_EQ(large.statuses(), (std::map<int, size_t>{{413, 4}}));
  size_t served = 0;
  for (const auto& answer : answers) {
    ASSERT_TRUE(answer);
    // Beyond the budget a body is turned away, never read into memory.
    EXPECT_TRUE(answer->status == 200 || answer->status == 503) << answer->status;
    if (answer->status == 200) ++served;
  }
  // At least two of the eight must fit in the budget and be served.
  EXPECT_GE(served, 2u);
  expect_growth_below(peak, 256 * 1024);
  // What they held goes back to the system, not only to the allocator.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Polls for up to 10 s until resident memory is back within 32 MiB of its starting size, plus
  // any sanitizer slack.
  while (resident() > peak.start_kib() + 32 * 1024 + kSanitizerSlackKib && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_LT(resident(), peak.start_kib() + 32 * 1024 + kSanitizerSlackKib)
      << "from " << peak.start_kib() << " KiB at the start, " << peak.peak_kib() << " KiB at the peak";
}

TEST_F(Transport, SpentBudgetAnswers503AndSaysSo) {
  // Clients that announce the largest list and send nothing yet: each holds
  // what its body will need, until the budget has no room for the next.
  const std::string head = "POST /api/download-csv HTTP/1.1\r\nHost: x\r\n" + with_session() +
                           "Content-Length: " + std::to_string(kListBodyBytes) + "\r\n\r\n";
  // Integer division: with a budget 4.5 times the list cap, fit would be 4.
  const size_t fit = kRequestMemoryBudget / kListBodyBytes;
  std::vector<RawSocket> holders;
  // Four more than fit, so exactly four should find the budget spent.
  for (size_t i = 0; i < fit + 4; ++i) {
    holders.emplace_back(port());
    ASSERT_TRUE(holders.back().send(head));
  }
  // A body that fits in what is left is still read.
  expect_operator_served();
  size_t refused = 0;
  for (RawSocket& holder : holders) {
    // The holders that fit are waiting for their bodies and give no answer in 300 ms; only refused
    // holders have a 503 ready.
    if (auto a = read_answer(holder, 300ms); a && a->status == 503) {
      expect_plain_page(*a, 503);
      ++refused;
    }
  }
  // Exactly the extra holders are refused: holders.size() - fit, which is 4.
  EXPECT_EQ(refused, holders.size() - fit);
  EXPECT_NE(server_->stderr_text().find("Memoria para peticiones agotada"), std::string::npos);
}

TEST_F(Transport, TransferEncodingMustEndInChunked) {
  const std::string next = "GET /api/ping HTTP/1.1\r\nHost: x\r\n" + with_session() + "\r\n";
  struct Case {
    const char* name;
    std::string fields;
    const char* version;
    int status;
  };
  const std::vector<Case> cases = {
      {"xchunked", "Transfer-Encoding: xchunked\r\n", "HTTP/1.1", 400},
      {"chunked, identity", "Transfer-Encoding: chunked, identity\r\n", "HTTP/1.1", 400},
      {"identity", "Transfer-Encoding: identity\r\n", "HTTP/1.1", 400},
      {"gzip, chunked", "Transfer-Encoding: gzip, chunked\r\n", "HTTP/1.1", 400},
      {"chunked, then identity", "Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n", "HTTP/1.1", 400},
      {"an empty coding", "Transfer-Encoding: \r\n", "HTTP/1.1", 400},
      {"chunked in HTTP/1.0", "Transfer-Encoding: chunked\r\n", "HTTP/1.0", 400},
      {"Chunked", "Transfer-Encoding: Chunked\r\n", "HTTP/1.1", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The body holds a whole request: read as "no body", it would run next.
    const std::string body = c.status == 200 ? "2\r\n{}\r\n0\r\n\r\n" : next;
    RawSocket socket(port());
    ASSERT_TRUE(socket.send(std::string("POST /api/config ") + c.version + "\r\nHost: x\r\n" + with_session() +
                            c.fields + "\r\n" + body));
    bool closed = false;
    // The accepted connection stays open, so read_all can only end by timing out; a short wait
    // keeps that case brief.
    std::string bytes = socket.read_all(c.status == 200 ? 1500ms : 10s, &closed);
    std::optional<RawAnswer> answer = test::take_answer(bytes);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    if (c.status == 400) {
      expect_plain_page(*answer, 400);
      EXPECT_EQ(answer->header("connection"), "close");
      EXPECT_TRUE(closed);
      // Anything after the 400 would mean the body was parsed as a second request.
      EXPECT_EQ(bytes, "") << "the body ran as a request";
    }
  }
}

TEST_F(Transport, EveryHeadAnswerHasNoBody) {
  std::string many_fields;
  for (int i = 0; i < 200; ++i) many_fields += "X-Field-" + std::to_string(i) + ": v\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  // Every refusal here comes from the request line, the header block or a body on a HEAD, before
  // any route runs.
  const std::vector<Case> cases = {
      {"a long target", "HEAD /static/" + std::string(10 * kKiB, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
      {"a target beyond the header limit",
       "HEAD /static/" + std::string(100 * kKiB, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 431},
      {"too many fields", "HEAD /favicon.ico HTTP/1.1\r\nHost: x\r\n" + many_fields + "\r\n", 431},
      {"an encoded body", "HEAD /favicon.ico HTTP/1.1\r\nHost: x\r\nContent-Encoding: gzip\r\n\r\n", 415},
      {"a broken field", "HEAD /favicon.ico HTTP/1.1\r\nHost: x\r\nNo colon here\r\n\r\n", 400},
      {"a broken request line", "HEAD /favicon.ico HTTP/9\r\nHost: x\r\n\r\n", 400},
      {"no host", "HEAD /favicon.ico HTTP/1.1\r\n\r\n", 400},
      {"a transfer coding", "HEAD /favicon.ico HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\n\r\n", 400},
      {"a body", "HEAD /favicon.ico HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n0123456789", 413},
      // The parser takes no empty line before the request line.
      {"leading empty lines", "\r\nHEAD /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawSocket socket(port());
    ASSERT_TRUE(socket.send(c.request));
    bool closed = false;
    std::string bytes = socket.read_all(10s, &closed);
    // Every refusal ends the connection, so read_all returns at the close.
    EXPECT_TRUE(closed);
    std::optional<RawAnswer> answer = test::take_answer(bytes, /*head=*/true);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->header("content-type"), "text/html; charset=utf-8");
    // The page's length is announced even though the page itself is not sent.
    EXPECT_NE(answer->header("content-length"), "0");
    EXPECT_EQ(bytes, "") << "the page came after the HEAD's answer";
  }
}

TEST_F(Transport, Http11RequestsNameTheirHost) {
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  // HTTP/1.1 needs exactly one Host, and an empty one is accepted. HTTP/1.0 may omit Host but
  // still may not repeat it.
  const std::vector<Case> cases = {
      {"HTTP/1.1 without Host", "GET /favicon.ico HTTP/1.1\r\n\r\n", 400},
      {"HTTP/1.1 with two", "GET /favicon.ico HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"HTTP/1.1 with an empty one", "GET /favicon.ico HTTP/1.1\r\nHost:\r\n\r\n", 200},
      // HTTP/1.0 had no Host field: its clients are still answered.
      {"HTTP/1.0 without Host", "GET /favicon.ico HTTP/1.0\r\n\r\n", 200},
      {"HTTP/1.0 with two", "GET /favicon.ico HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawSocket socket(port());
    ASSERT_TRUE(socket.send(c.request));
    std::optional<RawAnswer> answer = read_answer(socket, 10s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    if (c.status == 400) {
      expect_plain_page(*answer, 400);
      EXPECT_EQ(answer->header("connection"), "close");
    }
  }
}

// ---------------------------------------------------------------- stopping

int signalled_pid(const TestServer& server) {
  // The pid must be positive. kill with 0 or a negative pid addresses a process group or every
  // permitted process, not the server.
  const int pid = test::server_pid(server);
  EXPECT_GT(pid, 0);
  return pid;
}

TEST(TransportStop, SignalsLetRequestsInFlightFinish) {
  // Each signal gets its own server, since the server exits on the signal.
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    TestServer server;
    const std::string cookie = server.logged_in_client().cookie_header();
    // An upload half sent, and an idle connection that asked before.
    const std::string body = kSmallList;
    RawSocket upload(server.port());
    ASSERT_TRUE(upload.send("POST /api/save-csv HTTP/1.1\r\nHost: x\r\nCookie: " + cookie +
                            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\n\r\n" + body.substr(0, body.size() / 2)));
    RawSocket idle(server.port());
    ASSERT_TRUE(idle.send("GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n"));
    // The idle connection has completed one request and now waits on keep-alive.
    ASSERT_TRUE(read_answer(idle, 10s));
    std::this_thread::sleep_for(100ms);  // the upload's header block is in

    ASSERT_EQ(::kill(signalled_pid(server), signal), 0);
    // No new connection is taken, and the idle one is closed.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    bool refused = false;
    // Tries a new connection every 20 ms for up to 5 s, until the connection attempt fails.
    while (!refused && std::chrono::steady_clock::now() < deadline) {
      refused = !RawSocket(server.port()).connected();
      if (!refused) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(refused) << "still accepting";
    bool idle_closed = false;
    idle.read_all(5s, &idle_closed);
    EXPECT_TRUE(idle_closed);
    // The server must still be running while the half-sent upload is in progress.
    EXPECT_TRUE(server.running()) << "ended with a request in flight";

    // The upload ends and is answered; then the server ends, with status 0.
    ASSERT_TRUE(upload.send(body.substr(body.size() / 2)));
    std::optional<RawAnswer> answer = read_answer(upload, 10s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_NE(answer->body.find("\"status\""), std::string::npos) << answer->body;
    // An answer given while stopping closes its connection.
    EXPECT_EQ(answer->header("connection"), "close");
    // wait_exit takes milliseconds; the server must exit with status 0 within 5 s of the last
    // answer.
    EXPECT_EQ(server.wait_exit(5000), 0);
    EXPECT_NE(server.stderr_text().find("Servidor detenido"), std::string::npos);
  }
}

TEST(TransportStop, ARequestThatNeverEndsHoldsTheStopOnlySoLong) {
  TestServer server;
  RawSocket stuck(server.port());
  // The header block is never ended, so the request can never finish on its own.
  ASSERT_TRUE(stuck.send("GET /api/ping HTTP/1.1\r\nHost: x\r\n"));
  std::this_thread::sleep_for(100ms);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(signalled_pid(server), SIGTERM), 0);
  // At the grace the unfinished request is answered, then the server ends.
  const std::optional<RawAnswer> answer = read_answer(stuck, kStopGrace + 5s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 503);
  // This 503 is JSON, not the plain HTML page the limit tests expect.
  EXPECT_EQ(answer->header("content-type"), "application/json");
  // The duration is converted to a millisecond count for wait_exit.
  EXPECT_EQ(server.wait_exit(static_cast<int>(std::chrono::milliseconds(kStopGrace + 10s).count())), 0);
  const auto took = std::chrono::steady_clock::now() - start;
  // The stop must take about kStopGrace: no more than a second less and under five seconds more.
  EXPECT_GE(took, kStopGrace - 1s);
  EXPECT_LT(took, kStopGrace + 5s);
}

}  // namespace
}  // namespace kv
