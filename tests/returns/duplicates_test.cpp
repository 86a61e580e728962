// Lists that share purchase orders: how lists are found and read, how they
// are grouped and counted, the merge and the deletions, and both routes over
// HTTP against the real server.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/time.h"
#include "returns/duplicates.h"
#include "returns/list_file.h"
#include "tests/returns/list_text.h"
#include "tests/support/server.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using test::TestServer;

using test::kBom;
using test::kHeaderLine;
using test::list_text;

// A list whose records are one product each of the given purchase orders,
// numbered in order.
std::string list_of_orders(const std::vector<std::string>& orders) {
  // Records are numbered from 1 and get codes C0, C1 and so on by zero-based position, the cells
  // the merge tests expect back.
  std::vector<std::string> lines;
  for (size_t i = 0; i < orders.size(); ++i) {
    lines.push_back(std::to_string(i + 1) + "," + orders[i] + ",Cliente,usr,RMA,bien,1,C" +
                    std::to_string(i) + ",Producto");
  }
  return list_text(lines);
}

std::vector<std::string> order_texts(const std::vector<CsvOrder>& orders) {
  std::vector<std::string> out;
  for (const CsvOrder& o : orders) out.push_back(o.orden_compra);
  return out;
}

std::vector<std::vector<std::string>> group_names(const std::vector<DuplicateGroup>& groups) {
  std::vector<std::vector<std::string>> out;
  for (const DuplicateGroup& g : groups) {
    out.emplace_back();
    for (const DuplicateEntry& e : g) out.back().push_back(e.name);
  }
  return out;
}

