// The merge over HTTP against the real server, read back the way the desk
// reads a list: every order of a source list keeps its own destination and
// products, and a request that names one group many times writes one list.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/files.h"
#include "tests/returns/list_text.h"
#include "tests/support/server.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using test::list_text;
using test::TestServer;

// Fixture for both tests: when test::db_env() reports the databases are down, SetUp skips the
// test, so every check below runs only against a live server.
class MergeOverHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::db_env().available()) GTEST_SKIP() << "the test databases are not running";
  }
};

// One order as the history reads it back: purchase order, destination and
// product codes.
struct ReadOrder {
  std::string orden_compra;
  std::string destino;
  std::vector<std::string> codes;
  // Defaulted equality compares purchase order, destination and the codes in their order, so a
  // product read back under another order or in another position fails the match.
  bool operator==(const ReadOrder&) const = default;
};

// Lets gtest print a ReadOrder on a mismatch as, for example, 777/RMA/[KVB-HEL-1 ].
std::ostream& operator<<(std::ostream& out, const ReadOrder& o) {
  out << o.orden_compra << "/" << o.destino << "/[";
  for (const std::string& c : o.codes) out << c << " ";
  return out << "]";
}

// Uses EXPECT rather than ASSERT for the status and the non-empty orders, so a failed read still
// returns whatever orders the answer held. Orders and products keep the answer's sequence, which
// the vector comparison with the expected list depends on.
std::vector<ReadOrder> read_back(test::Client& client, const std::string& name) {
  const test::HttpResult r = client.get("/api/history/" + name);
  EXPECT_EQ(r.status, 200) << r.body;
  const Json answer = r.json();
  EXPECT_FALSE(answer["orders"].empty()) << r.body;
  std::vector<ReadOrder> out;
  for (const Json& order : answer["orders"]) {
    ReadOrder o{order["orden_compra"], order["destino"], {}};
    for (const Json& p : order["productos"]) o.codes.push_back(p["codigo"]);
    out.push_back(std::move(o));
  }
  return out;
}

// Names in the folder that start with devoluciones-fusion-; the tests use them both to clear
// earlier merges and to count the lists a request wrote.
std::vector<std::string> fusion_lists(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::path& p : list_files(folder)) {
    const std::string name = p.filename().string();
    if (name.starts_with("devoluciones-fusion-")) names.push_back(name);
  }
  return names;
}

TEST_F(MergeOverHttp, EachSourceOrderKeepsItsDestinationAndProducts) {
  struct Case {
    const char* what;
    std::vector<std::string> first;   // records of devoluciones-a.csv (export folder)
    std::vector<std::string> second;  // records of devoluciones-b.csv (drive Z:)
    std::vector<ReadOrder> merged;
  };
  // Worked expectations: in the first case, record 1 of 777 appears in both files and is read back
  // once. In the second, purchase order 600 is already held by the first list, so the second
  // list's 600/RMA/B9 is dropped. In the third, the second list's two orders of 200 both stay, and
  // " 2 " joins D3 to the order numbered 2.
  const std::vector<Case> cases = {
      {"two orders of one purchase order in one list",
       {"1,777,Ana,ana,RMA,bien,1,KVB-HEL-1,Heladera", "2,777,Ana,ana,STOCK,bien,2,KVB-MOU-9002,Mouse"},
       {"1,777,Ana,ana,RMA,bien,1,KVB-HEL-1,Heladera", "2,888,Beto,beto,RMA,bien,1,KVB-TEC-1,Teclado"},
       {{"777", "RMA", {"KVB-HEL-1"}}, {"777", "STOCK", {"KVB-MOU-9002"}}, {"888", "RMA", {"KVB-TEC-1"}}}},
      {"both lists number from 1; an order's records apart in its file",
       {"1,500,Ana,ana,RMA,bien,1,A1,Mouse", "2,600,Beto,beto,STOCK,bien,2,B1,Teclado",
        "1,500,Ana,ana,RMA,bien,3,A2,Cable"},
       {"1,600,Beto,beto,RMA,bien,9,B9,Otro", "2,700,Caro,caro,STOCK,bien,1,C1,Silla"},
       {{"500", "RMA", {"A1", "A2"}}, {"600", "STOCK", {"B1"}}, {"700", "STOCK", {"C1"}}}},
      {"the second list supplies a purchase order held by two of its orders",
       {"1,100,Ana,ana,RMA,bien,1,A1,Mouse"},
       {"1,100,Ana,ana,STOCK,bien,1,X1,Nada", "2,200,Dora,dora,RMA,bien,1,D1,Monitor",
        "3,200,Dora,dora,STOCK,bien,1,D2,Parlante", " 2 ,200,Dora,dora,RMA,bien,1,D3,Cable"},
       {{"100", "RMA", {"A1"}}, {"200", "RMA", {"D1", "D3"}}, {"200", "STOCK", {"D2"}}}},
  };

  TestServer server;
  test::Client client = server.logged_in_client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clearing earlier merge files means each case starts with no merged list in the folder.
    for (const std::string& name : fusion_lists(server.export_dir())) fs::remove(server.export_dir() / name);
    test::write_text(server.export_dir() / "devoluciones-a.csv", list_text(c.first));
    // The two sources sit in different folders, yet the request names both by bare file name.
    test::write_text(server.network_returns_dir() / "devoluciones-b.csv", list_text(c.second));
    const test::HttpResult r = client.post_json(
        "/api/duplicate-csvs/resolve", Json::parse(R"({"merge": ["devoluciones-a.csv", "devoluciones-b.csv"]})"));
    ASSERT_EQ(r.status, 200) << r.body;
    // ASSERT, not EXPECT, so [0] is read only when exactly one list was written.
    ASSERT_EQ(r.json()["merged"].size(), 1u) << r.body;
    EXPECT_EQ(read_back(client, r.json()["merged"][0]), c.merged);
  }
}

