// One desk, one open list, over HTTP against the real server: the route that
// says which list is open, a page's versioned save into a list that is no
// longer the open one, which is refused unless the operator chose that list,
// and saves answered as what the files hold when the state cannot be written.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "tests/support/server.h"
#include "tests/support/small_disk.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using test::TestServer;

const Json kOne = Json::parse(R"([
  {"num": 1, "orden_compra": "2000012345", "nombre": "Ana", "user": "ANAP", "destino": "RMA",
   "estado": "recibido bien", "productos": [{"codigo": "A1", "nombre": "Mouse", "cantidad": 1}]}
])");
const Json kTwo = Json::parse(R"([
  {"num": 1, "orden_compra": "2000012345", "nombre": "Ana", "user": "ANAP", "destino": "RMA",
   "estado": "recibido bien", "productos": [{"codigo": "A1", "nombre": "Mouse", "cantidad": 1}]},
  {"num": 2, "orden_compra": "2000099999", "nombre": "Beto", "user": "BETO", "destino": "STOCK",
   "estado": "recibido bien", "productos": [{"codigo": "B2", "nombre": "Teclado", "cantidad": 1}]}
])");

Json body_with(const Json& orders, Json extra) {
  extra["orders"] = orders;
  return extra;
}

class DeskList : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::db_env().available()) GTEST_SKIP() << "the test databases are not running";
  }
};

TEST_F(DeskList, OpenListRouteFollowsTheState) {
  TestServer server;
  test::Client client = server.logged_in_client();

  test::HttpResult r = client.get("/api/open-list");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json(), Json::parse(R"({"filename": "", "status": "", "version": "", "anteriores": []})"));

  r = client.post_json("/api/save-csv", body_with(kOne, {{"version", ""}}));
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string name = r.json()["filename"];
  const std::string version = r.json()["version"];
  r = client.get("/api/open-list");
  EXPECT_EQ(r.json()["filename"], name);
  EXPECT_EQ(r.json()["status"], "abierto");
  EXPECT_EQ(r.json()["version"], version);

  r = client.post_json("/api/save-csv", body_with(kOne, {{"version", version}, {"close", true}}));
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string closed_version = r.json()["version"];
  r = client.get("/api/open-list");
  EXPECT_EQ(r.json()["filename"], name);
  EXPECT_EQ(r.json()["status"], "cerrado");
  EXPECT_EQ(r.json()["anteriores"], Json::array());

  // A station that looks only after the next list began still learns that
  // the list it shows was closed; one opened again from the history and
  // then left for a new list is told apart as left open.
  r = client.post_json("/api/save-csv", body_with(kTwo, {{"version", ""}}));
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string next = r.json()["filename"];
  ASSERT_NE(next, name);
  r = client.get("/api/open-list");
  EXPECT_EQ(r.json()["filename"], next);
  EXPECT_EQ(r.json()["anteriores"], (Json::array({{{"filename", name}, {"status", "cerrado"}}})));

  r = client.post_json("/api/save-csv", body_with(kOne, {{"filename", name}, {"version", closed_version},
                                                         {"elegida", true}}));
  ASSERT_EQ(r.status, 200) << r.body;
  r = client.get("/api/open-list");
  EXPECT_EQ(r.json()["filename"], name);
  EXPECT_EQ(r.json()["anteriores"], (Json::array({{{"filename", next}, {"status", "abierto"}}})));
}

// The stations' check knows the open list's version without reading the
// list, yet a change made to the file by hand is seen at the next check,
// even one written in place that keeps the file's size and modification
// time; a save based on the version before it is refused.
TEST_F(DeskList, OpenListRouteSeesAChangeByHand) {
  TestServer server;
  test::Client client = server.logged_in_client();
  test::HttpResult r = client.post_json("/api/save-csv", body_with(kOne, {{"version", ""}}));
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string name = r.json()["filename"];
  const std::string saved = r.json()["version"];
  ASSERT_EQ(client.get("/api/open-list").json()["version"], saved);
  const fs::path file = server.export_dir() / name;

  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  std::string bytes = test::read_text(file);
  const size_t at = bytes.find("Mouse");
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, 5, "Mousa");
  // The file's change time moves on with the clock's ticks.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const int fd = ::open(file.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

  const Json open = client.get("/api/open-list").json();
  EXPECT_NE(open["version"], saved);
  r = client.get("/api/history/" + name);
  EXPECT_EQ(open["version"], r.json()["version"]);
  EXPECT_EQ(r.json()["orders"][0]["productos"][0]["nombre"], "Mousa");
  r = client.post_json("/api/save-csv", body_with(kTwo, {{"version", saved}}));
  EXPECT_EQ(r.status, 409) << r.body;
  EXPECT_EQ(test::read_text(file), bytes);
}

