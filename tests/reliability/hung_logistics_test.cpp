// A logistics database that stopped answering: its searches wait in their own
// lane, and everything else the desk does is still answered.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/server.h"
#include "tests/support/silent_listener.h"
#include "tests/web/support.h"
#include "web/limits.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using test::Client;
using test::HttpResult;
using test::RawSocket;
using test::ServerOptions;
using test::TestServer;

TEST(HungLogistics, SearchesWaitInTheirLaneAndEverythingElseIsAnswered) {
  test::raise_open_files(4096);
  test::SilentListener database;
  ServerOptions options;
  const test::DbEnv& db = test::db_env();
  options.share_files["postgresql.php"] = "<?php\n$hostpgl = '127.0.0.1';\n$port = " +
                                          std::to_string(database.port()) + ";\n$userpgl = '" + db.pg_user +
                                          "';\n$passpgl = '" + db.pg_password + "';\n$db = '" + db.pg_database +
                                          "';\n";
  TestServer server(options);
  Client client = server.logged_in_client();
  const std::string cookie = "Cookie: " + client.cookie_header() + "\r\n";

  // 300 searches, each on its own connection, none of which can finish.
  std::vector<RawSocket> searches;
  for (int i = 0; i < 300; ++i) {
    searches.emplace_back(server.port(), test::crowd_address(i));
    const char* route = i % 2 ? "/api/pedido-id?q=" : "/api/product-sales?q=";
    ASSERT_TRUE(searches.back().send("GET " + std::string(route) + std::to_string(1000 + i) +
                                     " HTTP/1.1\r\nHost: x\r\n" + cookie + "\r\n"));
  }
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (database.connections() < 4 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  ASSERT_GE(database.connections(), 1u);

  // Everything else is still answered.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(client.get("/api/ping").status, 200);
    EXPECT_EQ(client.get("/static/css/style.css").status, 200);
    EXPECT_EQ(client.get("/").status, 200);
    Client other = server.client();
    EXPECT_TRUE(other.login());
    const HttpResult voucher = client.post_json(
        "/api/generate-pdf", {{"tipo", "devolucion"}, {"origen", "pagina"}, {"nro_pedido", "H-" + std::to_string(round)},
                              {"nombre", "Ana"}, {"sku_devuelto", "SKU-1"}, {"producto_devuelto", "Monitor"}});
    EXPECT_EQ(voucher.status, 200) << voucher.body.substr(0, 200);
    EXPECT_EQ(voucher.header("content-type"), "application/pdf");
  }

  // Only the lane's few threads went to the database; the searches beyond
  // its queue were told to come back later, the rest still wait.
  EXPECT_LE(database.connections(), kSlowLaneThreads);
  size_t refused = 0, waiting = 0;
  for (RawSocket& s : searches) {
    std::string bytes = s.read_all(20ms);
    if (bytes.empty()) {
      ++waiting;
      continue;
    }
    std::optional<test::RawAnswer> a = test::take_answer(bytes);
    ASSERT_TRUE(a) << bytes;
    EXPECT_EQ(a->status, 503);
    ++refused;
  }
  EXPECT_EQ(waiting, kSlowLaneThreads + kSlowLaneQueue);
  EXPECT_EQ(refused, 300 - kSlowLaneThreads - kSlowLaneQueue);
}

}  // namespace
}  // namespace kv
