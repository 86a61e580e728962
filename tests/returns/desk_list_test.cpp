// One desk, one open list, over HTTP against the real server: the route that
// says which list is open, and a page's versioned save into a list that is no
// longer the open one, which is refused unless the operator chose that list.
#include <gtest/gtest.h>

#include "tests/support/server.h"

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
  EXPECT_EQ(r.json(), Json::parse(R"({"filename": "", "status": "", "version": ""})"));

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
  r = client.get("/api/open-list");
  EXPECT_EQ(r.json()["filename"], name);
  EXPECT_EQ(r.json()["status"], "cerrado");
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

}  // namespace
}  // namespace kv