// Station B still works on list X when X stops being the open one: another
// list was opened (a copy loaded as a new list), or X was closed. Its save
// writes nothing and answers both X and the open list; the save goes through
// to X only when it says the operator chose X.
TEST_F(DeskList, SaveIntoAListThatIsNoLongerOpen) {
  TestServer server;
  test::Client client = server.logged_in_client();
  const fs::path exports = server.export_dir();
  const fs::path state_file = server.app_dir() / "data" / "open_report.json";

  test::HttpResult r = client.post_json("/api/save-csv", body_with(kOne, {{"version", ""}}));
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string x = r.json()["filename"];
  const std::string vx = r.json()["version"];
  const std::string y = "devoluciones-01-02-25-10-00.csv";
  r = client.post_json("/api/save-csv", body_with(kOne, {{"filename", y}, {"version", ""}, {"elegida", true}}));
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string vy = r.json()["version"];

  struct Case {
    const char* what;
    Json extra;
  };
  const std::string x_bytes = test::read_text(exports / x);
  const std::string state = test::read_text(state_file);
  for (const Case& c : {Case{"unchanged version", {{"filename", x}, {"version", vx}}},
                        Case{"chosen: false", {{"filename", x}, {"version", vx}, {"elegida", false}}},
                        Case{"a close", {{"filename", x}, {"version", vx}, {"close", true}}}}) {
    SCOPED_TRACE(c.what);
    r = client.post_json("/api/save-csv", body_with(kTwo, c.extra));
    ASSERT_EQ(r.status, 409) << r.body;
    const Json answer = r.json();
    EXPECT_EQ(answer["filename"], x);
    EXPECT_EQ(answer["status"], "cerrado");
    EXPECT_EQ(answer["version"], vx);
    EXPECT_EQ(answer["orders"].size(), 1u);
    EXPECT_NE(answer.value("error", "").find("ya no es la lista abierta"), std::string::npos) << answer;
    ASSERT_TRUE(answer["lista_abierta"].is_object()) << answer;
    EXPECT_EQ(answer["lista_abierta"]["filename"], y);
    EXPECT_EQ(answer["lista_abierta"]["version"], vy);
    EXPECT_EQ(answer["lista_abierta"]["orders"].size(), 1u);
    EXPECT_EQ(test::read_text(exports / x), x_bytes);
    EXPECT_EQ(test::read_text(state_file), state);
  }

  // The open list itself takes the save as before.
  r = client.post_json("/api/save-csv", body_with(kTwo, {{"filename", y}, {"version", vy}}));
  ASSERT_EQ(r.status, 200) << r.body;

  // Chosen: X is written and open again, still at the version it was read.
  r = client.post_json("/api/save-csv", body_with(kTwo, {{"filename", x}, {"version", "stale"}, {"elegida", true}}));
  ASSERT_EQ(r.status, 409) << r.body;
  EXPECT_FALSE(r.json().contains("lista_abierta"));
  r = client.post_json("/api/save-csv", body_with(kTwo, {{"filename", x}, {"version", vx}, {"elegida", true}}));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["status"], "abierto");
  const std::string vx2 = r.json()["version"];
  EXPECT_EQ(client.get("/api/open-list").json()["filename"], x);

  // Closed: a page still on X is refused, and told that no list is open.
  r = client.post_json("/api/save-csv", body_with(kTwo, {{"filename", x}, {"version", vx2}, {"close", true}}));
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string vx3 = r.json()["version"];
  r = client.post_json("/api/save-csv", body_with(kOne, {{"filename", x}, {"version", vx3}}));
  ASSERT_EQ(r.status, 409) << r.body;
  EXPECT_EQ(r.json()["status"], "cerrado");
  EXPECT_TRUE(r.json()["lista_abierta"].is_null()) << r.body;

  // Saves without a version keep writing what they name, as they always did.
  r = client.post_json("/api/save-csv", body_with(kOne, {{"filename", y}}));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(client.get("/api/open-list").json()["filename"], y);
}