// Names are sorted so that the comparisons do not hang on listing order. In the deletion test this
// also returns notas.csv, so list_files is not limited to list names.
std::vector<std::string> sorted_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::path& p : list_files(folder)) names.push_back(p.filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Orders are trimmed, kept once in order of first appearance and compared as exact text, so "0123"
// stays apart from "123"; empty ones are skipped. The column is found by header name. A byte that
// is not UTF-8 anywhere yields no orders at all, not even the ones before it. A missing or empty
// file yields none and does not throw.
TEST(DuplicatesTest, OrdersOfAList) {
  struct Case {
    const char* what;
    std::string content;
    std::vector<std::string> orders;
  };
  const Case cases[] = {
      {"trimmed, first appearance, exact text",
       list_text({"1,123,A,a,RMA,bien,1,C,P", "2, 123 ,A,a,RMA,bien,1,C,P", "3,0123,B,b,RMA,bien,1,C,P",
                  "4,,C,c,RMA,bien,1,C,P", "5,10,D,d,RMA,bien,1,C,P", "6,123,A,a,RMA,bien,1,C,P"}),
       {"123", "0123", "10"}},
      {"no mark, LF ends, a short record and a blank line",
       "N\xC2\xB0 Interno,Orden de Compra,Nombre\n1,77,Ana\n\n2\n3,78\n", {"77", "78"}},
      {"the column found by name wherever it stands",
       "Nombre,Orden de Compra\nAna,5\nLuis,6\n", {"5", "6"}},
      {"the older eight-column form has no purchase orders",
       kBom + "N\xC2\xB0 Interno,Nombre Cliente,User,Destino,Estado,Cantidad,Codigo,Nombre\r\n"
              "1,Ana,ana,RMA,bien,1,C,P\r\n",
       {}},
      {"only empty purchase orders", list_text({"1,,A,a,RMA,bien,1,C,P", "2,  ,B,b,RMA,bien,1,C,P"}), {}},
      {"bytes that are not UTF-8 part-way", list_text({"1,55,A,a,RMA,bien,1,C,P", "2,56,B\xFF,b,RMA,bien,1,C,P"}),
       {}},
      {"an empty file", "", {}},
  };
  // The same path is rewritten for every case.
  test::TempDir dir;
  for (const Case& c : cases) {
    const fs::path file = dir.path() / "devoluciones-x.csv";
    test::write_text(file, c.content);
    EXPECT_EQ(order_texts(_csv_orders(file)), c.orders) << c.what;
  }
  EXPECT_TRUE(_csv_orders(dir.path() / "missing.csv").empty());
}

// The \xC3 at the end of the second record has nothing after it. That whole record is dropped, not
// cut at the byte, and the third is never read. The record left is the first, whose second cell is
// its order.
TEST(DuplicatesTest, ReadingStopsAtTheFirstByteThatIsNotUtf8) {
  // A merge keeps what came before the fault, down to the last whole record.
  const ReturnsListCsv list = parse_returns_list_csv(
      list_text({"1,55,A,a,RMA,bien,1,C,P", "2,56,B,b,RMA,bien,1,C,P\xC3", "3,57,C,c,RMA,bien,1,C,P"}));
  EXPECT_FALSE(list.whole);
  ASSERT_EQ(list.records.size(), 1u);
  EXPECT_EQ(list.records[0][1], "55");
  EXPECT_EQ(order_texts(list_orders(list)), std::vector<std::string>{"55"});
}

// Each group starts at its first list in map order. Each pass then walks the map in order and adds
// the lists that share an order with the group. D comes before C in the map but links only through
// C, so it joins on the following pass and ends up last; Z joins after W in the same way. Groups
// are ordered by their first member, X before A. B and C share a group through A alone.
TEST(DuplicatesTest, Grouping) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::vector<std::string>>> lists;  // map order
    std::vector<std::vector<std::string>> groups;
  };
  const Case cases[] = {
      {"no lists", {}, {}},
      {"nothing shared", {{"A", {"1"}}, {"B", {"2"}}}, {}},
      {"a chain in map order A, B, C", {{"A", {"1", "5"}}, {"B", {"1", "2"}}, {"C", {"2", "6"}}},
       {{"A", "B", "C"}}},
      {"the same chain in map order C, A, B", {{"C", {"2", "6"}}, {"A", {"1", "5"}}, {"B", {"1", "2"}}},
       {{"C", "B", "A"}}},
      {"each pass in map order, after the one before",
       {{"A", {"1", "2"}}, {"D", {"3"}}, {"C", {"2", "3"}}, {"B", {"1"}}},
       {{"A", "C", "B", "D"}}},
      {"groups in the map order of their first member; lists without orders left out",
       {{"E", {}}, {"X", {"9"}}, {"A", {"1"}}, {"Y", {"9"}}, {"Z", {"7"}}, {"B", {"1"}}, {"W", {"7", "9"}}},
       {{"X", "Y", "W", "Z"}, {"A", "B"}}},
      {"a list holding every order of its group", {{"A", {"1", "2"}}, {"B", {"2"}}, {"C", {"1"}}},
       {{"A", "B", "C"}}},
  };
  for (const Case& c : cases) {
    std::vector<DuplicateEntry> entries;
    for (const auto& [name, orders] : c.lists) entries.push_back({name, fs::path(name), orders});
    EXPECT_EQ(group_names(group_duplicate_entries(entries)), c.groups) << c.what;
  }
}

// Group 1 holds the distinct orders 9, 10, 5, 7, 11 and 8, so merged_orders is 6. An order in only
// one list is that list's unique order (5, 11 and 8). Orders in two or more lists are shared and
// listed as sorted text, so "10" comes before "7". In group 2, D alone holds both merged orders
// and can_merge is false, while no list of group 1 holds six. Group ids count from 1.
TEST(DuplicatesTest, GroupFigures) {
  std::vector<DuplicateGroup> groups = {
      {{"A", "a", {"9", "10", "5"}}, {"B", "b", {"10", "9", "7", "11"}}, {"C", "c", {"7", "8"}}},
      {{"D", "d", {"1", "2"}}, {"E", "e", {"2"}}},
  };
  const Json expected = Json::parse(R"({"groups": [
    {"id": 1,
     "files": [{"filename": "A", "orders": 3, "unique_orders": ["5"]},
               {"filename": "B", "orders": 4, "unique_orders": ["11"]},
               {"filename": "C", "orders": 2, "unique_orders": ["8"]}],
     "shared_orders": ["10", "7", "9"], "merged_orders": 6, "can_merge": true},
    {"id": 2,
     "files": [{"filename": "D", "orders": 2, "unique_orders": ["1"]},
               {"filename": "E", "orders": 1, "unique_orders": []}],
     "shared_orders": ["2"], "merged_orders": 2, "can_merge": false}]})");
  EXPECT_EQ(duplicate_groups_json(groups), expected);
  EXPECT_EQ(duplicate_groups_json({}), Json::parse(R"({"groups": []})"));
}

