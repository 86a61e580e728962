// The order look-up behind GET /api/order-products: the operator types any
// reference of a sale (purchase order, shipping id, cart id, internal order
// number) and gets its products and buyer.
//
// Three stages, each asked only when the one before found no sale row:
//  1. the sales table by its four reference columns, every line's SKU
//     matched with a catalogue product whose name agrees with the sale's;
//  2. the same query once more (after a failure of stage 1, or to confirm
//     that there is no row), the lines passed on as stored;
//  3. order_products_from_sources (lookup/order_sources.h).
#pragma once

#include <string>
#include <string_view>

#include "common/json.h"
#include "db/db.h"
#include "lookup/order_sources.h"

namespace kv {

// The 400 message for an empty reference.
inline constexpr const char* kMissingOrderReference =
    "Ingresa una orden de compra, shipping ID o pedido interno.";

// A sale line's quantity as the first stage answers it: a whole number of at
// least 1, by the same rule as read_item_quantity (commas read as the
// decimal point, cut toward zero; null, empty, 0, words and non-finite values
// give 1).
long long _sale_qty(const Json& value);

// A sale line's quantity as the second stage passes it on: the stored value
// as text, "1" for null, empty text and the number 0 ("2,5" stays "2,5").
std::string _stored_sale_qty(const Json& value);

// The order number of a sale row: its `carrito_id` (trimmed) unless that is
// empty, "-1" or "0", else its `id` as text ("" when null).
std::string _order_from_sale(const Json& row);

// Whether a product found by a sale's SKU is the product sold: the first run
// of four or more ASCII letters or digits of the lower-cased sale name must
// occur in the lower-cased product name. A sale name without such a run
// accepts any product.
bool _same_product(std::string_view sale_name, std::string_view product_name);

// The sale rows whose id, shipping id, cart id or internal order number, as
// text, equals `reference`, in the server's order. Opens and closes its own
// read-only connection. Throws db::DbError.
db::Rows sales_rows(const std::string& reference);

// The first stage's answer for the (non-empty) rows of `reference`: {order,
// searched_reference, items (one per row), count, customer {user, nombre},
// customer_source "mysql"}. Throws db::DbError when a product search fails.
Json order_products_from_sale_rows(const std::string& reference, const db::Rows& rows);

// The second stage: runs the sales query again; rows give {order: reference,
// customer {user, nombre}, items} with each line's stored values (the buyer
// completed from fetch_order_customer_from_mysql when the row names none, or
// only a user; a failure there is ignored); no row hands over to
// order_products_from_sources. Throws db::DbError when the query or a
// product search fails.
OrderLookupAnswer order_products_from_sales(const std::string& reference);

// The whole look-up for a trimmed, non-empty reference: stage 1, and on no
// row or on any failure of it (logged as a warning) stage 2. Throws what
// stage 2 throws.
OrderLookupAnswer order_products(const std::string& reference);

}  // namespace kv
