// The two searches of the logistics database behind the order-number and
// product-sales boxes: the internal orders behind a marketplace reference, and
// the sales of a product. Each call opens one plain connection (no time-out,
// no read-only option), sends one statement inside a transaction that is never
// committed, and closes the connection before answering.
#pragma once

#include <string>
#include <string_view>

#include "common/json.h"

namespace kv {

// The internal orders whose lines carry `text` as order id, cart id or
// shipping id: one item per internal order number (lines without one are left
// out), in the order the numbers first appear (ascending), each
// {pedido_id, pedido_id_formateado, estado, tipo, numero_envios, envio_status,
// envio_substatus} from its first line plus `ordenes`, one entry per line
// {order_id, carrito_id, shipping_id, user, producto, sku, cantidad}. Values
// that are null, zero, false or empty are answered as "". Reads at most 200
// lines. Throws db::DbError (also when `text` cannot be read as a number of
// the compared columns).
Json search_pedido_ids(std::string_view text);

// The sales of the products whose SKU, name or item id contains `text`
// (letter case ignored; `%` and `_` act as wildcards): one item per order line,
// newest first and undated ones last, at most 300, each {pedido_id,
// pedido_id_formateado, order_id, carrito_id, shipping_id, fecha, despacho,
// subdespacho, user, cliente, producto, sku, cantidad}. Throws db::DbError.
Json search_product_sales(std::string_view text);

// The text form of an internal order number left-padded with zeros to six
// characters (42 -> "000042"); longer texts unchanged.
std::string pedido_id_formateado(const Json& pedido_id);

// A date and time as the database gives it ("2025-03-05 14:07:09.5") in the
// form "05/03/2025 14:07"; "" for null. A text that is not a date comes back
// unchanged.
std::string fecha_text(const Json& fecha);

}  // namespace kv
