// The list routes over HTTP against the real server: the save lifecycle of
// the open list, download, upload, the daily text under a fixed clock, and
// what bad input gets.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <regex>
#include <thread>

#include "common/files.h"
#include "common/time.h"
#include "tests/support/server.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using test::TestServer;

// The first order has an obs padded with spaces, codigo_proveedor X1 and quantity 2. The second
// has an empty user and empty obs, and its quantity is the text "1".
const Json kOrders = Json::parse(R"([
  {"num": 1, "orden_compra": "2000012345", "nombre": "Ana Pérez", "user": "ANAP", "destino": "RMA",
   "estado": "recibido bien", "obs": " caja rota ",
   "productos": [{"codigo": "A1", "nombre": "Mouse, \"pro\"", "cantidad": 2, "sku": "S1",
                  "codigo_proveedor": "X1"}]},
  {"num": 2, "orden_compra": "", "nombre": "Beto", "user": "", "destino": "STOCK", "estado": "",
   "productos": [{"codigo": "B2", "nombre": "Heladera", "cantidad": "1"}]}
])");

// Sets "orders" in extra, replacing any orders key extra already held, and returns the result as
// the request body.
Json body_with(Json orders, Json extra = Json::object()) {
  extra["orders"] = std::move(orders);
  return extra;
}

// Names are sorted so comparisons do not depend on the order the folder is listed in.
std::vector<std::string> list_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::path& p : list_files(folder)) names.push_back(p.filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class ListRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without the test databases the test is skipped, not failed.
    if (!test::db_env().available()) GTEST_SKIP() << "the test databases are not running";
  }
};

