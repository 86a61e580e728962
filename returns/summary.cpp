/*
 * Builds the summary every save answers with: one line naming each order's user, with its trimmed
 * remark in brackets, and one line per product code of the RMA orders with its summed quantity.
 * The Json overloads turn their input into ReturnOrder values or read the same fields, so both
 * forms give the same result. Every product counts at least 1 through summary_quantity, and a
 * total that would overflow stays at the top of the range. Codes are listed in the order they were
 * first met. Nothing is kept between calls.
 */
#include "returns/summary.h"

#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/text.h"

namespace kv {

namespace {

// A null value gives "" rather than whatever value_text makes of null, so a missing user or remark
// adds nothing to the line.
std::string text_or_empty(const ListValue& value) {
  return value.is_null() ? std::string() : value_text(value);
}

// A float cut toward zero, held inside the range of long long.
long long cut_to_whole(double value) {
  // NaN has no whole part and gives 0, which summary_quantity then raises to 1.
  if (std::isnan(value)) return 0;
  // Kept just under the long long maximum (about 9.22e18) so the cast is always defined: 1e19
  // gives 9200000000000000000, and -3.7 gives -3.
  constexpr double kMax = 9.2e18;
  if (value >= kMax) return static_cast<long long>(kMax);
  if (value <= -kMax) return -static_cast<long long>(kMax);
  return static_cast<long long>(value);
}

// The first of codigo_proveedor, sku and codigo that holds something.
std::string product_code(const ListProduct& product) {
  // The `empty` flag decides, not the text: with codigo_proveedor empty and sku "A1", the code is
  // "A1"; all three empty gives "" and the product is skipped.
  for (const ListValue* value : {&product.codigo_proveedor, &product.sku, &product.codigo}) {
    if (!value->empty) return value_text(*value);
  }
  return {};
}

}  // namespace

long long summary_quantity(const Json& cantidad) {
  // An empty value counts 1 before its type is looked at.
  if (is_empty_value(cantidad)) return 1;
  long long quantity = 1;
  // true and false both count 1.
  if (cantidad.is_boolean()) {
    quantity = 1;
  } else if (cantidad.is_number_unsigned()) {
    const unsigned long long value = cantidad.get<unsigned long long>();
    constexpr auto kMax = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
    // An unsigned value above the long long maximum is held at that maximum instead of turning
    // negative in the cast.
    quantity = static_cast<long long>(value > kMax ? kMax : value);
  } else if (cantidad.is_number_integer()) {
    quantity = cantidad.get<long long>();
  } else if (cantidad.is_number_float()) {
    quantity = cut_to_whole(cantidad.get<double>());
  } else if (cantidad.is_string()) {
    // A text that parse_int rejects, such as "abc", counts 1.
    quantity = parse_int(cantidad.get_ref<const std::string&>()).value_or(1);
  }
  // Zero and negative quantities count 1, so every product listed adds at least one.
  return quantity < 1 ? 1 : quantity;
}

long long summary_quantity(const ListValue& cantidad) {
  // Mirrors the Json overload: integer and unsigned kinds both read `whole`, and any other kind
  // keeps 1.
  if (cantidad.empty) return 1;
  long long quantity = 1;
  switch (cantidad.kind) {
    case ListValue::Kind::integer:
    case ListValue::Kind::unsigned_integer:
      quantity = cantidad.whole;
      break;
    case ListValue::Kind::real:
      quantity = cut_to_whole(cantidad.real);
      break;
    case ListValue::Kind::text:
      quantity = parse_int(cantidad.text).value_or(1);
      break;
    default:
      break;
  }
  return quantity < 1 ? 1 : quantity;
}

Json build_summary(const Json& orders, TimePoint now) {
  return build_summary(orders_from_json(orders), now);
}

Json build_summary(const std::vector<ReturnOrder>& orders, TimePoint now) {
  // The trailing space separates the heading from the first order's entry.
  std::string usuarios = "DEVOLUCIONES DEL DIA (" + format_local(now, "%d/%m") + ") ";
  std::vector<std::pair<std::string, long long>> rma_counts;
  std::unordered_map<std::string, size_t> rma_index;

  bool first = true;
  for (const ReturnOrder& order : orders) {
    if (!first) usuarios += ", ";
    first = false;
    usuarios += text_or_empty(order.user);
    const std::string obs = trim(text_or_empty(order.obs));
    if (!obs.empty()) usuarios += "(" + obs + ")";

    // Only orders whose destino is the text "RMA" add to the totals; every other order still
    // appears in usuarios, because the user was added above.
    if (!order.destino.is_text("RMA")) continue;
    for (const ListProduct& product : order.productos) {
      const std::string code = product_code(product);
      if (code.empty()) continue;
      const long long quantity = summary_quantity(product.cantidad);
      // rma_index maps a code to its slot in rma_counts, and a new code takes the next slot, so
      // the lines follow first sight: codes A, B, A with quantities 2, 1, 3 give "5x A" then "1x
      // B".
      auto [it, is_new] = rma_index.try_emplace(code, rma_counts.size());
      if (is_new) rma_counts.emplace_back(code, 0);
      long long& total = rma_counts[it->second].second;
      // Held at the top of the range rather than wrapping round.
      if (__builtin_add_overflow(total, quantity, &total)) {
        total = std::numeric_limits<long long>::max();
      }
    }
  }

  std::string rmas;
  for (const auto& [code, quantity] : rma_counts) {
    // Lines are joined by '\n' with none after the last, and no RMA product gives "".
    if (!rmas.empty()) rmas += '\n';
    rmas += std::to_string(quantity) + "x " + code;
  }

  Json summary = Json::object();
  summary["usuarios"] = usuarios;
  summary["rmas"] = rmas;
  return summary;
}

}  // namespace kv
