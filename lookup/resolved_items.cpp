/*
 * Turns order-line quantities into whole numbers of at least 1 that stop at the integer maximum
 * instead of wrapping, and merges found products into one Json object of items keyed by product
 * code. add_resolved_item uses add_quantities and read_item_quantity, so a product met on several
 * lines becomes one item whose `cantidad` is the sum.
 */
#include "lookup/resolved_items.h"

#include <cmath>
#include <limits>

#include "common/text.h"

namespace kv {

namespace {

constexpr long long kMaxQuantity = std::numeric_limits<long long>::max();

// The text of a record's value where "nothing given" (null, 0, false, "")
// falls back to the empty text.
std::string text_or_empty(const Json& record, const std::string& key) {
  const Json& value = get_or_null(record, key);
  return is_empty_value(value) ? std::string() : value_text(value);
}

}  // namespace

long long read_item_quantity(const Json& value) {
  std::string text = value_text(value);
  for (char& c : text) {
    // With the comma read as a decimal point, "2,7" parses as 2.7 and is cut to 2.
    if (c == ',') c = '.';
  }
  std::optional<double> number = parse_double(text);
  if (!number || !std::isfinite(*number)) return 1;
  double whole = std::trunc(*number);
  // Fractions below one and every negative end here: 0.4 and -3 both give 1.
  if (whole < 1) return 1;
  // 2^63 is the first double past the range; anything from there on is held.
  if (whole >= 9223372036854775808.0) return kMaxQuantity;
  return static_cast<long long>(whole);
}

long long add_quantities(long long a, long long b) {
  long long sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return kMaxQuantity;
  return sum;
}

long long multiply_quantities(long long a, long long b) {
  long long product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return kMaxQuantity;
  return product;
}

void add_resolved_item(Json& items, const Json& product, long long quantity) {
  const std::string codigo = value_text(get_or_null(product, "codigo"));
  std::string sku = text_or_empty(product, "sku");
  if (sku.empty()) sku = codigo;
  // A product with codigo "" and sku "A1" is keyed "A1".
  const std::string key = codigo.empty() ? sku : codigo;
  if (key.empty()) return;

  // Anything that is not an object is replaced, dropping its earlier content.
  if (!items.is_object()) items = Json::object();
  auto found = items.find(key);
  if (found != items.end()) {
    Json& cantidad = (*found)["cantidad"];
    long long before =
        cantidad.is_number_integer() ? cantidad.get<long long>() : read_item_quantity(cantidad);
    cantidad = add_quantities(before, quantity);
    return;
  }

  const std::string proveedor = value_text(get_or_null(product, "codigo_proveedor"));
  std::string ean = codigo;
  // codigo "123" with proveedor "X9" gives "123 X9"; an empty codigo gives just "X9".
  if (!proveedor.empty()) ean += (ean.empty() ? "" : " ") + proveedor;

  Json item = Json::object();
  item["codigo"] = codigo;
  item["nombre"] = text_or_empty(product, "nombre");
  item["cantidad"] = quantity;
  item["sku"] = sku;
  item["codigo_proveedor"] = proveedor;
  item["ean"] = ean;
  item["estado"] = "OK";
  items[key] = std::move(item);
}

}  // namespace kv
