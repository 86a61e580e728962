// The real binary against things that fail around it: databases that are
// down, refuse the session or accept and then say nothing; an order API that
// is down, failing or slow; folders it cannot write; a drive Z: that is not
// there. Each request gets the answer its route promises for that failure,
// and the server goes on serving everything else.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/files.h"
#include "common/text.h"
#include "tests/support/server.h"
#include "tests/support/silent_listener.h"
#include "tests/support/small_disk.h"

namespace kv {
namespace {

using test::Client;
using test::HttpResult;
using test::ServerOptions;
using test::TestServer;
using test::write_text;

// Every server of these tests signs sessions with this key, so a session
// opened on a healthy server also opens the doors of one whose staff
// database is broken.
constexpr const char* kSecretKey = "pruebas-de-fallas-0123456789abcdef";

const std::string& session_cookie() {
  static const std::string cookie = [] {
    ServerOptions options;
    options.env["SECRET_KEY"] = kSecretKey;
    TestServer healthy(options);
    Client c = healthy.client();
    if (!c.login()) throw std::runtime_error("fixture login failed");
    return c.cookie_header();
  }();
  return cookie;
}

Client session_client(const TestServer& server) {
  Client c = server.client();
  c.set_cookie_header(session_cookie());
  return c;
}

// The share files for the test databases, with one server's address
// replaced.
std::map<std::string, std::string> share_with(const std::string& mysql_host, int mysql_port,
                                              const std::string& mysql_password, const std::string& pg_host,
                                              int pg_port, const std::string& pg_database) {
  return {{"mysql.php", "<?php\n$host = \"" + mysql_host + "\";\n$port = " + std::to_string(mysql_port) +
                            ";\n$user = \"" + test::db_env().mysql_user + "\";\n$pass = \"" + mysql_password +
                            "\";\n$db_name = \"" + test::db_env().mysql_database + "\";\n"},
          {"postgresql.php", "<?php\n$hostpgl = '" + pg_host + "';\n$port = " + std::to_string(pg_port) +
                                 ";\n$userpgl = '" + test::db_env().pg_user + "';\n$passpgl = '" +
                                 test::db_env().pg_password + "';\n$db = '" + pg_database + "';\n"}};
}

enum class Db { mysql, postgres };
enum class Fault { closed_port, refused_session, silent };

// The requests that touch no database, and what they must still get.
void expect_other_routes_served(const TestServer& server, const std::string& tag) {
  SCOPED_TRACE("other routes, " + tag);
  Client c = session_client(server);
  EXPECT_EQ(c.get("/api/ping").status, 200);
  const Json orders = Json::array({{{"num", 1},
                                    {"orden_compra", "OC-" + tag},
                                    {"nombre", "Ana"},
                                    {"user", "ana"},
                                    {"destino", "RMA"},
                                    {"estado", "recibido bien"},
                                    {"obs", ""},
                                    {"productos", Json::array({{{"codigo", "A1"}, {"nombre", "Tostadora"}, {"cantidad", 1}}})}}});
  EXPECT_EQ(c.post_json("/api/save-csv", {{"orders", orders}}).status, 200);
  EXPECT_EQ(c.get("/api/history").status, 200);
  const HttpResult voucher =
      c.post_json("/api/generate-pdf", {{"tipo", "devolucion"}, {"nro_pedido", "F-" + tag}, {"nombre", "Ana"}});
  EXPECT_EQ(voucher.status, 200) << voucher.body;
}

std::string error_of(const HttpResult& r) {
  try {
    return r.json().value("error", "");
  } catch (...) {
    return {};
  }
}

// A reference that no sale row holds, so the order look-up reaches its last
// stage: the order API, then the sales table by every order-like column,
// then the logistics database.
constexpr const char* kUnsoldReference = "REL-SIN-VENTA-7";

TEST(Faults, DatabaseDownOrRefusingTheSession) {
  const test::DbEnv& db = test::db_env();
  struct Case {
    const char* name;
    Db db;
    Fault fault;
  } cases[] = {
      {"mysql port closed", Db::mysql, Fault::closed_port},
      {"mysql refuses the password", Db::mysql, Fault::refused_session},
      {"postgres port closed", Db::postgres, Fault::closed_port},
      {"postgres refuses the database", Db::postgres, Fault::refused_session},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int closed = test::free_port();
    const bool my = c.db == Db::mysql;
    const bool closed_port = c.fault == Fault::closed_port;
    ServerOptions options;
    options.env["SECRET_KEY"] = kSecretKey;
    options.share_files = share_with(db.mysql_host, my && closed_port ? closed : db.mysql_port,
                                     my && !closed_port ? "no-es-la-clave" : db.mysql_password, db.pg_host,
                                     !my && closed_port ? closed : db.pg_port,
                                     !my && !closed_port ? "no_existe_esta_base" : db.pg_database);
    TestServer server(options);
    Client client = session_client(server);

    if (my) {
      Client fresh = server.client();
      const HttpResult login = fresh.post_form("/login", {{"username", "operador"}, {"password", "clave123"}});
      EXPECT_EQ(login.status, 302);
      EXPECT_EQ(login.header("location"), "/login?error=db");
      EXPECT_EQ(client.get("/api/catalog?q=heladera").status, 500);
      EXPECT_EQ(client.get(std::string("/api/order-products?order=") + kUnsoldReference).status, 500);
      const HttpResult search = client.get("/api/search-history?q=ana");
      ASSERT_EQ(search.status, 200) << search.body;
      EXPECT_EQ(search.json()["sql_error"], "No se pudo consultar SQL.");
      EXPECT_EQ(search.json()["sql_count"], 0);
      // The logistics database is fine.
      EXPECT_EQ(client.get("/api/pedido-id?q=1").status, 200);
      const std::string log = server.stderr_text();
      EXPECT_NE(log.find("WARNING:app:No se pudo validar el empleado: "), std::string::npos) << log;
      EXPECT_NE(log.find("WARNING:app:No se pudo consultar tb_ventas directamente: "), std::string::npos);
      EXPECT_NE(log.find("WARNING:app:No se pudo buscar cliente en tb_ventas: "), std::string::npos);
    } else {
      EXPECT_EQ(client.get("/api/pedido-id?q=1").status, 500);
      EXPECT_EQ(client.get("/api/product-sales?q=heladera").status, 500);
      const HttpResult order = client.get(std::string("/api/order-products?order=") + kUnsoldReference);
      EXPECT_EQ(order.status, 502) << order.body;
      EXPECT_FALSE(error_of(order).empty()) << order.body;
      // The sales database is fine.
      EXPECT_TRUE(server.client().login());
      EXPECT_EQ(client.get("/api/catalog?q=heladera").status, 200);
    }
    expect_other_routes_served(server, c.name[0] == 'm' ? "m" : "p");
  }
}

// Servers that accept the connection and then never answer. Where the route
// has a time-out it is answered once the time-out runs out; meanwhile every
// other request is served.
TEST(Faults, SilentDatabaseWithTimeOutsIsAnsweredWhenTheyRunOut) {
  const test::DbEnv& db = test::db_env();
  test::SilentListener silent_mysql, silent_pg;
  ServerOptions mysql_options, pg_options;
  mysql_options.env["SECRET_KEY"] = pg_options.env["SECRET_KEY"] = kSecretKey;
  mysql_options.share_files = share_with(db.mysql_host, silent_mysql.port(), db.mysql_password, db.pg_host,
                                         db.pg_port, db.pg_database);
  pg_options.share_files = share_with(db.mysql_host, db.mysql_port, db.mysql_password, db.pg_host,
                                      silent_pg.port(), db.pg_database);
  TestServer mysql_down(mysql_options), pg_down(pg_options);

  auto later = [](std::function<HttpResult()> call) { return std::async(std::launch::async, call); };
  auto login = later([&] {
    Client c = mysql_down.client();
    return c.post_form("/login", {{"username", "operador"}, {"password", "clave123"}});
  });
  auto catalog = later([&] { return session_client(mysql_down).get("/api/catalog?q=heladera"); });
  auto order = later([&] {
    return session_client(mysql_down).get(std::string("/api/order-products?order=") + kUnsoldReference);
  });
  auto logistics = later([&] {
    return session_client(pg_down).get(std::string("/api/order-products?order=") + kUnsoldReference);
  });
  silent_mysql.wait_for(3);
  silent_pg.wait_for(1);
  expect_other_routes_served(mysql_down, "mysql-silent");
  expect_other_routes_served(pg_down, "pg-silent");

  const HttpResult login_answer = login.get();
  EXPECT_EQ(login_answer.status, 302);
  EXPECT_EQ(login_answer.header("location"), "/login?error=db");
  EXPECT_EQ(catalog.get().status, 500);
  EXPECT_EQ(order.get().status, 500);
  const HttpResult logistics_answer = logistics.get();
  EXPECT_EQ(logistics_answer.status, 502) << logistics_answer.body;
  EXPECT_FALSE(error_of(logistics_answer).empty());
  EXPECT_EQ(session_client(mysql_down).get("/api/ping").status, 200);
}

// The logistics searches connect without a time-out: a silent server holds
// those requests for as long as it stays silent, and nothing else.
TEST(Faults, SilentDatabaseWithoutTimeOutHoldsOnlyItsOwnRequests) {
  const test::DbEnv& db = test::db_env();
  test::SilentListener silent_pg;
  ServerOptions options;
  options.env["SECRET_KEY"] = kSecretKey;
  options.share_files =
      share_with(db.mysql_host, db.mysql_port, db.mysql_password, db.pg_host, silent_pg.port(), db.pg_database);
  TestServer server(options);

  constexpr int kHeld = 20;
  std::vector<std::future<HttpResult>> held;
  for (int i = 0; i < kHeld; ++i) {
    held.push_back(std::async(std::launch::async, [&, i] {
      return session_client(server).get(std::string(i % 2 ? "/api/pedido-id?q=" : "/api/product-sales?q=") +
                                        std::to_string(i));
    }));
  }
  silent_pg.wait_for(kHeld);
  expect_other_routes_served(server, "held");
  EXPECT_TRUE(server.client().login());
  EXPECT_EQ(session_client(server).get("/api/catalog?q=heladera").status, 200);
  for (auto& f : held) {
    EXPECT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "answered without an answer";
  }

  // The database hangs up: the held requests fail, and the server serves on.
  silent_pg.release();
  for (auto& f : held) EXPECT_EQ(f.get().status, 500);
  EXPECT_EQ(session_client(server).get("/api/ping").status, 200);
}

// A stand-in for the order API on loopback. What it does depends on the
// order asked for: "LENTO" waits until the test lets it go, "COLGADO" never
// answers while the test runs, "FALLA" answers 500, anything else one item.
class OrderApi {
 public:
  OrderApi() {
    server_.Post("/pedidos", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string pedido = req.get_param_value("pedido");
      {
        std::unique_lock<std::mutex> hold(lock_);
        ++calls_;
        changed_.notify_all();
        if (pedido == "LENTO") changed_.wait(hold, [&] { return let_go_ || stopping_; });
        if (pedido == "COLGADO") changed_.wait(hold, [&] { return stopping_; });
      }
      if (pedido == "FALLA") {
        res.status = 500;
        res.set_content("{}", "application/json");
        return;
      }
      res.set_content(R"([{"ean": "7790001 PROV-1", "nombre": "Heladera", "cantidad": 2,
                           "cliente_nombre": "Ana Api", "cliente_user": "ana_api"}])",
                      "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~OrderApi() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
      changed_.notify_all();
    }
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/pedidos"; }
  void wait_for_calls(int count) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return calls_ >= count; });
  }
  void let_go() {
    std::lock_guard<std::mutex> hold(lock_);
    let_go_ = true;
    changed_.notify_all();
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable changed_;
  int calls_ = 0;
  bool let_go_ = false, stopping_ = false;
};