TEST_F(ListRoutes, SaveLifecycleOfTheOpenList) {
  test::ServerOptions options;
  // With the clock fixed, a new list is named devoluciones-05-03-25-14-07 plus any suffix.
  options.faketime = "2025-03-05 14:07:00";
  TestServer server(options);
  test::Client client = server.logged_in_client();
  const fs::path state_file = server.app_dir() / "data" / "open_report.json";
  const fs::path exports = server.export_dir();

  // A list stored earlier in the same minute keeps its file.
  test::write_text(exports / "devoluciones-05-03-25-14-07.csv", "antes");

  // The file written just before takes the plain name for this minute, so the first save claims
  // the -2 suffix.
  test::HttpResult r = client.post_json("/api/save-csv", body_with(kOrders));
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string first = "devoluciones-05-03-25-14-07-2.csv";
  Json answer = r.json();
  // The version must be 16 lowercase hex digits. It is removed so the rest of the answer can be
  // compared exactly.
  EXPECT_TRUE(std::regex_match(answer.value("version", ""), std::regex("[0-9a-f]{16}"))) << answer;
  answer.erase("version");
  // Worked from kOrders: the first order gives its user with the obs trimmed in parentheses, and
  // "2x X1" from quantity 2 and codigo_proveedor X1. The second order adds nothing to either text,
  // and the date reads 05/03.
  EXPECT_EQ(answer, Json({{"status", "abierto"},
                            {"filename", first},
                            {"path", (exports / first).string()},
                            {"summary",
                             {{"usuarios", "DEVOLUCIONES DEL DIA (05/03) ANAP(caja rota), "},
                              {"rmas", "2x X1"}}}}));
  EXPECT_EQ(test::read_text(exports / "devoluciones-05-03-25-14-07.csv"), "antes");
  // The state file is matched as exact text, so its separators and key order matter.
  EXPECT_EQ(test::read_text(state_file),
            "{\"filename\": \"" + first + "\", \"status\": \"abierto\"}");
  const test::HttpResult download = client.post_json("/api/download-csv", body_with(kOrders));
  // The saved file holds the same bytes a download of the same orders gives.
  EXPECT_EQ(test::read_text(exports / first), download.body);

  // Later saves rewrite the open list with the whole list the browser holds.
  Json fewer = Json::array({kOrders[1]});
  // The save goes to the open list and rewrites all of it, so the file ends with the single order.
  r = client.post_json("/api/save-csv", body_with(fewer));
  EXPECT_EQ(r.json()["filename"], first);
  EXPECT_EQ(test::read_text(exports / first),
            client.post_json("/api/download-csv", body_with(fewer)).body);

  // A list opened on an earlier day stays the open list.
  const std::string older = "devoluciones-28-02-25-09-15.csv";
  // The hand-written state names a list from 28 February. Saves keep going to it whatever its day.
  test::write_text(state_file, "{\"filename\": \"" + older + "\", \"status\": \"abierto\"}");
  r = client.post_json("/api/save-csv", body_with(kOrders));
  EXPECT_EQ(r.json()["filename"], older);
  EXPECT_EQ(r.json()["status"], "abierto");
  // close true still writes that list, then answers and stores the status as closed.
  r = client.post_json("/api/save-csv", body_with(kOrders, {{"close", true}}));
  EXPECT_EQ(r.json()["filename"], older);
  EXPECT_EQ(r.json()["status"], "cerrado");
  EXPECT_EQ(test::read_text(state_file),
            "{\"filename\": \"" + older + "\", \"status\": \"cerrado\"}");

  // After the close the next save begins a new list.
  r = client.post_json("/api/save-csv", body_with(fewer));
  // The new list gets -3 because the plain name and -2 are both taken.
  EXPECT_EQ(r.json()["filename"], "devoluciones-05-03-25-14-07-3.csv");
  // The closing save wrote kOrders to the older list, so it holds the first download's bytes.
  EXPECT_EQ(test::read_text(exports / older), download.body);

  // A requested list name wins when it has the list form; its folder part
  // is dropped. Other names fall back to the open list.
  r = client.post_json("/api/save-csv",
                       body_with(kOrders, {{"filename", " C:\\otra\\devoluciones-01-01-25-08-00.csv "},
                                           {"close", "si"}}));
  // The name is trimmed and its Windows folder part dropped. close "si" closes the list as true
  // did.
  EXPECT_EQ(r.json()["filename"], "devoluciones-01-01-25-08-00.csv");
  EXPECT_EQ(r.json()["status"], "cerrado");
  EXPECT_EQ(test::read_text(exports / "devoluciones-01-01-25-08-00.csv"), download.body);
  for (const Json& name : {Json("otra.csv"), Json("../devoluciones-x.txt"), Json(nullptr)}) {
    r = client.post_json("/api/save-csv", body_with(kOrders, {{"filename", name}, {"close", 0}}));
    // Each invalid name falls back to the open list. None is open after the closing save, so the
    // first of these begins -4 and the other two reuse it, since close 0 leaves it open.
    EXPECT_EQ(r.json()["filename"], "devoluciones-05-03-25-14-07-4.csv") << name;
    EXPECT_EQ(r.json()["status"], "abierto");
  }
  // Six files in all: every list written above, plus the one written by hand, which keeps its
  // bytes.
  EXPECT_EQ(list_names(exports),
            (std::vector<std::string>{"devoluciones-01-01-25-08-00.csv",
                                      "devoluciones-05-03-25-14-07-2.csv",
                                      "devoluciones-05-03-25-14-07-3.csv",
                                      "devoluciones-05-03-25-14-07-4.csv",
                                      "devoluciones-05-03-25-14-07.csv", older}));
}

