// The returns list file: exact bytes written, what the reader makes of every
// kind of record, and round trips through both.
#include <gtest/gtest.h>

#include <string>

#include "common/files.h"
#include "common/text.h"
#include "common/time.h"
#include "returns/list_body.h"
#include "returns/list_file.h"
#include "returns/open_list.h"
#include "tests/support/server.h"

namespace kv {
namespace {

// The bytes the writer puts first: the UTF-8 byte-order mark, the nine column names separated by
// commas, then CRLF.
const std::string kHeader =
    "\xEF\xBB\xBFN\xC2\xB0 Interno,Orden de Compra,Nombre Cliente,User,Destino,Estado,Cantidad,"
    "C\xC3\xB3" "digo/SKU,Nombre Producto\r\n";

// Builds a product as the reader gives it back. sku and codigo_proveedor are always empty and both
// prices are "0", which is what the round-trip and upload tests expect.
Json product(const std::string& codigo, const std::string& nombre, long long cantidad) {
  return Json{{"codigo", codigo}, {"nombre", nombre},        {"cantidad", cantidad},
              {"sku", ""},        {"codigo_proveedor", ""}, {"precio", "0"},
              {"preciofinal", "0"}};
}

// obs is always "" because the list file carries no such column, so a read order never has it
// back.
Json order(long long num, const std::string& oc, const std::string& nombre, const std::string& user,
           const std::string& destino, const std::string& estado, Json productos) {
  return Json{{"num", num},         {"nombre", nombre}, {"user", user},
              {"destino", destino}, {"estado", estado}, {"obs", ""},
              {"orden_compra", oc}, {"productos", std::move(productos)}};
}

// The sample holds names with a comma, quotes, LF and CR, a quantity as the text "3" and as 1.5,
// null purchase order and code, a user with spaces, an order with an empty product list and one
// with no productos key.
Json sample_orders() {
  return Json::parse(R"([
    {"num": 1, "orden_compra": "2000012345", "nombre": "Ana Pérez", "user": "ANAP",
     "destino": "RMA", "estado": "recibido bien", "obs": "caja abierta",
     "productos": [
       {"cantidad": 2, "codigo": "A1", "nombre": "Mouse, inalámbrico", "sku": "S1",
        "codigo_proveedor": "MLA1", "electro_mueble": false},
       {"cantidad": "3", "codigo": "B2", "nombre": "Cable \"HDMI\"\n2m"}]},
    {"num": 2, "orden_compra": "X", "nombre": "Sin productos", "user": "u2",
     "destino": "STOCK", "estado": "", "productos": []},
    {"num": 3, "orden_compra": null, "nombre": "Luis", "user": " luis ", "destino": "STOCK",
     "estado": "dañado", "productos": [{"cantidad": 1.5, "codigo": null, "nombre": "Teclado\r"}]},
    {"num": 4, "nombre": "Sin clave de productos"}
  ])");
}

TEST(ListFileTest, WritesTheExactBytes) {
  // Worked: each product is one line that repeats its order's fields, and orders 2 and 4 write no
  // line. Fields holding a comma, quote, LF or CR are quoted with inner quotes doubled, null
  // becomes an empty field, 1.5 is written as given, and nothing is trimmed.
  const std::string expected =
      kHeader +
      "1,2000012345,Ana P\xC3\xA9rez,ANAP,RMA,recibido bien,2,A1,\"Mouse, inal\xC3\xA1mbrico\"\r\n"
      "1,2000012345,Ana P\xC3\xA9rez,ANAP,RMA,recibido bien,3,B2,\"Cable \"\"HDMI\"\"\n2m\"\r\n"
      "3,,Luis, luis ,STOCK,da\xC3\xB1" "ado,1.5,,\"Teclado\r\"\r\n";
  EXPECT_EQ(orders_csv_bytes(sample_orders()), expected);
  // An empty list still writes the header.
  EXPECT_EQ(orders_csv_bytes(Json::array()), kHeader);

  test::TempDir dir;
  // The file on disk holds the very bytes orders_csv_bytes returns.
  write_orders_csv(sample_orders(), dir.path() / "devoluciones-01-01-25-10-00.csv");
  EXPECT_EQ(read_file(dir.path() / "devoluciones-01-01-25-10-00.csv").value(), expected);
  // The atomic replace leaves nothing else behind.
  EXPECT_EQ(list_files(dir.path()).size(), 1u);
}

TEST(ListFileTest, ReadsBackWhatItWrites) {
  const Json expected = Json::array({
      order(1, "2000012345", "Ana Pérez", "ANAP", "RMA", "recibido bien",
            {product("A1", "Mouse, inalámbrico", 2), product("B2", "Cable \"HDMI\"\n2m", 3)}),
      order(2, "", "Luis", " luis ", "STOCK", "dañado", {product("", "Teclado\r", 1)}),
  });
  // Worked: "3" reads as 3 and 1.5 as 1, orders without lines vanish, and numbers are renumbered,
  // so order 3 comes back as number 2 with an empty purchase order and code.
  EXPECT_EQ(parse_orders_csv(orders_csv_bytes(sample_orders())), expected);
  // A second trip changes nothing more.
  EXPECT_EQ(parse_orders_csv(orders_csv_bytes(expected)), expected);
}

TEST(ListFileTest, RefusesOrdersThatAreNotObjects) {
  // The bad cases are a top level that is not an array, orders that are not objects, productos
  // that is not an array, and a product that is not an object.
  const char* bad[] = {
      R"({"num": 1})",
      R"([1])",
      R"(["x"])",
      R"([{"productos": "A1"}])",
      R"([{"productos": {"codigo": "A1"}}])",
      R"([{"productos": [{"codigo": "A1"}, 7]}])",
  };
  for (const char* text : bad) {
    EXPECT_THROW(orders_csv_bytes(Json::parse(text)), std::runtime_error) << text;
  }
  test::TempDir dir;
  // A list that fails its checks leaves the folder empty, so nothing is created before the orders
  // are checked.
  EXPECT_THROW(write_orders_csv(Json::parse(bad[5]), dir.path() / "devoluciones-x.csv"),
               std::runtime_error);
  EXPECT_TRUE(list_files(dir.path()).empty());
  // Null productos and an order with no keys at all both pass check_orders.
  EXPECT_NO_THROW(check_orders(Json::parse(R"([{"productos": null}, {}])")));
}

struct ReadCase {
  const char* name;
  std::string input;
  Json expected;
};

TEST(ListFileTest, ReaderCases) {
  // h9 lacks the byte-order mark that kHeader has. h8 is the older eight-column header.
  const std::string h9 = "N\xC2\xB0 Interno,Orden de Compra,Nombre Cliente,User,Destino,Estado,"
                         "Cantidad,C\xC3\xB3" "digo/SKU,Nombre Producto\r\n";
  const std::string h8 = "Num,Nombre Cliente,User,Destino,Estado,Cantidad,Codigo,Nombre\r\n";
  // Grouping sorts by number, not by file order: 3 becomes order 1 and 7 becomes order 2. The
  // second record numbered 7 adds only its product, because its order fields give way to the first
  // record's. Unreadable numbers ("x", "1.0", empty, " +5 "), short records and blank lines are
  // skipped.
  const ReadCase cases[] = {
      {"empty input", "", Json::array()},
      {"mark only", "\xEF\xBB\xBF", Json::array()},
      {"header only", kHeader, Json::array()},
      {"grouped by number wherever the records stand, then renumbered",
       h9 + "7,OC7,Siete,u7,RMA,ok,1,P1,Uno\r\n"
            "3,OC3,Tres,u3,STOCK,ok,1,P2,Dos\r\n"
            "7,OTRA,Otro,otro,X,Y,2,P3,Tres\r\n",
       Json::array({order(1, "OC3", "Tres", "u3", "STOCK", "ok", {product("P2", "Dos", 1)}),
                    order(2, "OC7", "Siete", "u7", "RMA", "ok",
                          {product("P1", "Uno", 1), product("P3", "Tres", 2)})})},
      {"records that cannot be read are skipped",
       h9 + "x,OC,N,u,D,E,1,P,Nombre\r\n"
            "1.0,OC,N,u,D,E,1,P,Nombre\r\n"
            "1,OC,N,u,D,E,1\r\n"
            "\r\n"
            ",OC,N,u,D,E,1,P,Nombre\r\n"
            " +5 ,OC,N,u,D,E,1,P,Nombre\r\n",
       Json::array({order(1, "OC", "N", "u", "D", "E", {product("P", "Nombre", 1)})})},
      {"quantities are whole numbers or 1",
       h9 + "1,,N,u,D,E,2.0,A,a\r\n1,,N,u,D,E,0,B,b\r\n1,,N,u,D,E,-1,C,c\r\n"
            "1,,N,u,D,E,,D,d\r\n1,,N,u,D,E, 3 ,E,e\r\n1,,N,u,D,E,+4,F,f\r\n1,,N,u,D,E,2,5,G\r\n",
       Json::array({order(1, "", "N", "u", "D", "E",
                          {product("A", "a", 1), product("B", "b", 0), product("C", "c", -1),
                           product("D", "d", 1), product("E", "e", 3), product("F", "f", 4),
                           product("5", "G", 2)})})},
      {"eight fields in a nine-column file are read the older way",
       h9 + "1,Cli,usr,RMA,bien,2,COD,Prod\r\n",
       Json::array({order(1, "", "Cli", "usr", "RMA", "bien", {product("COD", "Prod", 2)})})},
      {"the older eight-column form",
       h8 + "2,Cli,usr,STOCK,bien,1,COD,Prod,extra\r\n",
       Json::array({order(1, "", "Cli", "usr", "STOCK", "bien", {product("COD", "Prod", 1)})})},
      {"fields past the ninth are ignored and nothing is trimmed",
       h9 + "1, OC , Cli ,usr,RMA,bien,1, COD , Prod ,x,y\r\n",
       Json::array({order(1, " OC ", " Cli ", "usr", "RMA", "bien", {product(" COD ", " Prod ", 1)})})},
      {"a header without the exact purchase-order text reads the older way",
       "Num, Orden de Compra,a,b,c,d,e,f,g\r\n1,OC,Cli,usr,RMA,bien,1,COD,Prod\r\n",
       Json::array({order(1, "", "OC", "Cli", "usr", "RMA", {product("1", "COD", 1)})})},
      {"no mark and LF line ends read the same",
       "N\xC2\xB0 Interno,Orden de Compra,Nombre Cliente,User,Destino,Estado,Cantidad,C,N\n"
       "1,OC,Cli,usr,RMA,bien,1,COD,\"dos\nlineas\"\n",
       Json::array({order(1, "OC", "Cli", "usr", "RMA", "bien", {product("COD", "dos\nlineas", 1)})})},
  };
  // The rules traced by the table: quantity "2.0" reads as 1, while " 3 " and "+4" are read. An
  // eight-field record in a nine-column file has no purchase order. A header whose second name has
  // a leading space shifts every column, so "bien" becomes quantity 1 and "Prod" is dropped.
  for (const ReadCase& c : cases) {
    EXPECT_EQ(parse_orders_csv(c.input), c.expected) << c.name;
  }
}

TEST(ListFileTest, RefusesBytesThatAreNotUtf8) {
  // The record holds a byte that starts a multi-byte UTF-8 sequence with no continuation. The
  // whole read throws, instead of skipping the record as other unreadable records are skipped.
  EXPECT_THROW(parse_orders_csv(kHeader + "1,OC,Jos\xE9,u,RMA,bien,1,A,a\r\n"), std::runtime_error);
}

TEST(ListFileTest, NamesAndClaimsNewLists) {
  const TimePoint at = from_local(2025, 3, 5, 14, 7, 41);
  // The name is day-month-two-digit-year-hour-minute. The 41 seconds are dropped.
  EXPECT_EQ(csv_filename(at), "devoluciones-05-03-25-14-07.csv");

  test::TempDir dir;
  // Each claim takes the name in the folder, so later claims in the same minute get -2, then -3.
  // The next minute starts again without a suffix.
  EXPECT_EQ(claim_new_list_name(dir.path(), at), "devoluciones-05-03-25-14-07.csv");
  EXPECT_EQ(claim_new_list_name(dir.path(), at), "devoluciones-05-03-25-14-07-2.csv");
  EXPECT_EQ(claim_new_list_name(dir.path(), at), "devoluciones-05-03-25-14-07-3.csv");
  EXPECT_EQ(claim_new_list_name(dir.path(), at + std::chrono::minutes(1)),
            "devoluciones-05-03-25-14-08.csv");
}

TEST(ListFileTest, TakesOnlyRequestedNamesOfTheListForm) {
  // Worked: surrounding whitespace is trimmed and both backslash and slash folder parts are
  // dropped. What is left must start with lowercase "devoluciones-" and end in lowercase ".csv". A
  // path ending in "..", other names and non-strings give "".
  const std::pair<Json, std::string> cases[] = {
      {"devoluciones-01-02-25-10-00.csv", "devoluciones-01-02-25-10-00.csv"},
      {"  devoluciones-x.csv\t", "devoluciones-x.csv"},
      {"C:\\otra\\carpeta\\devoluciones-x.csv", "devoluciones-x.csv"},
      {"../../etc/devoluciones-x.csv", "devoluciones-x.csv"},
      {"devoluciones-x.csv/..", ""},
      {"/tmp/otra.csv", ""},
      {"Devoluciones-x.csv", ""},
      {"devoluciones-x.CSV", ""},
      {"devoluciones-x.csv.bak", ""},
      {nullptr, ""},
      {42, ""},
  };
  for (const auto& [given, expected] : cases) {
    // dump() prints the non-string cases, null and 42, too.
    EXPECT_EQ(requested_list_name(given), expected) << given.dump();
  }
}

TEST(ListFileTest, StateTextIsOneAsciiLine) {
  const Json state = {{"filename", "devoluciones-ñandú-\"x\"\\😀.csv"}, {"status", "abierto"}};
  EXPECT_EQ(open_state_text(state),
            "{\"filename\": \"devoluciones-\\u00f1and\\u00fa-\\\"x\\\"\\\\\\ud83d\\ude00.csv\", "
            "\"status\": \"abierto\"}");
  EXPECT_EQ(Json::parse(open_state_text(state)), state);
}

// A list of every kind of value the browser may send (numbers whole,
// unsigned, negative and with fractions, null, absent keys, booleans, arrays
// and objects, texts needing quotes, line ends and characters outside the
// basic plane) and 500 orders of three products, written once by the earlier
// writer: every writer must give these bytes.
TEST(ListFileTest, GoldenListBytes) {
  const std::string dir = std::string(KV_TEST_SOURCE_DIR) + "/returns/golden/";
  const Json orders = Json::parse(read_file(dir + "list_orders.json").value());
  const std::string golden = read_file(dir + "list.csv").value();
  // The size check guards against a missing or truncated golden file before the byte comparisons.
  ASSERT_GT(golden.size(), 100000u);
  // Comparing with == inside EXPECT_TRUE keeps gtest from printing two strings of over 100000
  // bytes on a failure.
  EXPECT_TRUE(orders_csv_bytes(orders) == golden);
  // Both writing paths must give the golden bytes: straight from Json, and through the ReturnOrder
  // values orders_from_json makes.
  EXPECT_TRUE(list_csv_bytes(orders_from_json(orders)) == golden);
  // The same orders read from a request body.
  const Json body = Json{{"orders", orders}};
  // A body of the same orders, dumped and read back by the streamed reader, writes the same bytes
  // again.
  EXPECT_TRUE(list_csv_bytes(read_list_body(body.dump()).checked_orders()) == golden);

  // Read back, and written again from what was read, the list is stable.
  const std::vector<ReturnOrder> read = read_list(golden);
  // read_list and parse_orders_csv must agree once orders_json turns the ReturnOrder values into
  // Json.
  EXPECT_EQ(orders_json(read), parse_orders_csv(golden));
  // Writing what was read and reading that again gives equal orders.
  EXPECT_EQ(read_list(list_csv_bytes(read)), read);
}

}  // namespace
}  // namespace kv
