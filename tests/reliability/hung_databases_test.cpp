// A database that stops answering mid-statement costs only the requests that
// wait on it: the order look-ups wait beside the logistics searches, the
// logins in a lane of their own, and everything that only touches files
// (save, download, history, vouchers, technical reports, settings, the pages)
// is answered meanwhile, as are the searches of the tables that are not held.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/server.h"
#include "tests/support/stalling_proxy.h"
#include "tests/web/support.h"
#include "web/limits.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::Client;
using test::RawSocket;
using test::ServerOptions;
using test::StallingProxy;
using test::TestServer;

// Every route that touches only files answers within this, however long the
// database holds the others. A blocked route would never answer (a held
// statement has no time-out), and the shortest time-out of any database
// connection is the login's 5 s connect: an answer that merely waited one out
// still fails. Work itself takes tens of milliseconds; the rest is room for a
// loaded machine.
constexpr auto kAnswered = 3s;

std::string mysql_share_at(int port) {
  const test::DbEnv& db = test::db_env();
  return "<?php\n$host = \"127.0.0.1\";\n$port = " + std::to_string(port) + ";\n$user = \"" + db.mysql_user +
         "\";\n$pass = \"" + db.mysql_password + "\";\n$db_name = \"" + db.mysql_database + "\";\n";
}

std::string pg_share_at(int port) {
  const test::DbEnv& db = test::db_env();
  return "<?php\n$hostpgl = '127.0.0.1';\n$port = " + std::to_string(port) + ";\n$userpgl = '" + db.pg_user +
         "';\n$passpgl = '" + db.pg_password + "';\n$db = '" + db.pg_database + "';\n";
}

std::string raw_request(const std::string& method, const std::string& target, const std::string& cookie,
                        const std::string& body = "", const std::string& type = "") {
  std::string out = method + " " + target + " HTTP/1.1\r\nHost: x\r\n";
  if (!cookie.empty()) out += "Cookie: " + cookie + "\r\n";
  if (!type.empty()) out += "Content-Type: " + type + "\r\n";
  if (!body.empty() || method == "POST") out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return out + "\r\n" + body;
}

std::string json_request(const std::string& target, const std::string& cookie, const Json& body) {
  return raw_request("POST", target, cookie, body.dump(), "application/json");
}

// The routes that only touch files, each as one request of a logged-in
// operator, with the status it must answer.
struct FileRoute {
  const char* name;
  std::string request;
  int status;
};

std::vector<FileRoute> file_routes(const std::string& cookie, int round) {
  const std::string order = "HOLD-" + std::to_string(round);
  const Json orders = Json::array({{{"num", 1},
                                    {"orden_compra", order},
                                    {"nombre", "Ana"},
                                    {"user", "ana"},
                                    {"destino", "RMA"},
                                    {"estado", "recibido bien"},
                                    {"obs", ""},
                                    {"productos", Json::array({{{"codigo", "SKU-1"},
                                                                {"nombre", "Monitor"},
                                                                {"cantidad", 1}}})}}});
  return {
      {"save", json_request("/api/save-csv", cookie, {{"orders", orders}}), 200},
      {"download", json_request("/api/download-csv", cookie, {{"orders", orders}}), 200},
      {"daily text", json_request("/api/report-text", cookie, {{"orders", orders}}), 200},
      {"voucher", json_request("/api/generate-pdf", cookie,
                               {{"tipo", "devolucion"}, {"origen", "pagina"}, {"nro_pedido", order},
                                {"nombre", "Ana"}, {"sku_devuelto", "SKU-1"}, {"producto_devuelto", "Monitor"}}),
       200},
      {"technical report", json_request("/api/technical-report", cookie,
                                        {{"comprador", "Ana"}, {"precio", "100"}, {"prod_nombre", "Monitor"},
                                         {"prod_codigo", "SKU-1"}, {"nro_pedido", order}}),
       200},
      {"history", raw_request("GET", "/api/history", cookie), 200},
      {"duplicates", raw_request("GET", "/api/duplicate-csvs", cookie), 200},
      {"settings", raw_request("GET", "/api/config", cookie), 200},
      {"settings save", json_request("/api/config", cookie, {{"header_text", "Devoluciones " + order}}), 200},
      {"ping", raw_request("GET", "/api/ping", cookie), 200},
      {"index page", raw_request("GET", "/", cookie), 200},
      {"login page", raw_request("GET", "/login", ""), 200},
      {"static file", raw_request("GET", "/static/css/style.css", ""), 200},
  };
}

// The searches that read the sales database's other tables: the staff
// table standing still must not hold them.
std::vector<FileRoute> sales_searches(const std::string& cookie) {
  return {
      {"product search", raw_request("GET", "/api/catalog?q=monitor", cookie), 200},
      {"history search", raw_request("GET", "/api/search-history?q=ana", cookie), 200},
  };
}