// Only files whose names start with devoluciones- and end in .csv, in either case, are taken.
// reporte_x.csv, the .bak name and the directory named like a list are left out, and the missing
// folder adds nothing without an error.
TEST(DuplicatesTest, ListMapOfBothFolders) {
  test::TempDir dir;
  const fs::path exports = dir.path() / "exports";
  const fs::path network = dir.path() / "z";
  test::write_text(exports / "devoluciones-a.csv", "export a");
  test::write_text(exports / "DEVOLUCIONES-B.CSV", "export b");
  test::write_text(exports / "devoluciones-shared.csv", "export copy");
  test::write_text(exports / "reporte_x.csv", "not a list");
  test::write_text(exports / "devoluciones-a.csv.bak", "not a list");
  fs::create_directories(exports / "devoluciones-folder.csv");
  test::write_text(network / "devoluciones-shared.csv", "network copy");
  test::write_text(network / "devoluciones-n.csv", "network n");

  const ListMap map = list_map_of({exports, network, dir.path() / "missing"});
  std::vector<std::string> names;
  for (const auto& [name, file] : map) names.push_back(name);
  // The name held by both folders counts once.
  ASSERT_EQ(names.size(), 4u);
  // The export folder's names first, in its listing order; the network copy
  // of the shared name keeps that place.
  EXPECT_EQ(names.back(), "devoluciones-n.csv");
  // The export folder's listing order is not fixed, so its three names are compared sorted.
  std::vector<std::string> first_three(names.begin(), names.end() - 1);
  std::sort(first_three.begin(), first_three.end());
  EXPECT_EQ(first_three, (std::vector<std::string>{"DEVOLUCIONES-B.CSV", "devoluciones-a.csv",
                                                   "devoluciones-shared.csv"}));
  for (const auto& [name, file] : map) {
    if (name == "devoluciones-shared.csv") {
      EXPECT_EQ(test::read_text(file), "network copy");
    }
  }
}

// resolve builds the map afresh on every call, so lists written by earlier calls, merged ones
// included, are in it. kAt, 5 March 2025 at 14:07:30, names a merged list
// devoluciones-fusion-05-03-25-14-07.csv: day, month, two-digit year, hour and minute, with the
// seconds dropped.
class MergeTest : public ::testing::Test {
 protected:
  fs::path exports() const { return dir_.path() / "exports"; }
  fs::path network() const { return dir_.path() / "z"; }
  void put(const fs::path& file, const std::string& content) const { test::write_text(file, content); }
  ListMap map() const { return list_map_of({exports(), network()}); }
  Json resolve(const Json& request) const {
    return resolve_duplicate_lists(request, map(), exports(), kAt);
  }

  const TimePoint kAt = from_local(2025, 3, 5, 14, 7, 30);
  test::TempDir dir_;
};

