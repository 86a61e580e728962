// Buyer detection over single rows and JSON values: no database involved.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lookup/customers.h"

namespace kv {
namespace {

Json row(const char* text) { return Json::parse(text); }

TEST(NormalizeFieldName, LowerCasesThenKeepsAsciiLettersAndDigits) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Shipping Receiver-Name", "shippingreceivername"},
      {"comprador nombre", "compradornombre"},
      {"Buyer_NickName_2", "buyernickname2"},
      {"ÑANDÚ_nick", "andnick"},           // accented letters vanish after lower-casing
      {"\u212A_id", "kid"},                 // the Kelvin sign lower-cases to an ASCII k
      {"\u0130d", "id"},                    // dotted capital I: i plus a combining dot
      {"  ", ""},
      {"", ""},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(normalize_field_name(input), expected) << input;
  }
}

TEST(ColumnClasses, ByNormalisedName) {
  struct Case {
    const char* column;
    bool order_like, shipping_id, plain_id, related, buyer_like;
  };
  const std::vector<Case> cases = {
      {"id_pedido", true, false, false, true, false},
      {"Pack_Id", true, false, false, true, false},
      {"id_venta", true, false, true, true, false},  // in both groups of the order finder
      {"shipping_id", false, true, false, true, false},
      {"Shipment-ID", false, true, false, false, false},
      {"envio_id", false, true, false, true, false},
      {"NumeroEnvios", false, false, false, true, false},
      {"id", false, false, true, false, false},
      {"item_nombre", false, false, false, false, true},
      {"comprador_nick", false, false, false, false, true},
      {"Buyer_user", false, false, false, false, true},
      {"carrito_id", false, false, false, false, false},
  };
  for (const auto& c : cases) {
    const std::string n = normalize_field_name(c.column);
    EXPECT_EQ(is_order_like_column(n), c.order_like) << c.column;
    EXPECT_EQ(is_shipping_id_column(n), c.shipping_id) << c.column;
    EXPECT_EQ(is_plain_id_column(n), c.plain_id) << c.column;
    EXPECT_EQ(is_related_column(n), c.related) << c.column;
    EXPECT_EQ(is_buyer_like_column(n), c.buyer_like) << c.column;
  }
}

TEST(CustomerValue, FirstQualifyingCandidateWins) {
  struct Case {
    const char* name;
    const char* record;
    std::vector<std::string> candidates;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"candidate order, not column order", R"({"b": "segundo", "A": "primero"})", {"a", "b"}, "primero"},
      {"null and empty text are passed over", R"({"a": null, "b": "", "c": " tercero "})", {"a", "b", "c"},
       "tercero"},
      {"blanks settle the search as empty", R"({"a": "   ", "b": "segundo"})", {"a", "b"}, ""},
      {"last of equally normalised keys counts", R"({"Buyer_Name": "Ana", "buyer name": null})",
       {"buyer_name", "nombre"}, ""},
      {"numbers and booleans as text", R"({"a": 42, "b": false})", {"a"}, "42"},
      {"false is a value", R"({"b": false})", {"a", "b"}, "False"},
      {"an object is taken whole", R"({"a": {"x": 1}})", {"a"}, R"({"x":1})"},
      {"no candidate present", R"({"z": "x"})", {"a"}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(customer_value(row(c.record), c.candidates), c.expected) << c.name;
  }
}