// A state file that cannot be read may name the list that was open: it is
// renamed aside, never overwritten, and the save that finds it says so. A
// state without a status is readable and simply names no open list.
TEST_F(ListRoutes, UnreadableStateIsKeptAsideAndReported) {
  TestServer server;
  test::Client client = server.logged_in_client();
  const fs::path data = server.app_dir() / "data";
  const fs::path state_file = data / "open_report.json";
  // Collects the files in the data folder whose names start with the put-aside prefix.
  const auto aside_files = [&] {
    std::vector<fs::path> found;
    for (const fs::path& p : list_files(data)) {
      if (p.filename().string().rfind("open_report.json.ilegible-", 0) == 0) found.push_back(p);
    }
    return found;
  };
  struct Case {
    std::string content;
    std::string problem;
  };
  // The three unreadable kinds are broken JSON, JSON that is not an object, and bytes that are not
  // UTF-8. Each comes with the problem text its notice must contain.
  const std::vector<Case> cases = {
      {"{no es json", "no es JSON"},
      {"[1, 2]", "no es un objeto JSON"},
      {"{\"filename\": \"devoluciones-\xf1.csv\", \"status\": \"abierto\"}", "no está en UTF-8"},
  };
  for (const Case& c : cases) {
    // The put-aside files are cleared first so each case finds exactly one of its own.
    for (const fs::path& p : aside_files()) fs::remove(p);
    test::write_text(state_file, c.content);
    const test::HttpResult r = client.post_json("/api/save-csv", body_with(kOrders));
    ASSERT_EQ(r.status, 200) << c.content;
    const std::vector<fs::path> aside = aside_files();
    ASSERT_EQ(aside.size(), 1u) << c.content;
    // The put-aside copy keeps the unreadable state byte for byte.
    EXPECT_EQ(test::read_text(aside[0]), c.content);
    const std::string notice = r.json().value("aviso", "");
    // The notice under "aviso" names both the problem and the put-aside file, and the save itself
    // still succeeds.
    EXPECT_NE(notice.find(c.problem), std::string::npos) << notice;
    EXPECT_NE(notice.find(aside[0].filename().string()), std::string::npos) << notice;
    EXPECT_TRUE(fs::exists(server.export_dir() / r.json()["filename"].get<std::string>()));
    // The new state names the list just written.
    EXPECT_EQ(Json::parse(test::read_text(state_file))["filename"], r.json()["filename"]);
  }
  // The server's stderr must also carry a warning about the state.
  const std::string log = server.stderr_text();
  EXPECT_NE(log.find("WARNING:app:El estado de la lista abierta"), std::string::npos) << log;

  // Readable, naming no open list: nothing put aside, nothing said.
  for (const fs::path& p : aside_files()) fs::remove(p);
  // A state with a filename but no status names no open list, so that filename is not reused.
  test::write_text(state_file, "{\"filename\": \"devoluciones-x.csv\"}");
  const test::HttpResult r = client.post_json("/api/save-csv", body_with(kOrders));
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.json()["filename"], "devoluciones-x.csv");
  EXPECT_FALSE(r.json().contains("aviso"));
  EXPECT_TRUE(aside_files().empty());
}

// A save may say which version of the list it replaces. A stale one is
// refused with the list as it is now and writes nothing; one without a
// version saves as it always did.
TEST_F(ListRoutes, VersionedSave) {
  TestServer server;
  test::Client client = server.logged_in_client();
  const fs::path exports = server.export_dir();
  const fs::path state_file = server.app_dir() / "data" / "open_report.json";
  const Json one = Json::array({kOrders[0]});
  const Json two = kOrders;

  // A page that starts a new list bases it on "" (no list).
  test::HttpResult r = client.post_json("/api/save-csv", body_with(one, {{"version", ""}}));
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string name = r.json()["filename"];
  const std::string v1 = r.json()["version"];
  // The history route reports the same version the save returned.
  r = client.get("/api/history/" + name);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json()["version"], v1);

  // Every write moves the version on, even one of the same orders.
  r = client.post_json("/api/save-csv", body_with(one, {{"filename", name}, {"version", v1}}));
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string v2 = r.json()["version"];
  EXPECT_NE(v2, v1);
  // Without a filename the save goes to the open list, which is name.
  r = client.post_json("/api/save-csv", body_with(two, {{"version", v2}}));
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string v3 = r.json()["version"];
  EXPECT_NE(v3, v2);
  EXPECT_EQ(client.get("/api/history/" + name).json()["version"], v3);

  // Stale saves: the current list comes back and nothing is written, for a
  // save to the open list, to the list by name, and one that meant to begin
  // a new list while one is open.
  const std::string bytes = test::read_text(exports / name);
  const std::string state = test::read_text(state_file);
  const Json expected_orders = client.get("/api/history/" + name).json()["orders"];
  // The four stale saves are an old version, v2 by name, "" while a list is open, and v2 with
  // close. Each gets 409 with the current name, version v3, status and orders, and the file and
  // state stay untouched.
  for (const Json& extra : {Json{{"version", v1}}, Json{{"version", v2}, {"filename", name}},
                            Json{{"version", ""}}, Json{{"version", v2}, {"close", true}}}) {
    r = client.post_json("/api/save-csv", body_with(one, extra));
    ASSERT_EQ(r.status, 409) << extra << r.body;
    const Json answer = r.json();
    EXPECT_EQ(answer["filename"], name);
    EXPECT_EQ(answer["version"], v3);
    EXPECT_EQ(answer["status"], "abierto");
    EXPECT_EQ(answer["orders"], expected_orders);
    EXPECT_FALSE(answer.value("error", "").empty());
    EXPECT_EQ(test::read_text(exports / name), bytes);
    EXPECT_EQ(test::read_text(state_file), state);
  }
  // The stale "" save claimed no new name either.
  EXPECT_EQ(list_names(exports), std::vector<std::string>{name});

  // A list that does not exist is at version "": a new name is taken with
  // it, and any other version is stale (with no orders and no name).
  const std::string other = "devoluciones-01-01-25-08-00.csv";
  // The list named other does not exist, so only "" matches. "abc" is stale and gets an empty
  // name, no orders, and no file is written.
  r = client.post_json("/api/save-csv", body_with(one, {{"filename", other}, {"version", "abc"}}));
  ASSERT_EQ(r.status, 409);
  EXPECT_EQ(r.json()["filename"], "");
  EXPECT_EQ(r.json()["orders"], Json::array());
  EXPECT_FALSE(fs::exists(exports / other));
  // "" creates the list under the requested name and closes it in the same save.
  r = client.post_json("/api/save-csv", body_with(one, {{"filename", other}, {"version", ""}, {"close", true}}));
  ASSERT_EQ(r.status, 200) << r.body;
  // The closed list answers its status to a stale save.
  r = client.post_json("/api/save-csv", body_with(two, {{"filename", other}, {"version", v1}}));
  ASSERT_EQ(r.status, 409);
  EXPECT_EQ(r.json()["status"], "cerrado");

  // Without a version the save writes whatever the list held, as always.
  r = client.post_json("/api/save-csv", body_with(one, {{"filename", name}}));
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(test::read_text(exports / name), bytes);
  // A null version counts as no version.
  r = client.post_json("/api/save-csv", body_with(one, {{"filename", name}, {"version", nullptr}}));
  EXPECT_EQ(r.status, 200);
}

