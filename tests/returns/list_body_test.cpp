// The list routes' body reader against the generic reading it stands in for
// (Request::json_body, then the orders' checks and fields): the same orders,
// names and flags, or the same failure, for bodies of every awkward shape.
#include <gtest/gtest.h>

#include <string>

#include "returns/list_body.h"
#include "returns/list_file.h"
#include "web/frame.h"
#include "web/limits.h"

namespace kv {
namespace {

// "400", "500" or the body as read.
struct Outcome {
  std::string failure;
  ListBody body;
};

// The catch order maps BadRequest to "400" before the broader runtime_error can take it, so even
// if BadRequest is a kind of runtime_error it still counts as "400".
Outcome generic(const std::string& text) {
  Request request;
  request.body = text;
  Outcome out;
  Json body;
  try {
    body = request.json_body();
  } catch (const BadRequest&) {
    out.failure = "400";
    return out;
  } catch (const std::runtime_error&) {
    out.failure = "500";
    return out;
  }
  // Only a value that is_empty_value rejects goes on to orders_from_json. Absent, null or empty
  // orders leave state as ListBody starts it, which keeps them apart from both given and bad.
  const Json& orders = get_or_null(body, "orders");
  if (!is_empty_value(orders)) {
    // A failed conversion is not a failed request. It only marks the orders bad, and filename and
    // close are still read below, so the streamed reader must fill both fields even when the
    // orders are bad.
    try {
      out.body.orders = orders_from_json(orders);
      out.body.state = ListBody::Orders::given;
    } catch (const std::runtime_error&) {
      out.body.state = ListBody::Orders::bad;
    }
  }
  out.body.filename = ListValue::of_json(get_or_null(body, "filename"));
  out.body.close = ListValue::of_json(get_or_null(body, "close"));
  return out;
}

// Maps exceptions exactly as generic does. On failure the body stays default-constructed, and
// expect_same never compares it in that case.
Outcome streamed(const std::string& text) {
  Outcome out;
  try {
    out.body = read_list_body(text);
  } catch (const BadRequest&) {
    out.failure = "400";
  } catch (const std::runtime_error&) {
    out.failure = "500";
  }
  return out;
}

void expect_same(const std::string& text) {
  const Outcome a = generic(text);
  const Outcome b = streamed(text);
  // ASSERT ends this call on a mismatch, so the bodies of two differently failed reads are never
  // compared.
  ASSERT_EQ(b.failure, a.failure) << text;
  // A body that failed to read has no fields worth comparing.
  if (!a.failure.empty()) return;
  // The enum is cast to int so gtest can print both sides.
  EXPECT_EQ(static_cast<int>(b.body.state), static_cast<int>(a.body.state)) << text;
  if (a.body.state == ListBody::Orders::given) {
    // Orders are compared by equality and also by the CSV bytes they produce, so both readings
    // must also write the same file.
    EXPECT_TRUE(b.body.orders == a.body.orders) << text;
    EXPECT_EQ(list_csv_bytes(b.body.orders), list_csv_bytes(a.body.orders)) << text;
  }
  EXPECT_TRUE(b.body.filename == a.body.filename) << text;
  EXPECT_TRUE(b.body.close == a.body.close) << text;
}

// Each body only needs both readers to agree on failure, state, orders, filename and close. No
// fixed result is written down for any of them.
TEST(ListBodyTest, ReadsAsTheGenericReaderDoes) {
  const char* bodies[] = {
      // Not JSON, or JSON that is not an object.
      "", "no es json", "[", "{\"orders\": [}", "{} {}", "{\"a\": 1,}", "\"\xff\"",
      "null", "false", "0", "0.0", "-0", "\"\"", "[]", "{}",
      "true", "1", "\"x\"", "[1]", "[[]]", "[{}]", "{\"orders\": [1]} x",
      // `orders` absent, empty or not a list of orders.
      R"({"filename": "devoluciones-x.csv"})",
      R"({"orders": null})", R"({"orders": false})", R"({"orders": 0})", R"({"orders": ""})",
      R"({"orders": []})", R"({"orders": {}})", R"({"orders": {"a": 1}})", R"({"orders": true})",
      R"({"orders": "abc"})", R"({"orders": 3.5})", R"({"orders": [1]})", R"({"orders": [[]]})",
      R"({"orders": [null]})", R"({"orders": [{}, "x"]})",
      R"({"orders": [{"productos": "A"}]})", R"({"orders": [{"productos": {}}]})",
      R"({"orders": [{"productos": false}]})", R"({"orders": [{"productos": 0}]})",
      R"({"orders": [{"productos": [null]}]})", R"({"orders": [{"productos": [{"codigo": "A"}, 3]}]})",
      R"({"orders": [{"productos": [[]]}]})", R"({"orders": [{"productos": null}]})",
      R"({"orders": [{"productos": []}]})",
      // Repeated keys: the last value counts.
      R"({"orders": [1], "orders": [{"num": 1}]})", R"({"orders": [{"num": 1}], "orders": null})",
      R"({"orders": [{"productos": [1], "productos": [{"codigo": "B"}]}]})",
      R"({"orders": [{"productos": [{"codigo": "B"}], "productos": "x"}]})",
      R"({"orders": [{"num": 1, "num": "dos", "productos": [{"codigo": 1, "codigo": null}]}]})",
      R"({"close": true, "close": 0, "filename": "a", "filename": ["b"]})",
      // Every kind of value in every field.
      R"({"orders": [{"num": 18446744073709551615, "orden_compra": -9223372036854775808,
          "nombre": 1e400, "user": -0.0, "destino": true, "estado": false, "obs": {"a": [1, {"b": null}]},
          "productos": [{"codigo": [], "nombre": {}, "cantidad": [0], "sku": {"": ""},
                         "codigo_proveedor": 0.5, "rubro": "heladeras", "electro_mueble": 1,
                         "precio": {"x": [[[]]]}, "otro": [1, 2]}]}],
          "filename": {"k": [1.5, "v", {"k": 2, "k": 3}]}, "close": [], "extra": {"orders": [1]}})",
      R"({"orders": [{"nombre": "Ana \"P\u00e9rez\"\n\u0000 \ud83d\ude00", "productos": [{"nombre": "\\"}]}]})",
      R"({"orders": [{"num": 1, "productos": [{"cantidad": 2.0}, {"cantidad": "2,7"}, {}]},
                     {"num": 2}, {"num": 3, "productos": [{"codigo": "x", "codigo": {"a": 1, "a": 2}}]}]})",
      R"({"a": {"orders": 5}, "orders": [{"productos": [{"x": {"productos": 1}}]}], "b": [[{"c": 1}]]})",
      R"(  {"orders" : [ { "num" : 1 , "productos" : [ ] } ] }  )",
  };
  // Every body goes through expect_same on its own, so one failing body does not stop the rest.
  for (const char* body : bodies) expect_same(body);
}

