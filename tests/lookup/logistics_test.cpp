// The order-number and product-sales searches of the real server against the
// seeded logistics database (tests/fixtures/postgres/10_lookup.sql).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lookup/logistics.h"
#include "tests/support/server.h"

namespace kv {
namespace {

using test::TestServer;

TEST(LogisticsText, PedidoIdAndFecha) {
  const std::vector<std::pair<Json, std::string>> ids = {
      {42, "000042"}, {1042, "001042"}, {123456, "123456"}, {1000042, "1000042"}, {"77", "000077"}};
  // The first three cases show zero-padding to six digits, with longer ids kept whole; the last
  // shows that a numeric string is padded like a number.
  for (const auto& [id, expected] : ids) EXPECT_EQ(pedido_id_formateado(id), expected) << id.dump();

  const std::vector<std::pair<Json, std::string>> dates = {
      {"2025-03-05 14:07:09", "05/03/2025 14:07"},
      {"2025-12-31 23:59:59.999999", "31/12/2025 23:59"},
      {"2025-03-05 04:07:00-03", "05/03/2025 04:07"},
      {"2025-03-05", "05/03/2025 00:00"},
      {nullptr, ""},
  };
  // Seconds, fractions and a zone offset are dropped without shifting the time, a bare date gets
  // 00:00, and null gives an empty text.
  for (const auto& [fecha, expected] : dates) EXPECT_EQ(fecha_text(fecha), expected) << fecha.dump();
}

class LogisticsRoutes : public ::testing::Test {
 protected:
  // All tests of the suite share one server, started before the first and deleted after the last,
  // so each test logs in its own client and must not rely on another's requests.
  static void SetUpTestSuite() { server_ = new TestServer(); }
  static void TearDownTestSuite() { delete server_; }
  static TestServer* server_;
};
TestServer* LogisticsRoutes::server_ = nullptr;

// Builds one expected "ordenes" entry: every line of this cart carries cart 1000001000, a shipping
// id of 0 is expected as an empty string, and the buyer depends on the order id, with 1000001005
// giving jgr_bea and any other jgr_ana.
Json order_entry(long long order_id, long long shipping_id, const char* producto, const char* sku,
                 long long cantidad) {
  Json e = Json::object();
  e["order_id"] = order_id;
  e["carrito_id"] = 1000001000;
  e["shipping_id"] = shipping_id == 0 ? Json("") : Json(shipping_id);
  e["user"] = order_id == 1000001005 ? "jgr_bea" : "jgr_ana";
  e["producto"] = producto;
  e["sku"] = sku;
  e["cantidad"] = cantidad;
  return e;
}

TEST_F(LogisticsRoutes, PedidoIdGroupsLinesByInternalOrder) {
  test::Client client = server_->logged_in_client();
  // The cart holds three lines of order 1042 (with different shipments), one
  // of 1000042 (no internal order row, no shipment) and one without internal
  // order, which is left out.
  Json body = client.get("/api/pedido-id?q=%201000001000%20").json();
  // An order without internal order row keeps its key set, with every missing field answered as an
  // empty string rather than null.
  Json expected = Json::parse(R"({
    "items": [
      {"pedido_id": 1042, "pedido_id_formateado": "001042", "estado": "Preparado", "tipo": "ML",
       "numero_envios": 3, "envio_status": "shipped", "envio_substatus": "in_transit", "ordenes": []},
      {"pedido_id": 1000042, "pedido_id_formateado": "1000042", "estado": "", "tipo": "",
       "numero_envios": "", "envio_status": "", "envio_substatus": "", "ordenes": []}
    ],
    "count": 2,
    "query": "1000001000"})");
  expected["items"][0]["ordenes"] = {
      order_entry(1000001001, 1000001101, "Jaguarundi Ventilador de pie", "JGR-100", 1),
      order_entry(1000001002, 1000001102, "Jaguarundi Estufa halógena", "JGR-101", 2),
      order_entry(1000001003, 1000001103, "Jaguarundi Pava eléctrica", "", 1)};
  expected["items"][1]["ordenes"] = {order_entry(1000001005, 0, "Jaguarundi Tostadora", "JGR-104", 3)};
  EXPECT_EQ(body, expected);

  // Zero counts are answered as empty texts; a line found by order id.
  Json zero = client.get("/api/pedido-id?q=1000001010").json();
  ASSERT_EQ(zero["count"], 1);
  EXPECT_EQ(zero["items"][0]["numero_envios"], "");
  EXPECT_EQ(zero["items"][0]["ordenes"][0]["cantidad"], "");
  // The line's own cart, 1000001011, differs from the searched number: the search matched its
  // order id.
  EXPECT_EQ(zero["items"][0]["ordenes"][0]["carrito_id"], 1000001011);