// Saves racing on one version: exactly one wins, the others are told.
TEST_F(ListRoutes, ConcurrentVersionedSavesLetOneWin) {
  TestServer server;
  test::Client first = server.logged_in_client();
  test::HttpResult r = first.post_json("/api/save-csv", body_with(Json::array({kOrders[0]})));
  ASSERT_EQ(r.status, 200);
  const std::string version = r.json()["version"];
  // Every thread sends the same session cookie, so all eight save as one logged-in user.
  const std::string cookies = first.cookie_header();
  std::vector<int> statuses(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < statuses.size(); ++i) {
    threads.emplace_back([&, i] {
      test::Client client(server.port());
      client.set_cookie_header(cookies);
      Json order = kOrders[1];
      // Each thread's second order gets its own purchase order, so no two bodies are alike.
      order["orden_compra"] = "30000000" + std::to_string(10 + i);
      statuses[i] = client.post_json("/api/save-csv",
                                     body_with(Json::array({kOrders[0], order}), {{"version", version}}))
                        .status;
    });
  }
  for (std::thread& t : threads) t.join();
  // Exactly one save wins and the other seven get 409, so the version check and the write must act
  // as one step per list.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409), 7);
}

TEST_F(ListRoutes, ConcurrentSavesShareOneNewList) {
  TestServer server;
  const std::string cookies = server.logged_in_client().cookie_header();
  std::vector<std::string> names(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < names.size(); ++i) {
    threads.emplace_back([&, i] {
      test::Client client(server.port());
      client.set_cookie_header(cookies);
      const test::HttpResult r = client.post_json("/api/save-csv", body_with(kOrders));
      // On a failure the body is kept instead of the name, so the mismatch shows the server's
      // answer.
      names[i] = r.status == 200 ? r.json()["filename"].get<std::string>() : r.body;
    });
  }
  for (std::thread& t : threads) t.join();
  // All eight first saves share one new name and only one file exists, so concurrent saves do not
  // each claim a suffix.
  for (const std::string& name : names) EXPECT_EQ(name, names[0]);
  EXPECT_EQ(list_names(server.export_dir()), std::vector<std::string>{names[0]});
}