TEST_F(MergeTest, CarriesEveryRecordOfEachOrderAndNumbersThemAnew) {
  // Both lists number their orders from 1: read back, the merged list must
  // still hold three orders.
  put(exports() / "devoluciones-a.csv",
      list_text({"1,500,Ana,ana,RMA,bien,1,A1,Mouse", "2,600,Beto,beto,STOCK,bien,2,B1,Teclado",
                 "1,500,Ana,ana,RMA,bien,3,A2,\"Cable, 2m\""}));
  put(network() / "devoluciones-b.csv",
      list_text({"1,600,Beto,beto,STOCK,bien,9,B9,Otro teclado", "2,,Sin orden,x,RMA,bien,1,X,Nada",
                 "3, 700 ,Caro,caro,RMA,da\xC3\xB1" "ado,1,C1,Silla"}));

  // The Windows path is cut to its last name, and the repeated name and the absent one are passed
  // over.
  const Json answer = resolve(Json::parse(R"({"merge": ["devoluciones-a.csv",
      "C:\\otra\\devoluciones-b.csv", "devoluciones-a.csv", "devoluciones-ausente.csv"]})"));
  EXPECT_EQ(answer, Json::parse(R"({"status": "ok", "merged": ["devoluciones-fusion-05-03-25-14-07.csv"],
                                    "deleted": []})"));
  const std::string merged = test::read_text(exports() / "devoluciones-fusion-05-03-25-14-07.csv");
  // Records are grouped by order, in order of first appearance, and keep their cells as written,
  // such as " 700 " and the quoted "Cable, 2m". Order 600 carries only the record from
  // devoluciones-a.csv, which comes first both in the request and in the folders. The record
  // without an order is dropped, and each order keeps the number it had.
  EXPECT_EQ(merged, list_text({"1,500,Ana,ana,RMA,bien,1,A1,Mouse", "1,500,Ana,ana,RMA,bien,3,A2,\"Cable, 2m\"",
                               "2,600,Beto,beto,STOCK,bien,2,B1,Teclado",
                               "3, 700 ,Caro,caro,RMA,da\xC3\xB1" "ado,1,C1,Silla"}));
  // Read back, order 500's two records make two products of one order.
  const Json orders = parse_orders_csv(merged);
  ASSERT_EQ(orders.size(), 3u);
  EXPECT_EQ(orders[0]["productos"].size(), 2u);
  EXPECT_EQ(orders[1]["nombre"], "Beto");
  // The sources stay: nothing was asked to be deleted.
  EXPECT_TRUE(fs::exists(exports() / "devoluciones-a.csv"));
  EXPECT_TRUE(fs::exists(network() / "devoluciones-b.csv"));
}

TEST_F(MergeTest, HeaderNamesAndGroups) {
  put(exports() / "devoluciones-vacia.csv", "");
  put(exports() / "devoluciones-c.csv", list_of_orders({"900", "901"}));
  // Fewer columns, in another order: cells are placed under the first header
  // read by column name, the missing ones left empty.
  put(exports() / "devoluciones-otra.csv",
      kBom + "Orden de Compra,N\xC2\xB0 Interno,Nombre Cliente\r\n901,4,Dora\r\n902,5,Eva\r\n");
  put(exports() / "devoluciones-fusion-05-03-25-14-07.csv", "taken");

  // The empty list gives no header, so the merged header is devoluciones-c.csv's. Order 901 of the
  // other list is already carried, so only 902 is added, its cells placed under columns found by
  // name. The taken base name pushes the first merge to -2. A group of one absent list and an
  // empty group write nothing, and a group of a single list is still written, as -3. `merge` is
  // not used.
  const Json answer = resolve(Json::parse(R"({
      "merge_groups": [["devoluciones-vacia.csv", "devoluciones-c.csv", "devoluciones-otra.csv"],
                       ["devoluciones-nada.csv"], [], ["devoluciones-c.csv"]],
      "merge": ["devoluciones-vacia.csv"]})"));
  EXPECT_EQ(answer["merged"], Json({"devoluciones-fusion-05-03-25-14-07-2.csv",
                                    "devoluciones-fusion-05-03-25-14-07-3.csv"}));
  EXPECT_EQ(test::read_text(exports() / "devoluciones-fusion-05-03-25-14-07-2.csv"),
            list_text({"1,900,Cliente,usr,RMA,bien,1,C0,Producto", "2,901,Cliente,usr,RMA,bien,1,C1,Producto",
                       "3,902,Eva,,,,,,"}));
  EXPECT_EQ(test::read_text(exports() / "devoluciones-fusion-05-03-25-14-07-3.csv"),
            list_of_orders({"900", "901"}));
  EXPECT_EQ(test::read_text(exports() / "devoluciones-fusion-05-03-25-14-07.csv"), "taken");

  // `merge` counts only without `merge_groups`.
  EXPECT_EQ(resolve({{"merge_groups", Json::array()}, {"merge", {"devoluciones-c.csv"}}})["merged"],
            Json({"devoluciones-fusion-05-03-25-14-07-4.csv"}));
  // An empty request touches nothing and answers ok with empty lists.
  EXPECT_EQ(resolve(Json::object()), Json::parse(R"({"status": "ok", "merged": [], "deleted": []})"));
}

