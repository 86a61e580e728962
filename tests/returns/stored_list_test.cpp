// A stored list read back: its answer is written straight from the file's
// records, byte for byte what the orders' JSON values would write, and many
// reads at once stay inside the memory budget and give their memory back.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <latch>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "returns/list_file.h"
#include "returns/list_json.h"
#include "tests/returns/list_text.h"
#include "tests/support/server.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::kBom;
using test::kHeaderLine;
using test::list_text;

std::string written(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

TEST(StoredListAnswer, WrittenAsTheOrdersWould) {
  const std::string eight_columns = kBom + "N\xC2\xB0 Interno,Nombre Cliente,User,Destino,Estado,Cantidad,"
                                           "C\xC3\xB3" "digo/SKU,Nombre Producto\n1,Ana,ana,RMA,bien,2,C1,P1\n";
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"one order", list_text({"7,500,Ana,ana,RMA,bien,2,C,P"})},
      {"orders apart and out of order",
       list_text({"3,30,Caro,caro,STOCK,bien,1,C3,P3", "1,10,Ana,ana,RMA,da\xC3\xB1" "ado,2,C1,P1",
                  "3,31,Otra,otra,RMA,mal,5,C3b,P3b", "2,20,Beto,beto,RMA,bien,x,C2,P2"})},
      {"quotes, commas, backslashes and control characters",
       list_text({"1,\"5,0\",\"Ana \"\"la\"\" G\xC3\xB3mez\",a\\b,\"R\nMA\",\"\tbien\x01\x1f\",3,\"C,1\","
                  "\"Auriculares \xF0\x9F\x8E\xA7 \x7f\""})},
      {"numbers that are not whole, records too short, a header only",
       list_text({"x,1,A,a,RMA,bien,1,C,P", "1,1,A,a,RMA", "-4,1,Neg,n,RMA,bien,-2,C,P",
                  "9223372036854775807,1,Max,m,RMA,bien,9223372036854775807,C,P"})},
      {"the older eight columns, line feeds", eight_columns},
      {"no byte-order mark", kHeaderLine + "1,1,A,a,RMA,bien,1,C,P\r\n"},
      {"header only", list_text({})},
      {"nothing", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string expected = written(parse_orders_csv(c.bytes));
    std::string out = "{";
    size_t told = 0;
    append_orders_json(out, c.bytes, [&](size_t built) { told = built; });
    EXPECT_EQ(out, "{" + expected);
    // Told before building, and no less than the text it built.
    EXPECT_GE(told, expected.size());
  }
  // Bytes that are not UTF-8 fail as the orders' reader fails, before
  // anything is told.
  bool told = false;
  std::string out;
  EXPECT_THROW(append_orders_json(out, list_text({"1,1,A\xFF,a,RMA,bien,4,C,P"}), [&](size_t) { told = true; }),
               std::runtime_error);
  EXPECT_FALSE(told);
}

// A day's list of the desk: `count` orders of one or two products each, the
// texts as long as the desk writes them.
std::string day_list(int count) {
  std::mt19937 rng(7);
  static const char* kDestinos[] = {"RMA", "STOCK", "NO APLICA"};
  static const char* kEstados[] = {"recibido bien", "da\xC3\xB1" "ado", "da\xC3\xB1" "ado / no vino"};
  std::string text = kBom + kHeaderLine;
  for (int o = 1; o <= count; ++o) {
    const int products = 1 + static_cast<int>(rng() % 2);
    for (int p = 0; p < products; ++p) {
      text += std::to_string(o) + "," + std::to_string(2000000000LL + o) + ",Cliente " + std::to_string(o) +
              ",user" + std::to_string(o) + "," + kDestinos[rng() % 3] + "," + kEstados[rng() % 3] + "," +
              std::to_string(1 + rng() % 3) + ",COD-" + std::to_string(rng() % 5000) + ",\"Producto " +
              std::to_string(rng() % 5000) + ", modelo\"\r\n";
    }
  }
  return text;
}

// VmRSS or VmHWM of a process, in bytes.
size_t memory_of(int pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1)) * 1024;
  }
  return 0;
}

constexpr size_t kMiB = 1024 * 1024;

// A sanitizer build pads every block and holds freed memory in quarantine
// before it reuses it: its server peaks higher than the budget lets a plain
// one, and does not hand the memory back within the wait.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kSanitizerSlack = 512 * kMiB;
#else
constexpr size_t kSanitizerSlack = 0;
#endif

