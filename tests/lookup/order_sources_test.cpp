// The fall-back order sources called directly against the seeded test
// databases (tests/fixtures/*/20_orders.sql), and the order API call against
// a stand-in on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/settings.h"
#include "db/db.h"
#include "lookup/order_sources.h"
#include "tests/lookup/order_support.h"
#include "tests/support/server.h"

namespace kv {
namespace {


class OrderSources : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::db_env().available()) GTEST_SKIP() << "the test databases are not running";
    test::use_test_databases();
  }
};

Json item(const char* codigo, const char* nombre, long long cantidad, const char* sku,
          const char* proveedor, const char* ean, const char* estado) {
  return Json{{"codigo", codigo}, {"nombre", nombre},        {"cantidad", cantidad},
              {"sku", sku},       {"codigo_proveedor", proveedor}, {"ean", ean},
              {"estado", estado}};
}

Json as_json(const std::vector<Json>& items) { return Json(items); }

TEST_F(OrderSources, SalesTableLinesAddUpByProductAndBySku) {
  // Pack 2000000710: 2OR-711 twice without product (2 + "1,5"), a line of
  // blanks, 2OR-714 and 714-P finding one product (1 + 4), 2OR-715 finding a
  // product without code.
  EXPECT_EQ(as_json(fetch_order_products_from_mysql("2000000710")).dump(),
            Json::array({item("2OR-711", "Producto sin nombre", 3, "2OR-711", "", "2OR-711",
                              "SIN CATALOGO"),
                         item("2OR-714-P", "Tucan Cafetera Express", 5, "2OR-714-P", "", "2OR-714-P",
                              "OK")})
                .dump());
  // A line whose SKU finds its own sale row as product: supplier code kept.
  EXPECT_EQ(as_json(fetch_order_products_from_mysql("2000000700")),
            Json::array({item("2OR-701", "Tucan Batidora", 2, "2OR-701", "PRV-701",
                              "2OR-701 PRV-701", "OK")}));
  EXPECT_TRUE(fetch_order_products_from_mysql("2000000999").empty());
}

TEST_F(OrderSources, LogisticsLinesGroupByItemId) {
  const Json expected = Json::array({
      item("2OR-601", "Tucan Pava electrica", 3, "2OR-601", "", "2OR-601", "OK"),
      item("", "Producto no identificado", 2, "", "", "", "ERROR"),  // MLA2000699
      item("", "Producto no identificado", 3, "", "", "", "ERROR"),  // no item id: 2 + (0 -> 1)
      // found only by the catalogue's item-id comparison: nameless, mla kept
      item("2OR-602", "", 1, "2OR-602", "MLA2000602", "2OR-602 MLA2000602", "OK"),
      // MLA2000603 and MLA2000604 are one product
      item("2OR-603", "Tucan Ventilador de techo", 3, "2OR-603", "", "2OR-603", "OK"),
  });
  EXPECT_EQ(as_json(fetch_order_products_from_postgres("2000000601")).dump(), expected.dump());
  // The internal order number finds the same lines.
  EXPECT_EQ(as_json(fetch_order_products_from_postgres("2601")), expected);
  EXPECT_TRUE(fetch_order_products_from_postgres("2000000999").empty());
  // A reference that is no number is never compared with the numeric order
  // id (the database would fail the statement): it finds nothing, or the
  // lines whose internal order number reads as it.
  for (const char* reference : {"TUCAN-SIN-NUMERO", "#2000000601", "20000006010000000000"}) {
    EXPECT_TRUE(fetch_order_products_from_postgres(reference).empty()) << reference;
  }
}

TEST_F(OrderSources, ReferenceResolvesToTheSaleId) {
  struct Case {
    const char* reference;
    const char* order;
  } cases[] = {
      {"2000000700", "2020"},              // through the pack column
      {"2000000103", "2002"},              // through the shipping id
      {"2000000110", "2010"},              // through the internal order number
      {"2000000100", "2000000100"},        // a cart id is not read here
      {"2000000999", "2000000999"},        // no row
  };
  for (const Case& c : cases) EXPECT_EQ(resolve_order_reference_mysql(c.reference), c.order);
}