TEST_F(MergeTest, Deletions) {
  for (const char* name : {"devoluciones-a.csv", "devoluciones-b.csv", "devoluciones-c.csv"}) {
    put(exports() / name, list_of_orders({"1"}));
  }
  put(network() / "devoluciones-b.csv", list_of_orders({"2"}));
  put(dir_.path() / "devoluciones-a.csv", "outside both folders");
  put(exports() / "notas.csv", "not a list");

  // Names are cut to their last part, so "../devoluciones-a.csv" and "C:\\x\\devoluciones-b.csv"
  // name lists in the folders. The repeated name is deleted once, and notas.csv, "..", "" and the
  // absent name are passed over.
  const Json answer = resolve(Json::parse(R"({"delete": ["../devoluciones-a.csv",
      "C:\\x\\devoluciones-b.csv", "devoluciones-a.csv", "notas.csv", "..", "",
      "devoluciones-ausente.csv"]})"));
  EXPECT_EQ(answer["merged"], Json::array());
  // The answer's order is not pinned, so it is sorted.
  std::vector<std::string> deleted = answer["deleted"];
  std::sort(deleted.begin(), deleted.end());
  EXPECT_EQ(deleted, (std::vector<std::string>{"devoluciones-a.csv", "devoluciones-b.csv"}));
  // The network copy of a shared name is the one deleted.
  EXPECT_EQ(sorted_names(exports()),
            (std::vector<std::string>{"devoluciones-b.csv", "devoluciones-c.csv", "notas.csv"}));
  EXPECT_FALSE(fs::exists(network() / "devoluciones-b.csv"));
  // The file one level up sharing a list's name stays.
  EXPECT_EQ(test::read_text(dir_.path() / "devoluciones-a.csv"), "outside both folders");
}

TEST_F(MergeTest, ListsOfAFailedOrPartialMergeAreKept) {
  put(exports() / "devoluciones-a.csv", list_of_orders({"1", "2"}));
  put(exports() / "devoluciones-b.csv", list_text({"1,2,B,b,RMA,bien,1,C,P", "2,3,B,b,RMA,bien,1,C,P\xFF"}));
  put(exports() / "devoluciones-old1.csv", kBom + "N\xC2\xB0 Interno,Nombre Cliente\r\n1,Ana\r\n");
  put(exports() / "devoluciones-old2.csv", kBom + "N\xC2\xB0 Interno,Nombre Cliente\r\n1,Luis\r\n");
  put(exports() / "devoluciones-solo.csv", list_of_orders({"8"}));

  // devoluciones-b.csv's readable record carries order 2, already in devoluciones-a.csv, so the
  // merged list equals devoluciones-a.csv. old1 and old2 have no purchase-order column, so their
  // group writes nothing. solo is in no group and is deleted.
  const Json answer = resolve(Json::parse(R"({
      "merge_groups": [["devoluciones-a.csv", "devoluciones-b.csv"],
                       ["devoluciones-old1.csv", "devoluciones-old2.csv"]],
      "delete": ["devoluciones-a.csv", "devoluciones-b.csv", "devoluciones-old1.csv",
                 "devoluciones-solo.csv"]})"));
  EXPECT_EQ(answer["merged"], Json({"devoluciones-fusion-05-03-25-14-07.csv"}));
  std::vector<std::string> deleted = answer["deleted"];
  std::sort(deleted.begin(), deleted.end());
  // b was read only in part, old1's group wrote nothing: both stay.
  EXPECT_EQ(deleted, (std::vector<std::string>{"devoluciones-a.csv", "devoluciones-solo.csv"}));
  EXPECT_TRUE(fs::exists(exports() / "devoluciones-b.csv"));
  EXPECT_TRUE(fs::exists(exports() / "devoluciones-old1.csv"));
  // What b held before the fault was carried; its later record was not read.
  EXPECT_EQ(test::read_text(exports() / "devoluciones-fusion-05-03-25-14-07.csv"),
            list_of_orders({"1", "2"}));
}