// nested(3, "x") gives "[[[x]]]". The depth is the number of bracket pairs added around inner.
std::string nested(int depth, const std::string& inner) {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(ListBodyTest, KeepsTheNestingCap) {
  // The depths run from two below the cap to one above it, so both sides of kMaxBodyNesting are
  // met at every position tested below.
  for (int depth : {kMaxBodyNesting - 2, kMaxBodyNesting - 1, kMaxBodyNesting, kMaxBodyNesting + 1}) {
    // At the top, in a field, in the orders, in a product's captured value.
    expect_same(nested(depth, ""));
    // The surrounding object adds one level, so depth - 1 brackets bring the filename value to the
    // same total depth as nested(depth, "") at the top.
    expect_same("{\"filename\": " + nested(depth - 1, "1") + "}");
    expect_same("{\"orders\": " + nested(depth - 1, "") + "}");
    // Five containers stand around codigo (object, orders array, order, productos array, product).
    // With depth - 4 brackets that makes depth + 1 levels in all.
    expect_same(R"({"orders": [{"productos": [{"codigo": )" + nested(depth - 4, "\"x\"") + "}]}]}");
    // The value of an unknown key "x" is not kept by the list reader, yet it is still held to the
    // same nesting limit.
    expect_same(R"({"x": )" + nested(depth - 1, "{}") + "}");
  }
  // Worked: the object plus kMaxBodyNesting arrays is kMaxBodyNesting + 1 levels and is refused.
  // With one array fewer it is exactly kMaxBodyNesting levels and is read, so the cap itself is
  // allowed.
  EXPECT_THROW(read_list_body("{\"x\": " + nested(kMaxBodyNesting, "") + "}"), BadRequest);
  EXPECT_NO_THROW(read_list_body("{\"x\": " + nested(kMaxBodyNesting - 1, "") + "}"));
}

// object_of(3) gives {"k0":0,"k1":1,"k2":2}. Every caller here uses the default prefix.
std::string object_of(size_t keys, const std::string& prefix = "k") {
  std::string text = "{";
  for (size_t i = 0; i < keys; ++i) {
    if (i) text += ',';
    text += "\"" + prefix + std::to_string(i) + "\":" + std::to_string(i);
  }
  return text + "}";
}

TEST(ListBodyTest, CapturedObjectsKeepTheFirstPlaceAndLastValueOfARepeatedKey) {
  // Wide objects with keys repeated far apart, at every depth of a capture.
  std::string wide = "{";
  // There are 3000 entries over 1000 distinct keys, so each kN is written three times, 1000
  // entries apart. Each entry where i % 700 == 0 (i = 0, 700, 1400, 2100, 2800) also adds an "n"
  // object with its own repeated "a", so "n" itself repeats five times.
  for (int i = 0; i < 3000; ++i) {
    if (i) wide += ',';
    wide += "\"k" + std::to_string(i % 1000) + "\":" + std::to_string(i);
    if (i % 700 == 0) wide += ",\"n\":{\"a\":" + std::to_string(i) + ",\"b\":1,\"a\":[" + std::to_string(i) + "]}";
  }
  wide += "}";
  // The same wide object is met as an order's nombre, inside an array as a product's nombre, and
  // as the filename, so captures at three depths and a plain field all handle it.
  expect_same(R"({"orders": [{"nombre": )" + wide + R"(, "productos": [{"nombre": [)" + wide + R"(]}]}],
                 "filename": )" + wide + "}");
  const ListBody body = read_list_body(R"({"orders": [{"nombre": {"b": 1, "a": 2, "b": 3, "c": {"x": 1, "x": 2}, "a": 4}}]})");
  // Worked: b takes the first place with its last value 3, a the second place with 4, and c's
  // inner x keeps 2. The captured text is compact, with no spaces.
  EXPECT_EQ(body.checked_orders().at(0).nombre.text, R"({"b":3,"a":4,"c":{"x":2}})");
}