TEST_F(OrderSources, OrderApiFillsTheBuyerCacheAndIsFinalUnlessEmpty) {
  test::OrderApiStandIn api;
  StartupSettings s = startup();
  s.runtime.pedido_api_url = "  " + api.url() + " ";
  s.runtime.pedido_api_key = "cl@ve secreta&1";
  install_settings(s);

  api.answer("2000000710", 200,
             R"([{"ean": "2OR-501", "cantidad": 2, "cliente_nombre": "Ana Api", "cliente_user": "ana_api"},
                 "no es un objeto"])");
  EXPECT_EQ(as_json(fetch_order_products("2000000710")),
            Json::array({item("2OR-501", "", 2, "2OR-501", "", "2OR-501", "OK")}));
  EXPECT_EQ(ORDER_CUSTOMER_CACHE.get("2000000710"),
            Json({{"nombre", "Ana Api"}, {"user", "ana_api"}}));

  // An empty array leaves the cache alone and the database sources answer.
  api.answer("2000000710", 200, "[]");
  EXPECT_EQ(fetch_order_products("2000000710").size(), 2u);
  EXPECT_EQ(ORDER_CUSTOMER_CACHE.get("2000000710"),
            Json({{"nombre", "Ana Api"}, {"user", "ana_api"}}));

  // Only non-objects: no items, no database source, an empty buyer stored
  // (the first element is no object).
  api.answer("2000000710", 200, R"([7, "x", null])");
  EXPECT_TRUE(fetch_order_products("2000000710").empty());
  EXPECT_EQ(ORDER_CUSTOMER_CACHE.get("2000000710"), Json({{"nombre", ""}, {"user", ""}}));
  EXPECT_FALSE(ORDER_CUSTOMER_CACHE.get("2000000711").has_value());

  // The form: apikey then pedido, form-encoded, to the configured path.
  const std::vector<test::ApiCall> calls = api.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].body, "apikey=cl%40ve+secreta%261&pedido=2000000710");
  EXPECT_EQ(calls[0].content_type, "application/x-www-form-urlencoded");
}

TEST_F(OrderSources, OrderApiFailureTexts) {
  // The answers the route test does not meet; those it meets are checked
  // there, as the browser gets them.
  test::OrderApiStandIn api;
  struct Case {
    int status;
    const char* body;
    std::string text;
  } cases[] = {
      {200, "42", "42"},
      {200, "null", "null"},
      {200, " \r\n ", "Respuesta invalida del microcontrolador."},
      {200, "\xff[]", "\xef\xbf\xbd[]"},  // not UTF-8: passed on readable
  };
  for (const Case& c : cases) {
    api.answer("2000000501", c.status, c.body);
    try {
      call_order_api(api.url(), "k", "2000000501");
      ADD_FAILURE() << "expected a failure for " << c.body;
    } catch (const OrderApiError& e) {
      EXPECT_EQ(e.what(), c.text) << c.status << " " << c.body;
    }
  }
  // A failing status: its code, reason and address, then what the service
  // said, on one line and cut short when it is a whole page.
  const std::string page = "<html>\n<body>\n  " + std::string(400, 'x') + "\n</body></html>";
  api.answer("2000000501", 502, page);
  try {
    call_order_api(api.url(), "k", "2000000501");
    ADD_FAILURE() << "expected a failure for the page";
  } catch (const OrderApiError& e) {
    const std::string said = "<html> <body> " + std::string(286, 'x') + "\u2026";
    EXPECT_EQ(std::string(e.what()), "502 Server Error: Bad Gateway for url: " + api.url() + "; respuesta: " + said);
  }

  // The key never leaves in a failure's text: not from the address, not
  // from what the service repeats, in none of its encodings; nor a password
  // written into the address.
  const std::string key = "cl@ve 9";
  api.answer("2000000501", 401, "clave cl@ve 9 (cl%40ve+9) rechazada");
  try {
    call_order_api(api.url() + "?apikey=cl%40ve%209&otra=1", key, "2000000501");
    ADD_FAILURE() << "expected a failure for the key";
  } catch (const OrderApiError& e) {
    EXPECT_EQ(std::string(e.what()), "401 Client Error: Unauthorized for url: " + api.url() +
                                         "?apikey=***&otra=1; respuesta: clave *** (***) rechazada");
  }
  try {
    call_order_api("ftp://usuario:secreta@pedidos.example/api?k=cl@ve 9", key, "2000000501");
    ADD_FAILURE() << "expected a failure for the address";
  } catch (const OrderApiError& e) {
    EXPECT_EQ(std::string(e.what()), "Invalid URL: ftp://usuario:***@pedidos.example/api?k=***");
  }

  // Nobody listening.
  const std::string closed = "http://127.0.0.1:" + std::to_string(test::free_port()) + "/pedido";
  try {
    call_order_api(closed, "k", "2000000501");
    ADD_FAILURE() << "expected a failure";
  } catch (const OrderApiError& e) {
    EXPECT_EQ(std::string(e.what()), "Connection error for url: " + closed);
  }
}

}  // namespace
}  // namespace kv
