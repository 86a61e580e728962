// The last stage of the order look-up: when the sales table has no row for a
// reference under its four fixed columns, the products come from the order
// API (when one is configured), then from a reading of the sales table by
// every order-like column, then from the logistics database; the buyer from
// the order API's answer, then the logistics database, then the sales
// database.
//
// Every item built here has exactly the keys `codigo`, `nombre`, `cantidad`,
// `sku`, `codigo_proveedor`, `ean` and `estado`, in that order; `cantidad` is
// a whole number of at least 1 (see read_item_quantity), every other value is
// text.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace kv {

// An answer of the look-up before it becomes an HTTP answer: the status and
// the JSON body.
struct OrderLookupAnswer {
  int status = 200;
  Json body;
};

// A failure of the order API: transport, a status of 400 or more, a body that
// is not JSON, JSON that is not an array. what() is the text the operator
// and the log are given; it never holds the API key.
struct OrderApiError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Buyers reported by the order API, by searched reference. Filled by
// fetch_order_products, read by order_products_from_sources; entries are
// replaced, never removed. Every get and put takes the one lock.
class OrderCustomerCache {
 public:
  void put(const std::string& reference, Json customer);
  std::optional<Json> get(const std::string& reference) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Json> entries_;
};

extern OrderCustomerCache ORDER_CUSTOMER_CACHE;

// The stage for a searched reference (trimmed, not empty). 200 with
// {order, searched_reference, items, count, customer {nombre, user},
// customer_source}; 502 with {"error": text} when a product source fails, in
// which case no later source is asked: the text names in Spanish the
// reference and the source that failed, then gives the failure's own text on
// one line (the order API's status, address and message, or the database's
// wording), which also goes to the log as a warning. `order` is the sale's own id when the sales table can resolve the
// reference, else the reference. The buyer steps
// and the reference resolution log a warning when they fail and go on; one
// INFO line reports where the buyer came from.
OrderLookupAnswer order_products_from_sources(const std::string& reference);

// The items of the first product source that gives any: the order API when
// PEDIDO_API_URL is set (its answer is final unless it is an empty array; a
// non-empty array also stores its first element's buyer in
// ORDER_CUSTOMER_CACHE), then fetch_order_products_from_mysql, then
// fetch_order_products_from_postgres. Throws OrderApiError, db::DbError.
std::vector<Json> fetch_order_products(const std::string& reference);

// POSTs the form fields `apikey` and `pedido` (in this order) to `url`, with
// 25 s to connect and 25 s to read, and returns the parsed JSON array. Throws
// OrderApiError: on a transport failure or a status from 400 ("<status>
// Client Error: <reason> for url: <url>", then "; respuesta: " and the start
// of what the body said, when it said anything), a body that is not JSON (the
// body trimmed, or "Respuesta invalida del microcontrolador." when that
// leaves nothing), JSON that is not an array (a string's own characters,
// anything else as compact JSON). The key never appears in the text: every
// form of it is written "***", and so is a password in the address.
Json call_order_api(const std::string& url, const std::string& key, const std::string& reference);

// One item object of the order API as an item: `codigo` the first blank-
// separated token of `ean` (trimmed), else the item's `codigo`, emptied when
// it begins with "MLA" in any case; `codigo_proveedor` the second token;
// `sku` equal to `codigo`; `ean` the trimmed `ean`; `nombre` the item's, else
// ""; `estado` the item's, else "OK"; `cantidad` by read_item_quantity.
Json parse_order_item(const Json& item);

// The columns of the sales table the schema-adaptive reading uses, chosen
// from its column names in the order the information schema lists them.
struct SalesTableColumns {
  std::vector<std::string> order;  // id, shipping-id kinds and order-like names
  std::string sku;                 // item_sku, sku or ean (first listed); "" if none
  std::string name;                // item_nombre, nombre_item or producto; "" if none
  std::string quantity;            // item_cantidad, cantidad or quantity; "" if none
};
SalesTableColumns sales_table_columns(const std::vector<std::string>& listed);

// The sales table read by every order-like column (one statement, all rows),
// each line's SKU looked up with first_saas_by_search: lines that find the
// same product add up into one item, and lines whose SKU finds nothing add
// up by SKU into an item {estado "SIN CATALOGO", nombre the line's name or
// "Producto sin nombre"}. Lines without SKU are skipped. Empty without an
// order or SKU column. The connection is closed before the first product
// search. Throws db::DbError.
std::vector<Json> fetch_order_products_from_mysql(const std::string& reference);

// Quantities of an order's lines summed by marketplace item id, in order of
// first appearance; lines without an id form one group of their own
// (item_id empty).
struct GroupedItem {
  std::optional<std::string> item_id;
  long long quantity = 1;
};

// The lines of dbo."Ordens" whose internal order number (as text) or order id
// equals the reference, grouped by `Item_id` and resolved with
// resolve_order_items; a reference that is not readable_as_logistics_order_id
// is compared with the internal order number alone. Throws db::DbError.
std::vector<Json> fetch_order_products_from_postgres(const std::string& reference);

// Each group's product by first_saas_by_mlid (asked once per group): groups
// that find the same product add up into one item (add_resolved_item); a
// group without product, and the group without id, gives its own item
// {nombre "Producto no identificado", estado "ERROR"}, never merged with a
// product's item. Throws db::DbError.
std::vector<Json> resolve_order_items(const std::vector<GroupedItem>& grouped);

// The sale's own order id for a reference: the sales-table row that
// find_order_record_mysql finds, read by the columns id, order_id, orden_id,
// venta_id, id_venta, id_pedido, pedido_id (compared by normalised name) for
// the first value that is not empty, "-1" or "0"; the reference itself when
// there is no row or no such value. Throws db::DbError.
std::string resolve_order_reference_mysql(const std::string& reference);

}  // namespace kv