TEST(ListBodyTest, KeepsTheKeyCap) {
  // Anywhere in the body, one object of more keys than the cap is refused
  // like a body that is not JSON; at the cap it is read.
  for (const std::string& where : {std::string("%"), std::string("{\"orders\": [{\"productos\": [%]}]}"),
                                   std::string("{\"filename\": [%]}"), std::string("{\"x\": [%]}")}) {
    // Builds the test body by replacing the single "%" in where with an object of the given number
    // of keys.
    auto body = [&](size_t keys) {
      std::string text = where;
      return text.replace(text.find('%'), 1, object_of(keys));
    };
    // One key over kMaxBodyKeys is refused with BadRequest at the top, inside a product, inside
    // the filename and inside an unknown key alike.
    EXPECT_THROW(read_list_body(body(kMaxBodyKeys + 1)), BadRequest) << where;
    // checked_orders is called as well, so a body at the cap must also give its orders without
    // throwing, even when it has no orders key.
    EXPECT_NO_THROW(read_list_body(body(kMaxBodyKeys)).checked_orders()) << where;
  }
  // Repeated keys count each time they are written.
  std::string repeated = "{";
  // The loop writes the same key kMaxBodyKeys + 1 times. The object has only one distinct key but
  // one write too many, and it is refused.
  for (size_t i = 0; i <= kMaxBodyKeys; ++i) repeated += (i ? ",\"k\":1" : "\"k\":1");
  EXPECT_THROW(read_list_body(repeated + "}"), BadRequest);
}

}  // namespace
}  // namespace kv