// A one-order save of the list `name` based on a version it never had: the
// server refuses it and answers the whole list as it is.
Json stale_save_of(const std::string& name) {
  return {{"filename", name},
          {"version", "0000000000000000"},
          {"orders", Json::array({{{"num", 1},
                                   {"orden_compra", "2000000001"},
                                   {"nombre", "Cliente 1"},
                                   {"user", "user1"},
                                   {"destino", "RMA"},
                                   {"estado", "recibido bien"},
                                   {"obs", ""},
                                   {"productos", Json::array({{{"codigo", "COD-1"},
                                                               {"nombre", "Producto 1"},
                                                               {"cantidad", 1}}})}}})}};
}

// Forty requests at once that each answer a stored 5,000-order list (a read
// of it, or a save refused as stale, which answers the list as it is): the
// server grows within the budget and gives the memory back by itself.
TEST(StoredListReads, FortyAtOnceStayInsideTheBudgetAndGiveTheirMemoryBack) {
  if (!test::db_env().available()) GTEST_SKIP() << "the test databases are not running";
  const std::string name = "devoluciones-05-03-25-14-07.csv";
  const std::string list = day_list(5000);
  ASSERT_GT(list.size(), 500u * 1000u);
  const Json stale_save = stale_save_of(name);
  struct Case {
    const char* what;
    std::function<test::HttpResult(test::Client&)> call;
    int status;
  };
  const std::vector<Case> cases = {
      {"reads", [&](test::Client& c) { return c.get("/api/history/" + name); }, 200},
      {"refused saves", [&](test::Client& c) { return c.post_json("/api/save-csv", stale_save); }, 409},
  };
  for (const Case& kase : cases) {
    SCOPED_TRACE(kase.what);
    test::TestServer server;
    test::write_text(server.export_dir() / name, list);
    const std::string cookie = server.logged_in_client().cookie_header();
    const size_t start = memory_of(server.pid(), "VmRSS");
    ASSERT_GT(start, 0u);

    constexpr int kRequests = 40;
    std::vector<int> statuses(kRequests);
    std::vector<std::string> bodies(kRequests);
    std::latch ready(kRequests);
    std::vector<std::thread> clients;
    for (int i = 0; i < kRequests; ++i) {
      clients.emplace_back([&, i] {
        test::Client client(server.port());
        client.set_cookie_header(cookie);
        ready.arrive_and_wait();
        const test::HttpResult r = kase.call(client);
        statuses[i] = r.status;
        if (r.status == kase.status) bodies[i] = r.body;
      });
    }
    for (std::thread& t : clients) t.join();

    // Every answer is the same list, whole: one is read, the others compared.
    int answered = 0, refused = 0;
    const std::string* first = nullptr;
    for (int i = 0; i < kRequests; ++i) {
      if (statuses[i] == kase.status) {
        ++answered;
        if (first == nullptr) {
          first = &bodies[i];
          EXPECT_EQ(Json::parse(*first)["orders"].size(), 5000u);
        }
        EXPECT_TRUE(bodies[i] == *first) << i;
      } else {
        ++refused;
        // What does not fit the budget is refused, never anything else.
        EXPECT_EQ(statuses[i], 503);
      }
    }
    EXPECT_GT(answered, 0);
    const size_t peak = memory_of(server.pid(), "VmHWM");
    std::cout << "40 " << kase.what << " of a " << list.size() / 1024 << " KiB list: " << answered
              << " answered, " << refused << " refused (503); memory " << start / kMiB << " MiB at the start, peak "
              << peak / kMiB << " MiB\n";
    EXPECT_LT(peak, start + 192 * kMiB + kSanitizerSlack);

    // No other request: the memory goes back by itself.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    size_t now = memory_of(server.pid(), "VmRSS");
    while (now >= start + 40 * kMiB + kSanitizerSlack && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(100ms);
      now = memory_of(server.pid(), "VmRSS");
    }
    std::cout << "memory after: " << now / kMiB << " MiB\n";
    EXPECT_LT(now, start + 40 * kMiB + kSanitizerSlack);
  }
}

// A sanitizer build runs several times slower; the bound below only has to
// tell a save that waited for the refusals from one that did not.
#if defined(__SANITIZE_ADDRESS__)
constexpr auto kAnsweredWithin = 8s;
#else
constexpr auto kAnsweredWithin = 2s;
#endif