TEST(Faults, OrderApiDownFailingSlowOrSilent) {
  OrderApi api;
  ServerOptions options;
  options.env["SECRET_KEY"] = kSecretKey;
  options.env["PEDIDO_API_URL"] = api.url();
  options.env["PEDIDO_API_KEY"] = "clave-api";
  TestServer server(options);
  ServerOptions down_options = options;
  down_options.env["PEDIDO_API_URL"] = "http://127.0.0.1:" + std::to_string(test::free_port()) + "/pedidos";
  TestServer api_down(down_options);

  // Past the API's 25 s time-out: the look-up gives up with 502.
  auto silent = std::async(std::launch::async,
                           [&] { return session_client(server).get("/api/order-products?order=COLGADO"); });
  auto slow = std::async(std::launch::async,
                         [&] { return session_client(server).get("/api/order-products?order=LENTO"); });
  api.wait_for_calls(2);
  expect_other_routes_served(server, "api-waiting");
  EXPECT_EQ(slow.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  api.let_go();
  const HttpResult slow_answer = slow.get();
  ASSERT_EQ(slow_answer.status, 200) << slow_answer.body;
  EXPECT_EQ(slow_answer.json()["items"][0]["codigo"], "7790001");
  EXPECT_EQ(slow_answer.json()["customer_source"], "microcontrolador");

  const HttpResult failing = session_client(server).get("/api/order-products?order=FALLA");
  EXPECT_EQ(failing.status, 502);
  // The operator reads the service's own failure, as the log does.
  EXPECT_NE(error_of(failing).find("«FALLA» (servicio de pedidos): 500 Server Error: Internal Server Error "
                                   "for url: " + api.url()),
            std::string::npos)
      << failing.body;
  EXPECT_NE(server.stderr_text().find("500 Server Error: Internal Server Error for url: " + api.url()),
            std::string::npos);

  const HttpResult down = session_client(api_down).get("/api/order-products?order=REL-1");
  EXPECT_EQ(down.status, 502);
  EXPECT_FALSE(error_of(down).empty()) << down.body;
  expect_other_routes_served(api_down, "api-down");

  const HttpResult silent_answer = silent.get();
  EXPECT_EQ(silent_answer.status, 502) << silent_answer.body;
  EXPECT_FALSE(error_of(silent_answer).empty());
  EXPECT_EQ(session_client(server).get("/api/ping").status, 200);
}

Json one_order(const std::string& oc) {
  return Json::array({{{"num", 1},
                       {"orden_compra", oc},
                       {"nombre", "Ana"},
                       {"user", "ana"},
                       {"destino", "STOCK"},
                       {"estado", "recibido bien"},
                       {"obs", ""},
                       {"productos", Json::array({{{"codigo", "A1"}, {"nombre", "Tostadora"}, {"cantidad", 1}}})}}});
}

const Json kReport = {{"comprador", "Ana"}, {"precio", "10"}, {"prod_nombre", "Horno"}, {"prod_codigo", "H1"}};
const Json kVoucher = {{"tipo", "cambio"}, {"nro_pedido", "77"}, {"nombre", "Ana"}};

std::set<std::string> files_under(const fs::path& folder) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file()) out.insert(fs::relative(it->path(), folder).string());
  }
  return out;
}