  // An unknown number is an empty answer with count 0, not an error status.
  EXPECT_EQ(client.get("/api/pedido-id?q=1000009999").json(),
            Json::parse(R"({"items": [], "count": 0, "query": "1000009999"})"));
}

TEST_F(LogisticsRoutes, ProductSalesNewestFirstWithFallBacks) {
  test::Client client = server_->logged_in_client();
  Json body = client.get("/api/product-sales?q=jaguarundi").json();
  ASSERT_EQ(body["count"], 6);
  EXPECT_EQ(body["query"], "jaguarundi");
  std::vector<std::string> order;
  // Items are ranked by how they sort; the trailing "" is the line without internal order.
  for (const Json& item : body["items"]) order.push_back(item["pedido_id_formateado"]);
  // Newest date first, equal dates by internal order descending, undated last.
  EXPECT_EQ(order, (std::vector<std::string>{"1000042", "001043", "001042", "001042", "001042", ""}));

  // Index 1 in the order checked above, the only 001043 line.
  const Json& caro = body["items"][1];  // no shipment, an internal order state
  EXPECT_EQ(caro, Json::parse(R"({"pedido_id": 1043, "pedido_id_formateado": "001043", "order_id": 1000001010,
    "carrito_id": 1000001011, "shipping_id": "", "fecha": "05/03/2025 14:07", "despacho": "Entregado",
    "subdespacho": "", "user": "jgr_caro", "cliente": "Caro", "producto": "Jaguarundi Freidora",
    "sku": "JGR-105", "cantidad": ""})"));
  const Json& pava = body["items"][4];  // empty SKU, no buyer name, shipment unknown to Envios
  // With the line's SKU empty, another code is shown in its place; the buyer's user stands in for
  // the missing name.
  EXPECT_EQ(pava["sku"], "MLA1000003");
  EXPECT_EQ(pava["cliente"], "jgr_ana");
  EXPECT_EQ(pava["despacho"], "Preparado");
  EXPECT_EQ(pava["fecha"], "04/03/2025 09:30");
  const Json& mate = body["items"][5];  // no internal order, no date
  EXPECT_EQ(mate["pedido_id"], "");
  EXPECT_EQ(mate["fecha"], "");
  EXPECT_EQ(mate["despacho"], "");

  // Wildcards of the search text, letter case ignored.
  auto skus = [&](const std::string& q) {
    std::vector<std::string> out;
    const Json found = client.get("/api/product-sales?q=" + q).json();
    for (const Json& item : found["items"]) out.push_back(item["sku"]);
    return out;
  };
  // The escaped %25 arrives as "%", matching any run of characters, so only the standing fan's
  // name fits; upper case still matches.
  EXPECT_EQ(skus("JAGUARUNDI%25PIE"), std::vector<std::string>{"JGR-100"});
  // "_" matches any single character, so it also matches the "-" of each JGR-10x SKU; the list is
  // sorted because the answer's order is by date.
  std::vector<std::string> any_one = skus("jgr_10");
  std::sort(any_one.begin(), any_one.end());
  EXPECT_EQ(any_one, (std::vector<std::string>{"JGR-100", "JGR-101", "JGR-103", "JGR-104", "JGR-105"}));
  // The UTF-8 text "nada así" matches nothing and gives an empty list, not an error.
  EXPECT_TRUE(client.get("/api/product-sales?q=nada%20as%C3%AD").json()["items"].empty());
}

TEST_F(LogisticsRoutes, BadInput) {
  test::Client client = server_->logged_in_client();
  struct Case {
    std::string target;
    int status;
    std::string error;
  };
  // Blank-only queries, spaces or a tab, count as missing, just like an absent q.
  const std::vector<Case> cases = {
      {"/api/pedido-id", 400, "Falta busqueda"},
      {"/api/pedido-id?q=%20%20", 400, "Falta busqueda"},
      {"/api/product-sales", 400, "Falta producto, SKU o codigo"},
      {"/api/product-sales?q=%09", 400, "Falta producto, SKU o codigo"},
      // Letters cannot be read as the numeric ids they are compared with.
      {"/api/pedido-id?q=abc", 500, ""},
  };
  for (const auto& c : cases) {
    test::HttpResult r = client.get(c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    // The 500 case leaves its body unchecked, so only the status is compared.
    if (!c.error.empty()) {
      EXPECT_EQ(r.json(), Json({{"error", c.error}})) << c.target;
    }
  }
}

}  // namespace
}  // namespace kv