TEST_F(MergeOverHttp, ARequestRepeatingOneGroupWritesOneList) {
  const std::string a = "devoluciones-a.csv", b = "devoluciones-b.csv", c = "devoluciones-c.csv";
  auto groups = [](std::vector<std::vector<std::string>> gs) {
    Json out = Json::array();
    for (auto& g : gs) out.push_back(g);
    return Json{{"merge_groups", out}};
  };
  struct Case {
    const char* what;
    Json request;
    size_t lists;
  };
  Json many = Json::array();
  // 3000 identical [a, b] groups in one request; the case expects them to collapse into a single
  // list.
  for (int i = 0; i < 3000; ++i) many.push_back(Json::array({a, b}));
  // The expected counts treat a group as the same whether its names are reordered, repeated, carry
  // a folder prefix or add a name with no file. Only {a, b} and {a, c} count as distinct.
  const std::vector<Case> cases = {
      {"3000 copies of one group", Json{{"merge_groups", many}}, 1},
      {"one group in other orders and spellings", groups({{a, b}, {b, a}, {"x/" + a, b, a}, {a, b, "devoluciones-nada.csv"}}), 1},
      {"a name repeated within a group", Json{{"merge", Json::array({a, a, b, b, a})}}, 1},
      {"two different groups", groups({{a, b}, {a, c}, {b, a}, {c, a}}), 2},
  };

  TestServer server;
  test::Client client = server.logged_in_client();
  // All three files share order 10's record; b and c each add one order of their own.
  test::write_text(server.export_dir() / a, list_text({"1,10,Ana,ana,RMA,bien,1,A1,Mouse"}));
  test::write_text(server.export_dir() / b, list_text({"1,10,Ana,ana,RMA,bien,1,A1,Mouse", "2,11,Eva,eva,RMA,bien,1,E1,Pava"}));
  test::write_text(server.export_dir() / c, list_text({"1,10,Ana,ana,RMA,bien,1,A1,Mouse", "2,12,Luz,luz,RMA,bien,1,L1,Tostadora"}));
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    for (const std::string& name : fusion_lists(server.export_dir())) fs::remove(server.export_dir() / name);
    const test::HttpResult r = client.post_json("/api/duplicate-csvs/resolve", k.request);
    ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
    // Both the names the server reports and the files actually in the folder must match the
    // expected count.
    EXPECT_EQ(r.json()["merged"].size(), k.lists);
    EXPECT_EQ(fusion_lists(server.export_dir()).size(), k.lists);
  }
}

}  // namespace
}  // namespace kv