// Sends each request on a connection of its own and expects its answer
// within kAnswered.
void expect_answered(const TestServer& server, const std::vector<FileRoute>& routes) {
  for (const FileRoute& route : routes) {
    SCOPED_TRACE(route.name);
    RawSocket socket(server.port());
    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(socket.send(route.request));
    const std::optional<test::RawAnswer> answer = test::read_answer(socket, kAnswered);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    ASSERT_TRUE(answer) << "no answer within " << kAnswered.count() << " s";
    EXPECT_EQ(answer->status, route.status) << answer->body.substr(0, 200);
    EXPECT_LT(took, kAnswered);
    // A search that failed on the database would still answer 200.
    EXPECT_EQ(answer->body.find("No se pudo consultar SQL"), std::string::npos);
  }
}

void expect_file_routes_answered(const TestServer& server, const std::string& cookie, int round) {
  expect_answered(server, file_routes(cookie, round));
}

// Requests that wait on the held database, each on its own connection.
std::vector<RawSocket> send_each(const TestServer& server, int count,
                                 const std::function<std::string(int)>& request) {
  std::vector<RawSocket> sockets;
  for (int i = 0; i < count; ++i) {
    sockets.emplace_back(server.port());
    EXPECT_TRUE(sockets.back().send(request(i)));
  }
  return sockets;
}

// None of `sockets` has had an answer yet.
size_t unanswered(std::vector<RawSocket>& sockets) {
  size_t waiting = 0;
  for (RawSocket& s : sockets) waiting += s.read_all(10ms).empty() ? 1 : 0;
  return waiting;
}

// Once the database is gone for good, every held request gets its answer.
std::vector<int> statuses_after_release(std::vector<RawSocket>& sockets) {
  std::vector<int> statuses;
  for (RawSocket& s : sockets) {
    const std::optional<test::RawAnswer> answer = test::read_answer(s, 60s);
    statuses.push_back(answer ? answer->status : 0);
  }
  return statuses;
}

TEST(HungDatabases, OrderLookUpsHeldInTheLogisticsStageTakeOnlyTheirLane) {
  test::raise_open_files(4096);
  StallingProxy logistics(test::db_env().pg_port);
  ServerOptions options;
  options.share_files["postgresql.php"] = pg_share_at(logistics.port());
  TestServer server(options);
  Client operador = server.logged_in_client();
  const std::string cookie = operador.cookie_header();

  // References the sales database does not hold: each look-up runs both
  // sales-table stages for real, then waits on the logistics table.
  logistics.stall_on(R"(dbo."Ordens")");
  std::vector<RawSocket> lookups = send_each(server, 40, [&](int i) {
    return raw_request("GET", "/api/order-products?order=SIN-VENTA-" + std::to_string(i), cookie);
  });
  const size_t lane = std::min<size_t>(40, kSlowLaneThreads);
  ASSERT_TRUE(logistics.wait_for_stalled(lane, 60s)) << logistics.stalled() << " look-ups reached the logistics table";

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    expect_file_routes_answered(server, cookie, round);
    // The sales database is fine: logins go on.
    EXPECT_TRUE(server.client().login());
  }

  // Only the lane's threads reached the logistics database; the other
  // look-ups wait their turn, none was refused.
  EXPECT_EQ(logistics.stalled(), lane);
  EXPECT_EQ(unanswered(lookups), lookups.size());

  // The database gone: every look-up is answered with the logistics stage's
  // failure.
  logistics.release();
  for (int status : statuses_after_release(lookups)) EXPECT_EQ(status, 502);
}

TEST(HungDatabases, LoginsHeldByTheSalesDatabaseTakeOnlyTheirLane) {
  test::raise_open_files(4096);
  StallingProxy sales(test::db_env().mysql_port);
  ServerOptions options;
  options.share_files["mysql.php"] = mysql_share_at(sales.port());
  TestServer server(options);
  Client operador = server.logged_in_client();
  const std::string cookie = operador.cookie_header();

  // The staff table stops answering: the login's session has no read
  // time-out, so each login waits for as long as it is held.
  sales.stall_on("tb_empleado");
  std::vector<RawSocket> logins = send_each(server, 40, [&](int) {
    return raw_request("POST", "/login", "", "username=operador&password=clave123",
                       "application/x-www-form-urlencoded");
  });
  const size_t lane = std::min<size_t>(40, kLoginLaneThreads);
  ASSERT_TRUE(sales.wait_for_stalled(lane, 60s)) << sales.stalled() << " logins reached the staff table";

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    expect_file_routes_answered(server, cookie, round);
    // The product search and the history search read other tables of the
    // same database: the held logins leave them their own lane.
    expect_answered(server, sales_searches(cookie));
  }

  EXPECT_EQ(sales.stalled(), lane);
  EXPECT_EQ(unanswered(logins), logins.size());

  // The database gone: every login is sent back with the database failure.
  sales.release();
  for (RawSocket& s : logins) {
    const std::optional<test::RawAnswer> answer = test::read_answer(s, 60s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 302);
    EXPECT_EQ(answer->header("location"), "/login?error=db");
  }
}

}  // namespace
}  // namespace kv
