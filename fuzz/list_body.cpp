// Any bytes as the body of the list routes: the one-pass body reader
// (read_list_body) against the generic reading it stands in for
// (Request::json_body, then the orders' checks and fields): the same failure
// or the same orders, name and flag; and from those orders the same list
// bytes, summary and daily text as the JSON orders give.
#include <string>

#include "common/text.h"
#include "fuzz/targets.h"
#include "returns/daily_text.h"
#include "returns/list_body.h"
#include "returns/list_file.h"
#include "returns/summary.h"
#include "web/frame.h"

namespace kv::fuzz {

namespace list_body_detail {

const TimePoint kFridayNoon = TimePoint{} + std::chrono::hours(24 * 20001 + 12);

// "400", "500" or "" with the body read.
std::string outcome_of(const std::string& text, ListBody& body) {
  try {
    body = read_list_body(text);
  } catch (const BadRequest&) {
    return "400";
  } catch (const std::runtime_error&) {
    return "500";
  }
  return "";
}

std::string generic_of(const std::string& text, ListBody& body, Json& orders) {
  Request request;
  request.body = text;
  Json value;
  try {
    value = request.json_body();
  } catch (const BadRequest&) {
    return "400";
  } catch (const std::runtime_error&) {
    return "500";
  }
  orders = get_or_null(value, "orders");
  if (!is_empty_value(orders)) {
    try {
      body.orders = orders_from_json(orders);
      body.state = ListBody::Orders::given;
    } catch (const std::runtime_error&) {
      body.state = ListBody::Orders::bad;
    }
  }
  body.filename = ListValue::of_json(get_or_null(value, "filename"));
  body.close = ListValue::of_json(get_or_null(value, "close"));
  return "";
}

}  // namespace list_body_detail

int list_body(const uint8_t* data, size_t size) {
  using namespace list_body_detail;
  // The generic reader also refuses a body that would cost more than
  // kMaxBodyCostFactor times its size once built (at worst about 27 bytes a
  // byte, "[[],[],…"); the list reader is held to its route's allowance
  // instead. Below this size that cap cannot bite, so the two must agree.
  if (size > kBodyCostFloor / (27 - kMaxBodyCostFactor)) return 0;
  const std::string text(as_text(data, size));
  ListBody streamed, generic;
  Json orders;
  const std::string a = outcome_of(text, streamed);
  const std::string b = generic_of(text, generic, orders);
  expect(a == b, "the body readers fail differently: " + a + " against " + b);
  if (!a.empty()) return 0;
  expect(streamed.state == generic.state, "the body readers see the orders differently");
  expect(streamed.filename == generic.filename, "the body readers read `filename` differently");
  expect(streamed.close == generic.close, "the body readers read `close` differently");
  if (streamed.state != ListBody::Orders::given) return 0;
  expect(streamed.orders == generic.orders, "the body readers read different orders");

  const std::string bytes = list_csv_bytes(streamed.orders);
  expect(bytes == orders_csv_bytes(orders), "the list written from the read orders differs");
  expect(is_valid_utf8(bytes), "a list written from a body is not UTF-8");
  expect(read_list(bytes) == read_list(orders_csv_bytes(orders)), "the written lists read back differently");
  expect(build_summary(streamed.orders, kFridayNoon) == build_summary(orders, kFridayNoon),
         "the summaries differ");
  expect(daily_report_text(streamed.orders, kFridayNoon, {}) == daily_report_text(orders, kFridayNoon, {}),
         "the daily texts differ");
  return 0;
}

}  // namespace kv::fuzz

KV_FUZZ_ENTRY(list_body)
