// The appliance and furniture tag that the daily text and the look-ups share.
#include <gtest/gtest.h>

#include "lookup/product_tag.h"

namespace kv {
namespace {

// Names and rubros are matched ignoring case and inside longer words, so "Mesada" and "Tracker"
// are tagged. The hyphenated "aire-acondicionado" is not tagged while "Aire Acondicionado" is, and
// a product whose two fields are both empty is not tagged.
TEST(ApplianceTagTest, NameAndCategory) {
  struct Case {
    const char* name;
    const char* rubro;
    bool tagged;
  };
  const Case cases[] = {
      {"Mesada de granito", "", true},          // "mesa" inside a word
      {"Tracker GPS", "", true},                // "rack" inside a word
      {"Producto", "Electrodomésticos", false}, // the accent breaks "electrodomest"
      {"Producto", "ELECTRODOMESTICOS", true},
      {"HELADERA No Frost", "", true},
      {"Aire Acondicionado split", "", true},
      {"aire-acondicionado", "", false},
      {"", "Muebles de oficina", true},
      {"Estufa", "", true},
      {"Mouse inalámbrico", "Periféricos", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_is_electro_mueble(c.name, c.rubro), c.tagged) << c.name << " / " << c.rubro;
  }
  // Only the two ends of SPECIAL_TERMS are pinned, so this fails if its first or last term moves.
  EXPECT_EQ(SPECIAL_TERMS.front(), "heladera");
  EXPECT_EQ(SPECIAL_TERMS.back(), "mueble");
}

// A true flag is kept as sent, while a false or missing one is worked out from name and rubro, so
// "Cocina a gas" turns true. Null name and rubro give false. The call hands back the same object
// it was given and throws on anything that is not an object.
TEST(ApplianceTagTest, TagsTheGivenRecord) {
  struct Case {
    const char* product;
    bool tagged;
  };
  const Case cases[] = {
      {R"({"nombre": "Mouse", "electro_mueble": true})", true},
      {R"({"nombre": "Mouse", "electro_mueble": false})", false},
      {R"({"nombre": "Mouse"})", false},
      {R"({"nombre": "Cocina a gas", "electro_mueble": false})", true},
      {R"({"nombre": "Producto", "rubro": "Electrodomesticos"})", true},
      {R"({"nombre": null, "rubro": null})", false},
  };
  for (const Case& c : cases) {
    Json product = Json::parse(c.product);
    Json& result = _tag_product(product);
    EXPECT_EQ(&result, &product);
    EXPECT_EQ(product["electro_mueble"], c.tagged) << c.product;
  }
  Json not_a_product = Json::array();
  EXPECT_THROW(_tag_product(not_a_product), std::invalid_argument);
}

}  // namespace
}  // namespace kv
