// Buyer detection and buyer search. The company databases keep the buyer of
// an order in columns whose names differ from table to table, and sometimes
// inside JSON text held in a column, so buyers are found by column name (after
// normalisation) and by a search through nested JSON, with no table layout
// fixed beyond a few names.
//
// A CustomerRef is a Json object of texts: `nombre` and `user`, and in search
// hits `orden_compra` before them. It is *found* when `nombre` or `user` is
// not empty.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "db/db.h"

namespace kv {

// Lower-cases `text` (full Unicode case mapping), then keeps only the ASCII
// letters a-z and digits 0-9: "Shipping Receiver-Name" -> "shippingreceivername".
std::string normalize_field_name(std::string_view text);

// Column classes, tested on a name already passed through normalize_field_name.
// order-like: contains order, orden, pedido, venta or pack.
bool is_order_like_column(std::string_view normalized);
// shipping-id: equals shippingid, shipmentid or envioid.
bool is_shipping_id_column(std::string_view normalized);
// plain id: equals id or idventa.
bool is_plain_id_column(std::string_view normalized);
// related (logistics database): order-like, or contains shipping or envio.
bool is_related_column(std::string_view normalized);
// buyer-like: contains comprador, buyer, cliente, nombre, nickname, nick,
// usuario or user.
bool is_buyer_like_column(std::string_view normalized);

// {"nombre": nombre, "user": user}.
Json customer_ref(std::string nombre = {}, std::string user = {});
// True when the ref's `nombre` or `user` is a non-empty text.
bool customer_found(const Json& customer);

// The value of the first candidate key present in `record` (an object), keys
// and candidates compared after normalize_field_name; where several keys of
// the record normalise alike, the last one counts. A candidate whose value is
// null or empty text is passed over; otherwise its value as text (objects and
// arrays as compact JSON), trimmed, is the result even when that leaves it
// empty. Empty when no candidate qualifies or `record` is not an object.
std::string customer_value(const Json& record, const std::vector<std::string>& candidates);

// The buyer held inside a value: text that starts with `{` or `[` (after
// trimming) is parsed as JSON; arrays are searched element by element; an
// object gives a buyer from its own name/surname/user keys, else from its
// values in order. The first found buyer wins. Invalid JSON, scalars and
// anything nested deeper than 64 arrays or objects (counted across JSON text
// embedded in JSON) give the empty CustomerRef.
Json nested_customer_values(const Json& value);

// The two optional column names that the deployment puts first in the row
// candidate lists (ORDER_CUSTOMER_NAME_COLUMN, ORDER_CUSTOMER_USER_COLUMN).
struct CustomerColumns {
  std::string name_column;
  std::string user_column;
};

// The buyer of one row (an object in column order): the name and user columns
// by their known names; when neither gives anything, the nested search over
// the row's values in column order. The one-argument form reads the two
// configured columns from the running settings.
Json detect_customer_fields(const Json& record);
Json detect_customer_fields(const Json& record, const CustomerColumns& configured);

// The first row of `table` in which any of `columns`, cast to text, equals
// `value`, in one statement ("... LIMIT 1"). No columns: nothing, and no
// statement is sent. Throws db::DbError.
std::optional<db::Row> find_record_by_value_mysql(db::Mysql& cursor, std::string_view table,
                                                   const std::vector<std::string>& columns,
                                                   std::string_view value);

// The first row of `table` that holds `reference` in one of its shipping-id or
// order-like columns, or, failing those, its plain id columns; the columns are
// read from the information schema of MYSQL_DATABASE. Throws db::DbError.
std::optional<db::Row> find_order_record_mysql(db::Mysql& cursor, std::string_view table,
                                               std::string_view reference);

// The buyer of an order from the sales database: the sale row of tb_ventas,
// then its shipment in tb_envios, then the first row of any other table or view
// with order-like columns that holds the reference. Empty CustomerRef when none
// gives a buyer. Opens and closes its own read-only connection; throws
// db::DbError on any failure.
Json fetch_order_customer_from_mysql(std::string_view reference);

// Whether the logistics database reads `reference` as a value of its numeric
// order-id column: a sign at most, then decimal digits, within the 64-bit
// range. A statement that compares any other text with that column fails as a
// whole (a typo, a "#", an item id, twenty digits), so the logistics readings
// compare such a reference with the internal order number alone.
bool readable_as_logistics_order_id(std::string_view reference);

// The buyer of an order from the logistics database: its dbo."Ordens" row,
// then the first row of any table of dbo or public whose order or shipping
// columns hold the reference or one of the row's own references. No "Ordens"
// row: the empty CustomerRef. A statement on such a related table that fails
// is rolled back and the table skipped; other failures throw db::DbError.
Json fetch_order_customer_from_postgres(std::string_view reference);

// Buyers of the sales table whose buyer-like or order-like columns contain
// `query` (LIKE wildcards in it act as such): at most 100 hits
// {"orden_compra", "nombre", "user"}, one per order id (else per normalised
// user, else per normalised name), in the order of their first row. Throws
// db::DbError.
std::vector<Json> search_customers_from_mysql(std::string_view query);

}  // namespace kv