std::optional<std::string> bytes_of(const fs::path& file) {
  if (!fs::exists(file)) return std::nullopt;
  return test::read_text(file);
}

// The disk of the data folder, where open_report.json lives, is full; the
// lists' folder is on another disk. Whatever a save answers is what the
// files then hold, as the stations read them back: a success has the list
// file and the desk's open list (name, status, version) as answered; a
// failure leaves both as they were, so the page keeps its changes and saves
// them again later.
TEST_F(DeskList, ASaveIsAnsweredAsWhatTheFilesHoldWhenTheStateCannotBeWritten) {
  TestServer server;
  const fs::path exports = server.root() / "exportaciones";
  test::write_text(server.app_dir() / "config.json", Json({{"csv_path", exports.string()}}).dump(2));
  test::SmallDisk disk(server.data_dir(), 1 << 20);
  if (!disk.mounted()) GTEST_SKIP() << disk.reason();
  test::Client client = server.logged_in_client();

  test::HttpResult r = client.post_json("/api/save-csv", body_with(kOne, {{"version", ""}}));
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string x = r.json()["filename"];
  ASSERT_EQ(fs::path(r.json()["path"].get<std::string>()).parent_path(), exports);
  const std::string y = "devoluciones-01-02-25-10-00.csv";
  disk.fill();

  const auto version_of = [&](const std::string& name) {
    const test::HttpResult read = client.get("/api/history/" + name);
    return read.status == 200 ? read.json()["version"].get<std::string>() : std::string();
  };
  struct Case {
    const char* what;
    const Json& orders;
    std::string file;
    Json extra;  // the version is the file's current one
  };
  const Case cases[] = {
      {"a save into the open list", kTwo, x, Json::object()},
      {"a list named for the first time", kTwo, y, {{"filename", y}, {"elegida", true}}},
      {"a close", kOne, x, {{"close", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Json open_before = client.get("/api/open-list").json();
    const std::optional<std::string> file_before = bytes_of(exports / c.file);
    Json extra = c.extra;
    extra["version"] = version_of(c.file);
    r = client.post_json("/api/save-csv", body_with(c.orders, extra));
    const Json open_after = client.get("/api/open-list").json();
    if (r.status == 200) {
      const Json answer = r.json();
      EXPECT_EQ(answer["filename"], c.file);
      EXPECT_EQ(bytes_of(exports / c.file), client.post_json("/api/download-csv", body_with(c.orders, {})).body);
      EXPECT_EQ(version_of(c.file), answer["version"]);
      EXPECT_EQ(open_after["filename"], answer["filename"]);
      EXPECT_EQ(open_after["status"], answer["status"]);
      EXPECT_EQ(open_after["version"], answer["version"]);
    } else {
      EXPECT_EQ(r.status, 500) << r.body;
      EXPECT_NE(r.json().value("error", "").find("open_report.json: el disco est\u00E1 lleno"), std::string::npos)
          << r.body;
      EXPECT_EQ(bytes_of(exports / c.file), file_before);
      EXPECT_EQ(open_after, open_before);
    }
  }
  // With room again, the close goes through.
  disk.free_space();
  r = client.post_json("/api/save-csv",
                       body_with(kOne, {{"filename", x}, {"version", version_of(x)}, {"close", true}}));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(client.get("/api/open-list").json(),
            Json({{"filename", x}, {"status", "cerrado"}, {"version", r.json()["version"]}, {"anteriores", Json::array()}}));
}

}  // namespace
}  // namespace kv