TEST_F(MergeTest, RefusedRequestsLeaveEverythingAsItWas) {
  put(exports() / "devoluciones-a.csv", list_of_orders({"1"}));
  put(exports() / "devoluciones-b.csv", list_of_orders({"2"}));
  // A record with more cells than its header, and a header column the first
  // list lacks: neither can be written under the merged header.
  put(exports() / "devoluciones-largo.csv", list_text({"1,2,B,b,RMA,bien,1,C,P,extra"}));
  put(exports() / "devoluciones-extra.csv", kBom + "N\xC2\xB0 Interno,Orden de Compra,Notas\r\n1,3,nota\r\n");

  // In order: a delete that is a string, a delete entry that is not text, merge_groups as a
  // string, a null inside a group, a list inside merge, a record longer than its header in the
  // second group, and a header column the first list lacks. Each throws before any deletion in the
  // same request is done.
  const char* requests[] = {
      R"({"delete": "devoluciones-a.csv"})",
      R"({"delete": ["devoluciones-a.csv", 7]})",
      R"({"merge_groups": "devoluciones-a.csv"})",
      R"({"merge_groups": [["devoluciones-a.csv", null]], "delete": ["devoluciones-b.csv"]})",
      R"({"merge": [["devoluciones-a.csv"]]})",
      R"({"merge_groups": [["devoluciones-b.csv"], ["devoluciones-a.csv", "devoluciones-largo.csv"]],
          "delete": ["devoluciones-a.csv"]})",
      R"({"merge_groups": [["devoluciones-a.csv", "devoluciones-extra.csv"]]})",
  };
  for (const char* request : requests) {
    EXPECT_THROW(resolve(Json::parse(request)), std::runtime_error) << request;
  }
  // Only the first group of the request that failed on its second group was
  // written; every list is still there.
  EXPECT_EQ(sorted_names(exports()),
            (std::vector<std::string>{"devoluciones-a.csv", "devoluciones-b.csv", "devoluciones-extra.csv",
                                      "devoluciones-fusion-05-03-25-14-07.csv", "devoluciones-largo.csv"}));
}

// Both routes against the real server: the folders it reads, the answers,
// and the history's duplicate marks following the merge.
class DuplicateRoutes : public ::testing::Test {
 protected:
  // The server under test needs the test databases, so without them the routes are not tried.
  void SetUp() override {
    if (!test::db_env().available()) GTEST_SKIP() << "the test databases are not running";
  }
};

