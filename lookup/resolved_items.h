// Building an order's item list out of found products: the items are kept in
// one ordered map keyed by product code, so that lines that resolve to the
// same product add up into one item.
#pragma once

#include "common/json.h"

namespace kv {

// A quantity of an order line as the order sources write it: the value is
// taken as text, a comma counts as the decimal point, the number is cut
// toward zero; a missing, null or empty value, or one that is not a finite
// number, counts as 1; the result is at least 1. Values beyond the integer
// range stay at its maximum.
long long read_item_quantity(const Json& value);

// a + b for quantities, held at the integer maximum instead of wrapping.
long long add_quantities(long long a, long long b);
// a * b for quantities (both at least 1), held at the integer maximum.
long long multiply_quantities(long long a, long long b);

// Adds `quantity` of `product` (a product record: `codigo`, `nombre`, `sku`,
// `codigo_proveedor`) to `items`, a Json object of key -> item. The key is the
// product's `codigo` as text, else its `sku`; a product with neither adds
// nothing. A key already present adds the quantity to that item's `cantidad`;
// otherwise the new item is {codigo, nombre (else ""), cantidad, sku (else the
// codigo), codigo_proveedor, ean (codigo and codigo_proveedor joined by one
// blank, empty ones left out), estado "OK"}, every value but `cantidad` text.
void add_resolved_item(Json& items, const Json& product, long long quantity);

}  // namespace kv