// Forty saves based on an old version of a 5,000-order list arrive at once:
// each is refused with the list as it is. Their answers are built apart from
// the saves, so an honest save of the same list and the stations' check of
// the open list are answered meanwhile. The bound is generous: building the
// forty answers keeps every core of the machine busy for a while, which the
// two requests share, but they never wait for all forty, one after another.
TEST(StoredListReads, StaleSavesHoldNoOtherSaveBack) {
  if (!test::db_env().available()) GTEST_SKIP() << "the test databases are not running";
  const std::string name = "devoluciones-05-03-25-14-07.csv";
  test::TestServer server;
  test::write_text(server.export_dir() / name, day_list(5000));
  test::Client operator_client = server.logged_in_client();
  const std::string cookie = operator_client.cookie_header();
  const test::HttpResult read = operator_client.get("/api/history/" + name);
  ASSERT_EQ(read.status, 200);
  const std::string version = read.json()["version"];
  Json save = stale_save_of(name);

  constexpr int kStale = 40;
  std::vector<int> statuses(kStale);
  std::latch sent(kStale + 1);
  std::vector<std::thread> stations;
  for (int i = 0; i < kStale; ++i) {
    stations.emplace_back([&, i] {
      test::Client client(server.port());
      client.set_cookie_header(cookie);
      sent.count_down();
      statuses[i] = client.post_json("/api/save-csv", save).status;
    });
  }
  sent.arrive_and_wait();
  // Let the refusals reach the server before the honest requests.
  std::this_thread::sleep_for(100ms);

  const auto timed = [](const std::function<test::HttpResult()>& call) {
    const auto start = std::chrono::steady_clock::now();
    test::HttpResult result = call();
    return std::make_pair(result, std::chrono::steady_clock::now() - start);
  };
  std::pair<test::HttpResult, std::chrono::steady_clock::duration> check;
  std::thread check_thread([&] {
    test::Client client(server.port());
    client.set_cookie_header(cookie);
    check = timed([&] { return client.get("/api/open-list"); });
  });
  save["version"] = version;
  const auto honest = timed([&] { return operator_client.post_json("/api/save-csv", save); });
  check_thread.join();
  for (std::thread& t : stations) t.join();

  const auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  std::cout << kStale << " stale saves of a 5,000-order list at once: the honest save answered in "
            << ms(honest.second) << " ms, the open list in " << ms(check.second) << " ms\n";
  EXPECT_EQ(honest.first.status, 200) << honest.first.body;
  EXPECT_LT(honest.second, kAnsweredWithin);
  EXPECT_EQ(check.first.status, 200) << check.first.body;
  EXPECT_LT(check.second, kAnsweredWithin);
  for (int i = 0; i < kStale; ++i) {
    // Refused as stale, or for want of memory; never written.
    EXPECT_TRUE(statuses[i] == 409 || statuses[i] == 503) << i << ": " << statuses[i];
  }
  EXPECT_EQ(operator_client.get("/api/history/" + name).json()["orders"].size(), 1u);
}

// The history search builds the orders of every list that holds the query:
// one that matches every order of forty day's lists would build about a
// gigabyte. It is refused once what it holds would pass the budget, and a
// narrower one is answered.
TEST(StoredListReads, ASearchThatWouldOutgrowTheBudgetIsRefused) {
  if (!test::db_env().available()) GTEST_SKIP() << "the test databases are not running";
  test::TestServer server;
  const std::string list = day_list(5000);
  for (int i = 0; i < 40; ++i) {
    test::write_text(server.export_dir() / ("devoluciones-" + std::to_string(100 + i) + ".csv"), list);
  }
  test::Client client = server.logged_in_client();
  const size_t start = memory_of(server.pid(), "VmRSS");

  const test::HttpResult everything = client.get("/api/search-history?q=cliente");
  EXPECT_EQ(everything.status, 503);
  EXPECT_LT(memory_of(server.pid(), "VmHWM"), start + 192 * kMiB + kSanitizerSlack);

  const test::HttpResult narrow = client.get("/api/search-history?q=user4999");
  ASSERT_EQ(narrow.status, 200);
  EXPECT_EQ(narrow.json()["csv_count"], 40);
}

}  // namespace
}  // namespace kv
