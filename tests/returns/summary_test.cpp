// The summary that answers a save.
#include <gtest/gtest.h>

#include "common/time.h"
#include "returns/summary.h"

namespace kv {
namespace {

// A fixed moment, so the day heading of every summary below reads "(05/03)", day before month.
const TimePoint kFifthOfMarch = from_local(2025, 3, 5, 14, 7);

// Each order adds its user exactly as sent (" beto " keeps its spaces, a missing or null user is
// empty), then its trimmed remark in parentheses when one is left, then ", ". So the five orders
// give "ana(caja rota), " + ", " + " beto , " + "(sin usuario), " + ", ".
TEST(SummaryTest, UsersWithTheirRemarks) {
  const Json orders = Json::parse(R"([
    {"user": "ana", "obs": "  caja rota  ", "destino": "STOCK"},
    {"user": "", "destino": "STOCK"},
    {"user": " beto ", "obs": "   "},
    {"obs": "sin usuario"},
    {"user": null, "obs": null}
  ])");
  EXPECT_EQ(build_summary(orders, kFifthOfMarch)["usuarios"],
            "DEVOLUCIONES DEL DIA (05/03) ana(caja rota), ,  beto , (sin usuario), ");
  // An empty list still gets the heading with its trailing space, and an empty RMA text.
  EXPECT_EQ(build_summary(Json::array(), kFifthOfMarch),
            Json({{"usuarios", "DEVOLUCIONES DEL DIA (05/03) "}, {"rmas", ""}}));
}

TEST(SummaryTest, RmaLines) {
  struct Case {
    const char* name;
    const char* orders;
    const char* rmas;
  };
  // In the first case "2" counts 2 and 0 counts 1, while "rma" in lower case is left out, so X1
  // totals 3. A code is the first non-empty one of codigo_proveedor, sku and codigo (0 and null
  // skipped, a number written as text), and a product with none is dropped.
  const Case cases[] = {
      {"same supplier code summed, 0 counts 1",
       R"([{"destino": "RMA", "productos": [{"codigo_proveedor": "X1", "cantidad": "2"}]},
           {"destino": "RMA", "productos": [{"codigo_proveedor": "X1", "cantidad": 0}]},
           {"destino": "rma", "productos": [{"codigo_proveedor": "X1", "cantidad": 5}]}])",
       "3x X1"},
      {"code taken from supplier code, then sku, then codigo",
       R"([{"destino": "RMA", "productos": [
            {"codigo_proveedor": "", "sku": "S1", "codigo": "C1", "cantidad": 1},
            {"codigo_proveedor": 0, "sku": null, "codigo": "C2", "cantidad": 1},
            {"codigo_proveedor": "P3", "sku": "S3", "codigo": "C3", "cantidad": 1},
            {"codigo": 4051, "cantidad": 1},
            {"nombre": "sin codigo", "cantidad": 9}]}])",
       "1x S1\n1x C2\n1x P3\n1x 4051"},
      {"quantities: cut, texts whole only, at least 1",
       R"([{"destino": "RMA", "productos": [
            {"codigo": "A", "cantidad": 2.9},
            {"codigo": "B", "cantidad": " 4 "},
            {"codigo": "C", "cantidad": "2.5"},
            {"codigo": "D", "cantidad": -3},
            {"codigo": "E", "cantidad": "0"},
            {"codigo": "F"},
            {"codigo": "G", "cantidad": null},
            {"codigo": "H", "cantidad": ""},
            {"codigo": "I", "cantidad": "abc"}]}])",
       "2x A\n4x B\n1x C\n1x D\n1x E\n1x F\n1x G\n1x H\n1x I"},
      {"first-met order of codes across orders",
       R"([{"destino": "RMA", "productos": [{"codigo": "B"}, {"codigo": "A"}]},
           {"destino": "RMA", "productos": [{"codigo": "C"}, {"codigo": "B", "cantidad": 2}]}])",
       "3x B\n1x A\n1x C"},
      {"destino must be RMA exactly",
       R"([{"destino": "RMA ", "productos": [{"codigo": "A"}]},
           {"destino": "Rma", "productos": [{"codigo": "A"}]},
           {"destino": "STOCK", "productos": [{"codigo": "A"}]},
           {"productos": [{"codigo": "A"}]}])",
       ""},
  };
  for (const Case& c : cases) {
    // The case name goes into the failure message so a failing case can be told apart.
    EXPECT_EQ(build_summary(Json::parse(c.orders), kFifthOfMarch)["rmas"], c.rmas) << c.name;
  }
}

}  // namespace
}  // namespace kv
