// The real binary over HTTP: start-up, the guard, the body rules, login and
// logout, static files, sessions.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/support/server.h"

namespace kv {
namespace {

using test::Client;
using test::HttpResult;
using test::ServerOptions;
using test::TestServer;

// The whole stdout expected when start-up fails its share check; the tests compare the full text,
// so any other output fails them.
const char* kFailure = "este programa solo funciona conectado a la red de Korvane\n";

// Three share setups must each end with exit code 1 and exactly that message: no share folder,
// empty files, and files that yield no usable value.
TEST(Startup, MissingOrEmptyShareEndsWithTheMessage) {
  struct Case {
    const char* name;
    ServerOptions options;
  };
  ServerOptions missing;
  missing.create_share = false;
  ServerOptions empty;
  empty.share_files = {{"mysql.php", ""}, {"postgresql.php", ""}};
  ServerOptions useless;
  useless.share_files = {{"mysql.php", "<?php // nothing here\n"}, {"postgresql.php", "<?php echo 'hola';"}};
  for (auto& c : std::vector<Case>{{"missing share", missing}, {"no files", empty}, {"no values", useless}}) {
    // The server is expected to exit, so the test does not wait for it to become ready.
    c.options.wait_ready = false;
    TestServer server(c.options);
    EXPECT_EQ(server.wait_exit(), 1) << c.name;
    EXPECT_EQ(server.stdout_text(), kFailure) << c.name;
  }
}

TEST(Startup, TraceLinesBrowserAndPort) {
  ServerOptions options;
  // This server is started only to learn its root folder and is killed at once; the trace goes
  // under folders that do not exist, so the expected text can only be read if the binary creates
  // them.
  TestServer probe_paths(ServerOptions{.wait_ready = false});
  const std::string trace = (probe_paths.root() / "no" / "such" / "trace.log").string();
  probe_paths.kill_now();
  options.env["KVDEV_DEBUG_LOG"] = trace;
  // A share that yields only an unknown variable of mysql.php still starts.
  options.share_files = {{"mysql.php", "$otra = 'x';"}, {"postgresql.php", ""}};
  TestServer server(options);
  // A fixed pause instead of a poll: the trace and the browser call must be complete by then.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // The trace lines must appear in exactly this order, each ending with a line feed.
  EXPECT_EQ(test::read_text(trace),
            "network ok\nruntime secrets ready\napp loaded\nnetwork db credentials loaded\nstarting http server\n");
  // Exactly one browser URL is opened: the loopback address with the port the server listens on.
  EXPECT_EQ(server.opened_urls(), std::vector<std::string>{"http://127.0.0.1:" + std::to_string(server.port()) + "/"});
}

TEST(Startup, BadPortStopsAfterTheTrace) {
  ServerOptions options;
  options.wait_ready = false;
  // A port that is not a number must give a non-zero exit before any browser is opened.
  options.env["KV_DEVOLUCIONES_PORT"] = "abc";
  TestServer server(options);
  EXPECT_NE(server.wait_exit(), 0);
  EXPECT_TRUE(server.opened_urls().empty());
}

class ServerTest : public ::testing::Test {
 protected:
  // One server serves every ServerTest for the whole suite, so the config and sessions one test
  // leaves are seen by the tests after it.
  static void SetUpTestSuite() { server_ = new TestServer(); }
  static void TearDownTestSuite() { delete server_; }
  static TestServer* server_;
};
TestServer* ServerTest::server_ = nullptr;

// Each case gives the expected status with and without a session: unknown API paths give 401
// without a session and 404 with one, pages redirect to /login, static files and the icon are
// always served, and /login sends a logged-in client to "/".
TEST_F(ServerTest, GuardMatrix) {
  Client anonymous = server_->client();
  Client logged = server_->logged_in_client();
  struct Case {
    std::string method, target;
    int anonymous_status;
    std::string anonymous_location;
    int logged_status;
  };
  const std::vector<Case> cases = {
      {"GET", "/api/missing", 401, "", 404},
      {"GET", "/nothing", 302, "/login", 404},
      {"GET", "/api/save-csv", 401, "", 405},
      {"GET", "/api/ping", 401, "", 200},
      {"GET", "/api", 302, "/login", 404},
      {"GET", "/", 302, "/login", 200},
      {"GET", "/static/css/style.css", 200, "", 200},
      {"GET", "/favicon.ico", 200, "", 200},
      {"GET", "/login", 200, "", 302},
      {"GET", "/login?error=1", 200, "", 302},
      {"DELETE", "/api/config", 401, "", 405},
  };
  for (const Case& c : cases) {
    HttpResult a = anonymous.request(c.method, c.target);
    EXPECT_EQ(a.status, c.anonymous_status) << c.method << " " << c.target;
    if (!c.anonymous_location.empty()) {
      EXPECT_EQ(a.header("location"), c.anonymous_location) << c.target;
    }
    // Every 401 carries the same JSON error, so the page can show it when a session has run out.
    if (a.status == 401) {
      EXPECT_EQ(a.json(), (Json{{"error", "Sesion vencida. Inicia sesion nuevamente."}}));
    }
    // A GET on /api/save-csv gives 405 with a session because that route is registered only for
    // POST.
    EXPECT_EQ(logged.request(c.method, c.target).status, c.logged_status) << "logged " << c.method << " " << c.target;
  }
  EXPECT_EQ(anonymous.get("/favicon.ico").header("content-type"), "image/png");
  EXPECT_EQ(logged.get("/login").header("location"), "/");
}

TEST_F(ServerTest, StaticFilesNeverLeaveTheirFolder) {
  Client c = server_->client();
  Client logged = server_->logged_in_client();
  // Traversal attempts, plain, percent-encoded, double-encoded, with backslash or NUL: each must
  // give 404 (or 302 without a session) and never show the project's CMake file or the system
  // password file.
  for (const std::string target :
       {"/static/../CMakeLists.txt", "/static/%2e%2e/CMakeLists.txt", "/static/css/..%2f..%2fCMakeLists.txt",
        "/static/..%5cCMakeLists.txt", "/static/%2fetc/passwd", "/static//etc/passwd",
        "/static/%252e%252e/CMakeLists.txt", "/static/css/style.css%00.png", "/static/", "/static/css"}) {
    // Without a session a name that matches no route meets the guard first;
    // with one it is simply not there.
    for (Client* client : {&c, &logged}) {
      HttpResult r = client->get(target);
      EXPECT_TRUE(r.status == 404 || (client == &c && r.status == 302)) << target << " " << r.status;
      EXPECT_EQ(r.body.find("cmake_minimum_required"), std::string::npos) << target;
      EXPECT_EQ(r.body.find("root:"), std::string::npos) << target;
    }
  }
  // The real stylesheet is still served, with its text type and charset.
  HttpResult css = c.get("/static/css/style.css");
  EXPECT_EQ(css.header("content-type"), "text/css; charset=utf-8");
}

TEST_F(ServerTest, JsonBodiesWhateverTheirType) {
  Client c = server_->logged_in_client();
  struct Case {
    std::string body, type;
    int status;
  };
  // /api/config reads the body as JSON whatever its content type. Unparsable or empty bodies give
  // a plain 400 with no "error" key; null, [], 0 and "" are accepted, while [1], true and "x" give
  // 500.
  const std::vector<Case> cases = {
      {"not json", "application/json", 400},
      {"", "application/json", 400},
      {"{\"header_text\": \"hola\"}", "text/plain", 200},
      {"{\"header_text\": \"form\"}", "application/x-www-form-urlencoded", 200},
      {"null", "application/json", 200},
      {"[]", "application/json", 200},
      {"0", "application/json", 200},
      {"\"\"", "application/json", 200},
      {"[1]", "application/json", 500},
      {"true", "application/json", 500},
      {"\"x\"", "application/json", 500},
  };
  for (const Case& k : cases) {
    HttpResult r = c.post("/api/config", k.body, k.type);
    EXPECT_EQ(r.status, k.status) << k.body << " as " << k.type;
    if (r.status == 400) {
      EXPECT_EQ(r.body.find("\"error\""), std::string::npos) << "plain 400 page";
    }
  }
  // The last accepted body that carried header_text was the form-typed one, so its value is the
  // one stored.
  EXPECT_EQ(c.get("/api/config").json()["header_text"], "form");
  // A JSON body larger than the form cap of the library still arrives whole.
  const std::string big(20000, 'x');
  HttpResult r = c.post("/api/config", Json{{"header_text", big}}.dump(), "application/x-www-form-urlencoded");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.json()["header_text"], big);
}

TEST_F(ServerTest, BodiesOverTheCapAreRefused) {
  Client c = server_->logged_in_client();
  // A body of 21 MiB must be refused with 413, and the server must still answer afterwards.
  const std::string huge(21 * 1024 * 1024, ' ');
  HttpResult r = c.post("/api/config", huge, "application/json");
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(c.get("/api/ping").status, 200);
}

TEST_F(ServerTest, ConfigRouteStoresOnlyItsFourKeys) {
  Client c = server_->logged_in_client();
  // Unknown keys, including "auth", must be dropped from both the answer and config.json; known
  // ones such as reporte_counter are kept.
  HttpResult r = c.post_json("/api/config", {{"reporte_counter", 900}, {"otra", 1}, {"auth", "x"}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json()["reporte_counter"], 900);
  EXPECT_FALSE(r.json().contains("otra"));
  const Json file = Json::parse(test::read_text(server_->app_dir() / "config.json"));
  EXPECT_FALSE(file.contains("otra"));
  EXPECT_FALSE(file.contains("auth"));
  Json ping = c.get("/api/ping").json();
  EXPECT_EQ(ping["status"], "ok");
  // The ping time must hold at least 19 characters.
  EXPECT_EQ(ping["time"].get<std::string>().size() >= 19, true);
}

TEST_F(ServerTest, LoginOutcomes) {
  struct Case {
    std::string user, password, location;
  };
  // Non-ASCII names and passwords must match exactly, since a single different letter fails. Wrong
  // or empty passwords and the other listed accounts are refused.
  const std::vector<Case> cases = {
      {"operador", "clave123", "/"},
      {"ñandú", "contraseña-ñü", "/"},
      {"ñandú", "contraseña-ñu", "/login?error=1"},
      {"operador", "clave1234", "/login?error=1"},
      {"operador", "", "/login?error=1"},
      {"sucursal2", "clave123", "/login?error=1"},
      {"inactivo", "clave123", "/login?error=1"},
      {"sinclave", "", "/login?error=1"},
      {"clavevacia", "", "/login?error=1"},
      {"nadie", "x", "/login?error=1"},
  };
  for (const Case& k : cases) {
    Client c = server_->client();
    HttpResult r = c.post_form("/login", {{"username", k.user}, {"password", k.password}});
    // Every login answers 302; only a redirect to "/" gives a working session.
    EXPECT_EQ(r.status, 302) << k.user;
    EXPECT_EQ(r.header("location"), k.location) << k.user << "/" << k.password;
    EXPECT_EQ(c.get("/api/ping").status, k.location == "/" ? 200 : 401) << k.user;
  }
  // Missing fields count as empty text.
  Client c = server_->client();
  EXPECT_EQ(c.post_form("/login", {}).header("location"), "/login?error=1");
}

// A failed login does not end an existing session; a logout with an empty body redirects to /login
// and does end it.
TEST_F(ServerTest, FailedLoginKeepsTheSessionAndLogoutEndsIt) {
  Client c = server_->logged_in_client();
  EXPECT_EQ(c.post_form("/login", {{"username", "operador"}, {"password", "mal"}}).header("location"),
            "/login?error=1");
  EXPECT_EQ(c.get("/api/ping").status, 200);
  HttpResult out = c.post("/logout", "", "");
  EXPECT_EQ(out.status, 302);
  EXPECT_EQ(out.header("location"), "/login");
  EXPECT_EQ(c.get("/api/ping").status, 401);
}

TEST_F(ServerTest, TamperedCookieIsNoSession) {
  Client c = server_->logged_in_client();
  const std::string cookie = c.cookie_header();
  ASSERT_FALSE(cookie.empty());
  // Flip one character of the signed payload, then of the signature.
  for (size_t pos : {std::string("session=").size() + 3, cookie.size() - 2}) {
    std::string forged = cookie;
    forged[pos] = forged[pos] == 'A' ? 'B' : 'A';
    Client f = server_->client();
    f.set_cookie_header(forged);
    EXPECT_EQ(f.get("/api/ping").status, 401);
  }
  Client f = server_->client();
  // A cookie with an empty signature must be refused as well.
  f.set_cookie_header("session=eyJhdXRoZW50aWNhdGVkIjp0cnVlfQ.");
  EXPECT_EQ(f.get("/api/ping").status, 401);
}

TEST(Login, SessionCookieOptionsAndRestart) {
  ServerOptions options;
  // With SESSION_COOKIE_SECURE set, the cookie must carry Secure as well as HttpOnly and
  // SameSite=Lax, and no Expires, so it lasts only as long as the browser session.
  options.env["SESSION_COOKIE_SECURE"] = "1";
  TestServer server(options);
  Client c = server.client();
  HttpResult r = c.post_form("/login", {{"username", "operador"}, {"password", "clave123"}});
  const std::string cookie = r.header("set-cookie");
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Lax"), std::string::npos);
  EXPECT_NE(cookie.find("Secure"), std::string::npos);
  EXPECT_EQ(cookie.find("Expires"), std::string::npos);
  // Another server (another random key) does not accept this browser's cookie.
  TestServer other;
  Client moved = other.client();
  moved.set_cookie_header(c.cookie_header());
  EXPECT_EQ(moved.get("/api/ping").status, 401);
}

TEST(Login, SameSecretKeyKeepsSessionsAcrossServers) {
  ServerOptions options;
  options.env["SECRET_KEY"] = "a fixed key";
  TestServer first(options);
  Client c = first.logged_in_client();
  TestServer second(options);
  Client again = second.client();
  again.set_cookie_header(c.cookie_header());
  EXPECT_EQ(again.get("/api/ping").status, 200);
  // Plain requests do not send the cookie again.
  EXPECT_EQ(c.get("/api/ping").header("set-cookie"), "");  // plain requests send no cookie
}

TEST(Login, DatabaseDownGivesErrorDbAndTheWarning) {
  ServerOptions options;
  const int closed_port = test::free_port();
  // The share points at the port free_port hands out, where no database answers, so the login must
  // end at error=db and log the warning.
  options.share_files = {{"mysql.php", "<?php $host='127.0.0.1'; $port=" + std::to_string(closed_port) +
                                           "; $user='kv'; $pass='x'; $db_name='cds_servicio';"}};
  TestServer server(options);
  Client c = server.client();
  HttpResult r = c.post_form("/login", {{"username", "operador"}, {"password", "clave123"}});
  EXPECT_EQ(r.header("location"), "/login?error=db");
  EXPECT_NE(server.stderr_text().find("WARNING:app:No se pudo validar el empleado: "), std::string::npos);

  // Missing share values are a failure too, not a mismatch.
  ServerOptions partial;
  // Share values that are missing give error=db too, not a refused password.
  partial.share_files = {{"mysql.php", "<?php $host='127.0.0.1'; $user='kv';"}};
  TestServer server2(partial);
  Client c2 = server2.client();
  EXPECT_EQ(c2.post_form("/login", {{"username", "operador"}, {"password", "clave123"}}).header("location"),
            "/login?error=db");
}

// The socket binds port 0 and getsockname reads back the port the system chose. The backlog lets
// the kernel complete connections that are never accepted, so the login must end at error=db
// through the connect time-out.
TEST(Login, SilentDatabaseHostEndsInErrorDbAfterTheConnectTimeOut) {
  // A loopback listener that never accepts: the connection is made by the
  // kernel and then nothing is ever said.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 16), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ServerOptions options;
  options.share_files = {{"mysql.php", "<?php $host='127.0.0.1'; $port=" + std::to_string(ntohs(addr.sin_port)) +
                                           "; $user='kv'; $pass='x'; $db_name='cds_servicio';"}};
  TestServer server(options);
  Client c = server.client();
  HttpResult r = c.post_form("/login", {{"username", "operador"}, {"password", "clave123"}});
  EXPECT_EQ(r.header("location"), "/login?error=db");
  ::close(fd);
}

TEST(Login, ShareValuesBeatTheEnvironment) {
  // The environment names a dead database; the share's values are used.
  ServerOptions options;
  // The environment names another host and port; the login still succeeds because the share's
  // values are used instead.
  options.env["MYSQL_HOST"] = "192.0.2.1";
  options.env["MYSQL_PORT"] = "1";
  TestServer server(options);
  EXPECT_TRUE(server.client().login());
}

}  // namespace
}  // namespace kv