TEST_F(DuplicateRoutes, FindMergeAndDelete) {
  TestServer server;
  test::Client client = server.logged_in_client();
  const fs::path exports = server.export_dir();
  const fs::path network = server.network_returns_dir();

  EXPECT_EQ(client.get("/api/duplicate-csvs").json(), Json::parse(R"({"groups": []})"));

  test::write_text(exports / "devoluciones-01-03-25-10-00.csv", list_of_orders({"100", "9", "10"}));
  test::write_text(exports / "devoluciones-02-03-25-10-00.csv", list_of_orders({"300"}));
  // The export copy shares nothing; the network copy of the same name does.
  test::write_text(network / "devoluciones-02-03-25-10-00.csv", list_of_orders({"10", "9", "200"}));
  test::write_text(network / "devoluciones-03-03-25-10-00.csv", list_of_orders({"400"}));

  // Name 02 maps to its network copy (10, 9, 200), which shares 9 and 10 with 01 (100, 9, 10). The
  // shared orders come as sorted text, and the merge would hold the four orders 100, 9, 10 and
  // 200. List 03 groups with nothing.
  Json groups = client.get("/api/duplicate-csvs").json()["groups"];
  ASSERT_EQ(groups.size(), 1u) << groups;
  EXPECT_EQ(groups[0]["shared_orders"], Json({"10", "9"}));
  EXPECT_EQ(groups[0]["merged_orders"], 4);
  EXPECT_EQ(groups[0]["can_merge"], true);
  // The export copy is marked by what the network copy of its name holds.
  const Json history = client.get("/api/history?kind=devoluciones").json()["items"];
  // These are the export folder's two lists; the copy of 02 there is marked by what the network
  // copy of its name holds.
  ASSERT_EQ(history.size(), 2u);
  for (const Json& item : history) EXPECT_EQ(item["duplicate"], true) << item;

  // Bad bodies: not JSON, and JSON that is not an object.
  EXPECT_EQ(client.post("/api/duplicate-csvs/resolve", "{", "application/json").status, 400);
  EXPECT_EQ(client.post_json("/api/duplicate-csvs/resolve", Json::array({1})).status, 500);
  // "null" sent as plain text counts as an empty request.
  test::HttpResult r = client.post("/api/duplicate-csvs/resolve", "null", "text/plain");
  EXPECT_EQ(r.json(), Json::parse(R"({"status": "ok", "merged": [], "deleted": []})"));

  // Merge only: the merged list joins its sources' group.
  r = client.post_json("/api/duplicate-csvs/resolve",
                       Json::parse(R"({"merge": ["devoluciones-01-03-25-10-00.csv",
                                                 "devoluciones-02-03-25-10-00.csv"]})"));
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string merged = r.json()["merged"][0];
  EXPECT_TRUE(merged.starts_with("devoluciones-fusion-")) << merged;
  groups = client.get("/api/duplicate-csvs").json()["groups"];
  ASSERT_EQ(groups.size(), 1u);
  std::vector<std::string> members;
  for (const Json& file : groups[0]["files"]) members.push_back(file["filename"]);
  std::sort(members.begin(), members.end());
  EXPECT_EQ(members, (std::vector<std::string>{"devoluciones-01-03-25-10-00.csv",
                                               "devoluciones-02-03-25-10-00.csv", merged}));
  // The merged list holds all four orders of the group, so can_merge turns false.
  EXPECT_EQ(groups[0]["can_merge"], false);

  // Delete the sources: the network copy goes, the export copy of its name
  // stays, and no group is left.
  r = client.post_json("/api/duplicate-csvs/resolve",
                       Json::parse(R"({"delete": ["devoluciones-01-03-25-10-00.csv",
                                                  "x/devoluciones-02-03-25-10-00.csv"]})"));
  std::vector<std::string> deleted = r.json()["deleted"];
  std::sort(deleted.begin(), deleted.end());
  EXPECT_EQ(deleted, (std::vector<std::string>{"devoluciones-01-03-25-10-00.csv",
                                               "devoluciones-02-03-25-10-00.csv"}));
  EXPECT_TRUE(fs::exists(exports / "devoluciones-02-03-25-10-00.csv"));
  EXPECT_FALSE(fs::exists(network / "devoluciones-02-03-25-10-00.csv"));
  // What remains shares no order: the export copy of 02 holds only 300, and 01 is gone.
  EXPECT_EQ(client.get("/api/duplicate-csvs").json(), Json::parse(R"({"groups": []})"));
  // The merged list keeps its four orders after its sources are deleted.
  EXPECT_EQ(parse_orders_csv(test::read_text(exports / merged)).size(), 4u);
}

}  // namespace
}  // namespace kv