TEST(NestedCustomerValues, FindsBuyersInsideJson) {
  struct Case {
    const char* name;
    Json value;
    std::string nombre, user;
  };
  const std::vector<Case> cases = {
      {"object text with a buyer object",
       R"({"buyer": {"first_name": "Ana", "last_name": "Gil", "nickname": "anagil"}})", "Ana Gil", "anagil"},
      {"surname already in the name, any case", R"({"full_name": "Ana GIL", "apellido": "gil"})", "Ana GIL", ""},
      {"surname inside the first name", R"({"first_name": "Mariana", "last_name": "Ana"})", "Mariana", ""},
      {"surname alone is no buyer", R"({"last_name": "Gil"})", "", ""},
      {"first element of an array that yields", R"([{"x": 1}, {"nombre": "Uno"}, {"nombre": "Dos"}])", "Uno", ""},
      {"a name ends the search: no deeper user",
       R"({"nombre": "Ana", "datos": {"nickname": "oculto"}})", "Ana", ""},
      {"JSON text inside JSON is searched in turn",
       Json::parse(R"({"payload": "{\"buyer\": {\"nickname\": \"nick_interno\"}}"})"), "", "nick_interno"},
      {"leading blanks before the brace", "   [{\"usuario\": \"u1\"}]", "", "u1"},
      {"text that is not JSON", "{\"buyer\": \"Ana", "", ""},
      {"plain text", "Ana Gil", "", ""},
      {"number", 42, "", ""},
      {"null", nullptr, "", ""},
      {"empty text", "", "", ""},
  };
  for (const auto& c : cases) {
    Json found = nested_customer_values(c.value);
    EXPECT_EQ(found, customer_ref(c.nombre, c.user)) << c.name;
  }
}

// A value nested deeper than the search goes yields nothing, however deep, and
// does not bring the process down; the same buyer higher up is found.
TEST(NestedCustomerValues, StopsAtSixtyFourLevels) {
  auto wrapped = [](int levels) {
    std::string text = R"({"nickname": "hondo"})";
    for (int i = 1; i < levels; ++i) text = "[" + text + "]";
    return text;
  };
  EXPECT_EQ(nested_customer_values(wrapped(64)), customer_ref("", "hondo"));
  EXPECT_EQ(nested_customer_values(wrapped(65)), customer_ref());
  EXPECT_EQ(nested_customer_values(std::string(200000, '[') + std::string(200000, ']')), customer_ref());

  // Levels count across JSON text held inside JSON.
  Json inner = Json::parse(wrapped(40));
  Json outer = Json::array();
  Json* at = &outer;
  for (int i = 1; i < 30; ++i) {
    at->push_back(Json::array());
    at = &at->back();
  }
  at->push_back(inner.dump());
  EXPECT_EQ(nested_customer_values(outer), customer_ref());

  // A candidate holding a very deep value still gives bounded text.
  const std::string deep_name = R"({"nombre": )" + std::string(100000, '[') + std::string(100000, ']') + "}";
  Json shallow = nested_customer_values(deep_name);
  EXPECT_TRUE(customer_found(shallow));
}

TEST(DetectCustomerFields, RowsWithAndWithoutKnownColumns) {
  struct Case {
    const char* name;
    const char* record;
    CustomerColumns configured;
    std::string nombre, user;
  };
  const std::vector<Case> cases = {
      {"configured name column first", R"({"Buyer_name": "Integrado", "comprador_nombre": "Configurado"})",
       {"comprador nombre", ""}, "Configurado", ""},
      {"configured user column first", R"({"comprador_nick": "nick", "ML user": "configurado"})",
       {"", "ml_user"}, "", "configurado"},
      {"name and user from built-in lists",
       R"({"id": 1, "Shipping_Receiver_Name": " Rosa ", "Buyer-Nickname": "rosa1"})", {}, "Rosa", "rosa1"},
      {"user without name: no nested search for the name",
       R"({"comprador_nick": "solo_nick", "datos": "{\"nombre\": \"Escondido\"}"})", {}, "", "solo_nick"},
      {"blank first name column, no user: nested search runs",
       R"({"Buyer": "  ", "Nombre": "Tarde", "extra": "{\"nombre\": \"Anidado\"}"})", {}, "Anidado", ""},
      {"candidate column holding JSON gives its text",
       R"({"Buyer": " {\"nickname\": \"x\"} "})", {}, R"({"nickname": "x"})", ""},
      {"nested search in column order", R"({"a": "[1, 2]", "b": "{\"usuario\": \"b_user\"}", "c": "{\"usuario\": \"c\"}"})",
       {}, "", "b_user"},
      {"invalid JSON in one column, buyer in the next",
       R"({"a": "{\"buyer\": ", "b": "{\"cliente\": \"Bea\"}"})", {}, "Bea", ""},
      {"nothing at all", R"({"id": 7, "estado": "OK", "nota": null})", {}, "", ""},
      {"not an object", "[1, 2]", {}, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detect_customer_fields(row(c.record), c.configured), customer_ref(c.nombre, c.user)) << c.name;
  }
}

}  // namespace
}  // namespace kv
