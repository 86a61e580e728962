// The order look-up's rules that need no database: the name check of a
// matched product, the quantity readings, the order number of a sale row, an
// order API item, and the choice of sales-table columns by name.
#include <gtest/gtest.h>

#include <limits>

#include "lookup/order_products.h"
#include "lookup/order_sources.h"

namespace kv {
namespace {

TEST(SameProduct, FirstLongRunOfTheSaleNameMustBeInTheProductName) {
  struct Case {
    const char* sale;
    const char* product;
    bool same;
  } cases[] = {
      {"Notebook Lenovo", "Mouse inalambrico", false},
      {"Notebook Lenovo", "NOTEBOOK HP 15", true},      // case does not matter
      {"Lenovo Notebook", "Notebook HP 15", false},     // only the first run counts
      {"TV 4K", "Heladera", true},                      // no run of four: any product
      {"", "Heladera", true},
      {"SKU-12 cable 1234", "Cable HDMI", true},        // runs shorter than four are skipped
      {"Cámara Sony", "Parlante", false},               // "á" ends a run: the first is "mara"
      {"Cámara Sony", "Camara de fotos", true},
      {"Aire 3000W", "aire acondicionado", true},
      {"Heladera Tucan", "Tucan Heladera No Frost", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_same_product(c.sale, c.product), c.same) << c.sale << " / " << c.product;
  }
}

TEST(SaleQuantity, WholeNumbersInTheFirstStageStoredTextInTheSecond) {
  const long long kMax = std::numeric_limits<long long>::max();
  struct Case {
    Json value;
    long long whole;      // first stage and the fall-back sources
    const char* stored;   // second stage
  } cases[] = {
      {nullptr, 1, "1"},
      {"", 1, "1"},
      {0, 1, "1"},
      {0.0, 1, "1"},
      {"0", 1, "0"},
      {7, 7, "7"},
      {"2,5", 2, "2,5"},
      {"2,7", 2, "2,7"},
      {2.9, 2, "2.9"},
      {" 3 ", 3, " 3 "},
      {"1e2", 100, "1e2"},
      {"-3", 1, "-3"},
      {"dos", 1, "dos"},
      {"inf", 1, "inf"},
      {"nan", 1, "nan"},
      {"9e99", kMax, "9e99"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_sale_qty(c.value), c.whole) << c.value.dump();
    EXPECT_EQ(_stored_sale_qty(c.value), c.stored) << c.value.dump();
  }
}

TEST(OrderFromSale, CartUnlessItIsNoCart) {
  struct Case {
    Json row;
    const char* order;
  } cases[] = {
      {{{"id", 2001}, {"carrito_id", "2000000100"}}, "2000000100"},
      {{{"id", 2010}, {"carrito_id", "-1"}}, "2010"},
      {{{"id", 2011}, {"carrito_id", "0"}}, "2011"},
      {{{"id", 2012}, {"carrito_id", nullptr}}, "2012"},
      {{{"id", 2012}, {"carrito_id", "   "}}, "2012"},
      {{{"id", 2013}, {"carrito_id", "  2000000113  "}}, "2000000113"},
      {{{"id", 2014}, {"carrito_id", 2000000114}}, "2000000114"},
      {{{"id", nullptr}}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(_order_from_sale(c.row), c.order) << c.row.dump();
}

Json item(const char* codigo, const char* nombre, long long cantidad, const char* proveedor,
          const char* ean, const char* estado) {
  return Json{{"codigo", codigo}, {"nombre", nombre},        {"cantidad", cantidad},
              {"sku", codigo},    {"codigo_proveedor", proveedor}, {"ean", ean},
              {"estado", estado}};
}

TEST(ParseOrderItem, EanTokensCodeFallbackAndMarketplaceIds) {
  struct Case {
    Json api_item;
    Json expected;
  } cases[] = {
      {{{"ean", " 2OR-501 PRV-501 extra "}, {"nombre", "Tucan Microondas"}, {"cantidad", "2,7"},
        {"estado", "RETENIDO"}},
       item("2OR-501", "Tucan Microondas", 2, "PRV-501", "2OR-501 PRV-501 extra", "RETENIDO")},
      {{{"ean", "mla2000502 PRV"}, {"codigo", "X"}, {"cantidad", 0}},
       item("", "", 1, "PRV", "mla2000502 PRV", "OK")},
      {{{"ean", "   "}, {"codigo", " 2OR-503 "}, {"nombre", nullptr}, {"cantidad", -3}, {"estado", ""}},
       item(" 2OR-503 ", "", 1, "", "", "OK")},
      {{{"codigo", "MLA77"}, {"cantidad", "dos"}}, item("", "", 1, "", "", "OK")},
      {{{"ean", 7791234}, {"cantidad", "inf"}}, item("7791234", "", 1, "", "7791234", "OK")},
      {Json::object(), item("", "", 1, "", "", "OK")},
  };
  for (const Case& c : cases) {
    const Json parsed = parse_order_item(c.api_item);
    EXPECT_EQ(parsed, c.expected) << c.api_item.dump();
    EXPECT_EQ(parsed.dump(), c.expected.dump()) << "key order of " << c.api_item.dump();
  }
}

TEST(SalesTableColumns, ChosenByNormalisedNameInListedOrder) {
  using Names = std::vector<std::string>;
  const Names fixture = {"id",          "shipping_id",    "carrito_id", "id_pedido",
                         "item_sku",    "item_nombre",    "item_id",    "item_cantidad",
                         "estado",      "comprador_nick", "comprador_nombre", "pack_id"};
  SalesTableColumns c = sales_table_columns(fixture);
  EXPECT_EQ(c.order, (Names{"id", "shipping_id", "id_pedido", "pack_id"}));
  EXPECT_EQ(c.sku, "item_sku");
  EXPECT_EQ(c.name, "item_nombre");
  EXPECT_EQ(c.quantity, "item_cantidad");

  // The first listed SKU column wins, whatever its kind; other spellings of
  // the known names count.
  c = sales_table_columns({"EAN", "Item SKU", "Shipment-ID", "ID_Venta", "Producto", "Quantity",
                           "order`ref"});
  EXPECT_EQ(c.order, (Names{"Shipment-ID", "ID_Venta", "order`ref"}));
  EXPECT_EQ(c.sku, "EAN");
  EXPECT_EQ(c.name, "Producto");
  EXPECT_EQ(c.quantity, "Quantity");

  // Without a SKU or without an order column the source has nothing to read.
  c = sales_table_columns({"id", "pack_id", "item_nombre"});
  EXPECT_EQ(c.sku, "");
  EXPECT_EQ(c.quantity, "");
  c = sales_table_columns({"carrito_id", "item_id", "sku"});
  EXPECT_TRUE(c.order.empty());
}

}  // namespace
}  // namespace kv