TEST_F(ListRoutes, DownloadAndLoad) {
  TestServer server;
  test::Client client = server.logged_in_client();

  test::HttpResult r = client.post_json("/api/download-csv", body_with(kOrders));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-type"), "text/csv; charset=utf-8");
  // The attachment name follows the list form with five two-digit fields.
  EXPECT_TRUE(std::regex_match(r.header("content-disposition"),
                               std::regex(R"(attachment; filename=devoluciones-\d\d-\d\d-\d\d-\d\d-\d\d\.csv)")))
      << r.header("content-disposition");
  const std::string bytes = r.body;
  // The download starts with the UTF-8 byte-order mark.
  ASSERT_EQ(bytes.rfind("\xEF\xBB\xBF", 0), 0u);

  // An empty object, null orders and an empty array all download a header-only file, although save
  // refuses these with 400.
  for (const Json& none : {Json::object(), Json({{"orders", nullptr}}), Json({{"orders", Json::array()}})}) {
    r = client.post_json("/api/download-csv", none);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body,
              "\xEF\xBB\xBFN\xC2\xB0 Interno,Orden de Compra,Nombre Cliente,User,Destino,Estado,"
              "Cantidad,C\xC3\xB3" "digo/SKU,Nombre Producto\r\n");
  }
  // Downloads store nothing.
  EXPECT_TRUE(list_names(server.export_dir()).empty());
  // A download opens no list: no state file appears.
  EXPECT_FALSE(fs::exists(server.app_dir() / "data" / "open_report.json"));

  // Uploading the downloaded bytes gives the orders back and stores nothing.
  r = client.upload("/api/load-csv", "file", "lista.csv", bytes);
  ASSERT_EQ(r.status, 200) << r.body;
  const Json orders = r.json()["orders"];
  ASSERT_EQ(orders.size(), 2u);
  // The loaded product has empty sku and codigo_proveedor and both prices "0", although the
  // downloaded order carried S1 and X1.
  EXPECT_EQ(orders[0]["productos"][0],
            Json({{"codigo", "A1"}, {"nombre", "Mouse, \"pro\""}, {"cantidad", 2}, {"sku", ""},
                  {"codigo_proveedor", ""}, {"precio", "0"}, {"preciofinal", "0"}}));
  EXPECT_EQ(orders[1]["nombre"], "Beto");
  EXPECT_TRUE(list_names(server.export_dir()).empty());

  // The upload must carry a named file.
  EXPECT_EQ(client.upload("/api/load-csv", "file", "", bytes).json(),
            Json({{"error", "Falta archivo CSV"}}));
  EXPECT_EQ(client.upload("/api/load-csv", "otro", "lista.csv", bytes).status, 400);
  r = client.post_json("/api/load-csv", Json::object());
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json(), Json({{"error", "Falta archivo CSV"}}));
  // An upload that is not UTF-8 fails with 500.
  EXPECT_EQ(client.upload("/api/load-csv", "file", "latin1.csv", "1,OC,Jos\xE9,u,RMA,b,1,A,a\r\n").status,
            500);
}

TEST_F(ListRoutes, BadInput) {
  TestServer server;
  test::Client client = server.logged_in_client();
  struct Case {
    const char* target;
    std::string body;
    int status;
    std::string answer;  // exact body when not empty
  };
  const std::string none = R"({"error": "No hay ordenes para guardar"})";
  // Empty orders on save get 400 with an exact error, text that is not JSON gets 400, and orders
  // of the wrong shape get 500 on all three routes.
  const Case cases[] = {
      {"/api/save-csv", "{}", 400, none},
      {"/api/save-csv", R"({"orders": null})", 400, none},
      {"/api/save-csv", R"({"orders": []})", 400, none},
      {"/api/save-csv", "null", 400, none},
      {"/api/save-csv", "no es json", 400, ""},
      {"/api/save-csv", "", 400, ""},
      {"/api/save-csv", R"({"orders": [1]})", 500, ""},
      {"/api/save-csv", R"({"orders": "abc"})", 500, ""},
      {"/api/save-csv", R"({"orders": [{"productos": [{"codigo": "A"}, 3]}]})", 500, ""},
      {"/api/save-csv", R"({"orders": [{"productos": "A"}]})", 500, ""},
      {"/api/download-csv", R"({"orders": [[]]})", 500, ""},
      {"/api/download-csv", "[", 400, ""},
      {"/api/report-text", R"({"orders": [{"productos": [null]}]})", 500, ""},
      {"/api/report-text", R"({"orders": ["x"]})", 500, ""},
      {"/api/report-text", "no es json", 400, ""},
  };
  for (const Case& c : cases) {
    const test::HttpResult r = client.post(c.target, c.body, "application/json");
    EXPECT_EQ(r.status, c.status) << c.target << " " << c.body;
    if (!c.answer.empty()) {
      EXPECT_EQ(r.json(), Json::parse(c.answer)) << c.body;
    }
    // A 400 without a listed answer must not parse as JSON. It is the server's own page, not an
    // error the route wrote.
    if (c.status == 400 && c.answer.empty()) {
      EXPECT_THROW(r.json(), std::exception) << "the server's own page, not an error answer";
    }
  }
  // None of the bad requests stored a list or opened one.
  EXPECT_TRUE(list_names(server.export_dir()).empty());
  EXPECT_FALSE(fs::exists(server.app_dir() / "data" / "open_report.json"));
}