// The export folder named in config.json sits under a plain file: the lists
// and documents go to the data folder's own export folder instead.
TEST(Faults, ExportFolderThatCannotBeMadeFallsBackToTheDataFolder) {
  ServerOptions options;
  options.env["SECRET_KEY"] = kSecretKey;
  TestServer server(options);
  Client c = session_client(server);
  write_text(server.root() / "bloqueo", "un archivo, no una carpeta");
  const std::string blocked = (server.root() / "bloqueo" / "exports").string();
  ASSERT_EQ(c.post_json("/api/config", {{"csv_path", blocked}}).status, 200);

  const HttpResult saved = c.post_json("/api/save-csv", {{"orders", one_order("OC-1")}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(fs::path(saved.json()["path"].get<std::string>()).parent_path(), server.export_dir());
  EXPECT_EQ(c.post_json("/api/generate-pdf", kVoucher).status, 200);
  EXPECT_EQ(c.post_json("/api/technical-report", kReport).status, 200);
  EXPECT_TRUE(fs::exists(server.reports_dir() / "cambio_ml_77.pdf"));
  EXPECT_EQ(c.get("/api/history").json()["items"].size(), 3u);
}

// Folders and files that cannot be written at all: each document fails with
// the server's 500, leaves no half-written files, and the next request is
// served; once the folder is back, documents are issued again.
TEST(Faults, UnwritableFoldersFailTheRequestAndNothingElse) {
  struct Case {
    const char* name;
    // Environment of the server; "{blocked}" stands for a path under a plain file.
    std::map<std::string, std::string> env;
    bool reports_folder_blocked;
    int save_status, voucher_status, report_status;
  } cases[] = {
      {"reports folder is a file", {}, true, 200, 500, 500},
      {"data folder cannot be made", {{"DATA_DIR", "{blocked}/data"}}, false, 500, 500, 500},
      {"config.json cannot be written", {{"CONFIG_PATH", "{blocked}/config.json"}}, false, 200, 500, 500},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    test::TempDir outside;
    const fs::path blocker = outside.path() / "bloqueo";
    write_text(blocker, "un archivo, no una carpeta");
    ServerOptions options;
    options.env["SECRET_KEY"] = kSecretKey;
    for (auto [key, value] : k.env) {
      if (starts_with(value, "{blocked}")) value = blocker.string() + value.substr(9);
      options.env[key] = value;
    }
    TestServer server(options);
    Client c = session_client(server);
    if (k.reports_folder_blocked) {
      ASSERT_EQ(c.post_json("/api/config", {{"reporte_counter", 500}}).status, 200);
      write_text(server.export_dir() / "reportes", "un archivo, no una carpeta");
    }
    const std::set<std::string> before = files_under(server.root());

    EXPECT_EQ(c.post_json("/api/save-csv", {{"orders", one_order("OC-2")}}).status, k.save_status);
    EXPECT_EQ(c.get("/api/ping").status, 200);
    EXPECT_EQ(c.post_json("/api/generate-pdf", kVoucher).status, k.voucher_status);
    EXPECT_EQ(c.get("/api/ping").status, 200);
    EXPECT_EQ(c.post_json("/api/technical-report", kReport).status, k.report_status);
    EXPECT_EQ(c.get("/api/ping").status, 200);

    // No document left a file behind: no record naming a missing page or
    // PDF, no temporary file.
    std::set<std::string> added;
    for (const std::string& f : files_under(server.root()))
      if (!before.count(f) && f.find("devoluciones-") == std::string::npos) added.insert(f);
    for (const std::string& f : added) {
      // opened_urls.txt: the browser stand-in, whose timer may fire late;
      // ultimo_numero_emitido.json: the numbers the failed documents took.
      EXPECT_TRUE(f == "stderr.txt" || f == "stdout.txt" || f == "opened_urls.txt" ||
                  ends_with(f, "open_report.json") || ends_with(f, "config.json") ||
                  ends_with(f, "ultimo_numero_emitido.json"))
          << "left behind: " << f;
    }

    if (k.reports_folder_blocked) {
      fs::remove(server.export_dir() / "reportes");
      const HttpResult again = c.post_json("/api/generate-pdf", kVoucher);
      ASSERT_EQ(again.status, 200) << again.body;
      // Numbers taken by the failed documents are not issued again.
      EXPECT_EQ(c.get("/api/config").json()["reporte_counter"], 503);
    }
  }
}

// Without drive Z: the network folders count as empty and everything still
// answers; a document only there is reported missing.
TEST(Faults, DriveZMissing) {
  ServerOptions options;
  options.env["SECRET_KEY"] = kSecretKey;
  TestServer server(options);
  fs::remove_all(server.drive_z());
  Client c = session_client(server);

  ASSERT_EQ(c.post_json("/api/save-csv", {{"orders", one_order("OC-Z")}}).status, 200);
  EXPECT_EQ(c.post_json("/api/report-text", {{"orders", one_order("OC-Z")}}).status, 200);
  EXPECT_EQ(c.get("/api/duplicate-csvs").json(), Json({{"groups", Json::array()}}));
  EXPECT_EQ(c.get("/api/history").json()["items"].size(), 1u);
  EXPECT_EQ(c.get("/api/search-history?q=OC-Z").status, 200);
  const HttpResult catalog = c.get("/api/catalog?q=nada-de-nada-zz");
  ASSERT_EQ(catalog.status, 200);
  EXPECT_EQ(catalog.json()["count"], 0);
  EXPECT_EQ(c.post_json("/api/generate-pdf", kVoucher).status, 200);
  const HttpResult missing = c.get("/api/report-file/solo_en_la_red.pdf");
  EXPECT_EQ(missing.status, 404);
  EXPECT_TRUE(starts_with(missing.body, "No se pudo reimprimir: la unidad de reportes no esta disponible"));
  EXPECT_EQ(c.post_json("/api/duplicate-csvs/resolve", {{"delete", {"devoluciones-no-existe.csv"}}}).json()["deleted"],
            Json::array());
  EXPECT_EQ(c.get("/api/ping").status, 200);
}

// A second start on a port the first one serves cannot listen and ends; the
// first goes on alone, so one process keeps the counter and the open list.
TEST(Faults, SecondStartOnATakenPortEnds) {
  TestServer first;
  ServerOptions options;
  options.env["KV_DEVOLUCIONES_PORT"] = std::to_string(first.port());
  options.wait_ready = false;
  TestServer second(options);
  const int status = second.wait_exit();
  EXPECT_NE(status, -1) << "the second start is still running";
  EXPECT_NE(status, 0);
  EXPECT_NE(second.stderr_text().find("No se pudo escuchar en el puerto " + std::to_string(first.port())),
            std::string::npos);
  // The operator's browser still opens on the desk that is already running:
  // the timer runs to its end before the failed start exits.
  EXPECT_EQ(second.opened_urls(), std::vector<std::string>{"http://127.0.0.1:" + std::to_string(first.port()) + "/"});
  // The port stays usable by a restart once the first has gone.
  EXPECT_EQ(first.logged_in_client().get("/api/ping").status, 200);
  first.kill_now();
  TestServer restarted(options);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int ping = 0;
  while (restarted.running() && std::chrono::steady_clock::now() < deadline) {
    Client c(first.port());
    ping = c.get("/api/ping").status;
    if (ping != 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(ping, 401) << "a restart on the same port serves (401: no session yet)";
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A full disk under the export folder: the save, the voucher and the
// technical report each answer JSON in Spanish naming the file and the
// reason; the files already there keep their bytes, nothing new is left, and
// the numbers the failed documents took are not issued again.
TEST(Faults, FullExportDiskAnswersWhatCouldNotBeWrittenAndWhy) {
  test::TempDir outside;
  test::SmallDisk disk(outside.path() / "disco", 4 << 20);
  if (!disk.mounted()) GTEST_SKIP() << disk.reason();
  const fs::path exports = outside.path() / "disco" / "exportaciones";
  ServerOptions options;
  options.env["SECRET_KEY"] = kSecretKey;
  TestServer server(options);
  write_text(server.app_dir() / "config.json",
             Json({{"csv_path", exports.string()}, {"reporte_counter", 7000}}).dump(2));
  Client c = session_client(server);
  const HttpResult saved = c.post_json("/api/save-csv", {{"orders", one_order("OC-1")}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  const std::string list = saved.json()["path"];
  ASSERT_EQ(fs::path(list).parent_path(), exports);
  ASSERT_EQ(c.post_json("/api/generate-pdf", kVoucher).status, 200);

  const auto before = disk.files();
  disk.fill();
  const Json two_orders = [] {
    Json orders = one_order("OC-1");
    orders.push_back(one_order("OC-2")[0]);
    return orders;
  }();
  struct Step {
    const char* route;
    Json body;
    std::string file_named;  // the answer names this path
    std::string then;        // and says this
  } steps[] = {
      {"/api/save-csv", {{"orders", two_orders}}, list, "La lista no se guard\u00F3"},
      {"/api/generate-pdf", kVoucher, (exports / "reportes" / "RT-00007001_").string(),
       "El n\u00FAmero RT-00007001 qued\u00F3 usado y no se vuelve a dar; no qued\u00F3 ning\u00FAn archivo de este "
       "comprobante."},
      {"/api/technical-report", kReport, (exports / "reportes" / "RT-00007002_").string(),
       "El n\u00FAmero RT-00007002 qued\u00F3 usado"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.route);
    const HttpResult r = c.post_json(step.route, step.body);
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(r.header("content-type"), "application/json");
    const std::string error = error_of(r);
    EXPECT_TRUE(has(error, "No se pudo escribir " + step.file_named)) << error;
    EXPECT_TRUE(has(error, ": el disco est\u00E1 lleno")) << error;
    EXPECT_TRUE(has(error, step.then)) << error;
    EXPECT_EQ(c.get("/api/ping").status, 200);
  }
  EXPECT_EQ(disk.files(), before);  // byte for byte, and nothing new

  disk.free_space();
  const HttpResult again = c.post_json("/api/generate-pdf", kVoucher);
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.header("x-proforma"), "RT-00007003");
}

// A full disk under config.json: the settings save and a voucher answer JSON
// in Spanish naming config.json and the reason; config.json keeps its bytes,
// and the voucher spent no number.
TEST(Faults, FullConfigDiskAnswersWhatCouldNotBeWrittenAndWhy) {
  test::TempDir outside;
  test::SmallDisk disk(outside.path() / "disco", 1 << 20);
  if (!disk.mounted()) GTEST_SKIP() << disk.reason();
  const fs::path config = outside.path() / "disco" / "config.json";
  ServerOptions options;
  options.env["SECRET_KEY"] = kSecretKey;
  options.env["CONFIG_PATH"] = config.string();
  TestServer server(options);
  Client c = session_client(server);
  ASSERT_EQ(c.post_json("/api/config", {{"reporte_counter", 8000}, {"header_text", "antes"}}).status, 200);
  const std::string stored = test::read_text(config);
  disk.fill();

  const HttpResult settings = c.post_json("/api/config", {{"header_text", "despu\u00E9s"}});
  EXPECT_EQ(settings.status, 500) << settings.body;
  EXPECT_EQ(settings.header("content-type"), "application/json");
  EXPECT_TRUE(has(error_of(settings), "No se pudo escribir " + config.string() + ": el disco est\u00E1 lleno"))
      << settings.body;
  EXPECT_TRUE(has(error_of(settings), "La configuraci\u00F3n no se guard\u00F3")) << settings.body;

  const HttpResult voucher = c.post_json("/api/generate-pdf", kVoucher);
  EXPECT_EQ(voucher.status, 500) << voucher.body;
  EXPECT_EQ(error_of(voucher), "No se pudo escribir " + config.string() +
                                   ": el disco est\u00E1 lleno. No se us\u00F3 ning\u00FAn n\u00FAmero y no "
                                   "qued\u00F3 ning\u00FAn archivo de este comprobante.");
  EXPECT_EQ(test::read_text(config), stored);
  EXPECT_TRUE(list_files(server.reports_dir()).empty());
  EXPECT_EQ(c.get("/api/config").json()["header_text"], "antes");

  disk.free_space();
  const HttpResult again = c.post_json("/api/generate-pdf", kVoucher);
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.header("x-proforma"), "RT-00008000");
}

}  // namespace
}  // namespace kv
