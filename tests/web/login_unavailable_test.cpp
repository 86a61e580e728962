// A login the server cannot take (it is stopping, or full) is answered with a
// page the operator can read: Spanish, in the login page's style, with a way
// back to the login, never the server's plain English status page.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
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
using test::RawAnswer;
using test::RawSocket;
using test::ServerOptions;
using test::StallingProxy;
using test::TestServer;

std::string mysql_share_at(int port) {
  const test::DbEnv& db = test::db_env();
  return "<?php\n$host = \"127.0.0.1\";\n$port = " + std::to_string(port) + ";\n$user = \"" + db.mysql_user +
         "\";\n$pass = \"" + db.mysql_password + "\";\n$db_name = \"" + db.mysql_database + "\";\n";
}

void expect_login_unavailable_page(const RawAnswer& answer) {
  EXPECT_EQ(answer.status, 503);
  EXPECT_EQ(answer.header("content-type"), "text/html; charset=utf-8");
  const std::string& page = answer.body;
  EXPECT_NE(page.find("<html lang=\"es\">"), std::string::npos) << page;
  // The login page's own style sheet and card.
  EXPECT_NE(page.find("/static/css/style.css"), std::string::npos) << page;
  EXPECT_NE(page.find("class=\"login-card\""), std::string::npos) << page;
  EXPECT_NE(page.find("no pudo atender el ingreso"), std::string::npos) << page;
  EXPECT_NE(page.find("intent\u00E1 de nuevo"), std::string::npos) << page;
  EXPECT_NE(page.find("href=\"/login\""), std::string::npos) << page;
  EXPECT_EQ(page.find("Service Unavailable"), std::string::npos) << page;
  EXPECT_EQ(page.find("Please try again"), std::string::npos) << page;
}

// At the stop's grace: a login held by a staff table that stopped answering,
// and a login page whose request never came whole, each get the login's own
// 503 page.
TEST(LoginUnavailable, LoginsCutByAStopGetASpanishPage) {
  StallingProxy staff(test::db_env().mysql_port);
  ServerOptions options;
  options.share_files["mysql.php"] = mysql_share_at(staff.port());
  TestServer server(options);
  staff.stall_on("tb_empleado");

  const std::string form = "username=operador&password=clave123";
  RawSocket held(server.port());
  ASSERT_TRUE(held.send("POST /login HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                        "Content-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form));
  ASSERT_TRUE(staff.wait_for_stalled(1, 30s)) << "the login never reached the staff table";
  RawSocket half(server.port());
  ASSERT_TRUE(half.send("GET /login?error=1 HTTP/1.1\r\nHost: x\r\n"));
  std::this_thread::sleep_for(100ms);

  ASSERT_EQ(::kill(server.pid(), SIGTERM), 0);
  for (RawSocket* socket : {&held, &half}) {
    const std::optional<RawAnswer> answer = test::read_answer(*socket, kStopGrace + kStopAnswerTime + 10s);
    ASSERT_TRUE(answer) << "cut without an answer";
    expect_login_unavailable_page(*answer);
  }
  EXPECT_EQ(server.wait_exit(15000), 0);
}

}  // namespace
}  // namespace kv