// Sets both access and modification time to whole seconds of when. ASSERT_EQ in this void helper
// only ends the helper, though the failure still counts.
void set_modified(const fs::path& path, TimePoint when) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(to_epoch_seconds(when));
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(ListRoutes, DailyTextOnAFriday) {
  test::ServerOptions options;
  // 7 March 2025 is a Friday.
  options.faketime = "2025-03-07 18:00:00";
  // Only the clock is faked: file times stay the ones the test sets.
  options.env["NO_FAKE_STAT"] = "1";
  TestServer server(options);
  test::Client client = server.logged_in_client();
  const std::string header =
      "N\xC2\xB0 Interno,Orden de Compra,Nombre Cliente,User,Destino,Estado,Cantidad,"
      "C\xC3\xB3" "digo/SKU,Nombre Producto\r\n";
  // The stored lists are 5 March in the export folder, and 4 March and 28 February in the network
  // folder. Their file times match their names.
  test::write_text(server.export_dir() / "devoluciones-05-03-25-10-00.csv",
                   header + "1,OC,Cli,u,RMA,bien,2,A,Mouse\r\n1,OC,Cli,u,RMA,bien,1,B,Teclado\r\n");
  test::write_text(server.network_returns_dir() / "devoluciones-04-03-25-10-00.csv",
                   header + "1,OC,Cli,u,RMA,bien,3,C,Monitor\r\n");
  test::write_text(server.network_returns_dir() / "devoluciones-28-02-25-10-00.csv",
                   header + "1,OC,Cli,u,RMA,bien,9,D,Parlante\r\n");
  set_modified(server.export_dir() / "devoluciones-05-03-25-10-00.csv", from_local(2025, 3, 5, 10));
  set_modified(server.network_returns_dir() / "devoluciones-04-03-25-10-00.csv", from_local(2025, 3, 4, 10));
  set_modified(server.network_returns_dir() / "devoluciones-28-02-25-10-00.csv", from_local(2025, 2, 28, 10));

  const test::HttpResult r = client.post_json(
      "/api/report-text",
      body_with(Json::parse(R"([{"nombre": "Ana", "user": "ana", "destino": "rma",
                                 "estado": "recibido bien",
                                 "productos": [{"cantidad": 1, "nombre": "Mouse", "codigo": "A"}]}])")));
  ASSERT_EQ(r.status, 200) << r.body;
  // Worked: the weekly counts are Monitor 3 (4 March) and Mouse 2 and Teclado 1 (5 March), highest
  // first. The 28 February list is left out, and the request's own Mouse is not added. The daily
  // part counts only the request, with "rma" written as RMA.
  EXPECT_EQ(r.json(), Json({{"text",
                             "Productos mas devueltos esta semana:\n"
                             "- Monitor - 3 Unidades\n"
                             "- Mouse - 2 Unidades\n"
                             "- Teclado - 1 Unidades\n"
                             "\n"
                             "Buenas, te dejo las devoluciones de hoy 07/03/2025\n"
                             "Cantidad total de productos devueltos: 1\n"
                             "Cantidad enviados a RMA: 1\n"
                             "Cantidad enviados a STOCK: 0\n"
                             "Cantidad de dañados/no vinieron: 0\n"
                             "\n"
                             "1- Ana (ana) - RMA\n"
                             "   1 Mouse SKU A\n"
                             "   recibido bien"}}));
  // Nothing is stored.
  EXPECT_FALSE(fs::exists(server.app_dir() / "data" / "open_report.json"));

  // A list counted this week that is not UTF-8 fails the request.
  test::write_text(server.network_returns_dir() / "devoluciones-06-03-25-10-00.csv",
                   header + "1,OC,Cli,u,RMA,bien,1,E,Cami\xF3n\r\n");
  set_modified(server.network_returns_dir() / "devoluciones-06-03-25-10-00.csv", from_local(2025, 3, 6, 10));
  EXPECT_EQ(client.post_json("/api/report-text", Json::object()).status, 500);
}

}  // namespace
}  // namespace kv
