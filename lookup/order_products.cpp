/*
 * Answers the products and buyer of an order from the sales table tb_ventas, in two stages.
 * order_products tries the first stage: the rows found for the reference become items matched by
 * SKU and name against the product first_saas_by_search finds, and the buyer comes from the first
 * row. If that fails, the warning is logged and the second stage, order_products_from_sales, reads
 * the table again. The second stage keeps the stored values and fills only the name and category
 * from the product. It may look the buyer up in MySQL, and it hands a reference with no rows to
 * order_products_from_sources.
 */
#include "lookup/order_products.h"

#include <memory>
#include <optional>
#include <utility>

#include "common/log.h"
#include "common/text.h"
#include "lookup/connections.h"
#include "lookup/customers.h"
#include "lookup/product_tag.h"
#include "lookup/products.h"
#include "lookup/resolved_items.h"

namespace kv {

namespace {

// Each column is cast to text before comparing, so the text reference is matched against each
// column's text form; the same reference fills all four placeholders (see sales_rows).
constexpr const char* kSalesQuery =
    "SELECT * FROM tb_ventas WHERE CAST(id AS CHAR)=? OR CAST(shipping_id AS CHAR)=? OR "
    "CAST(carrito_id AS CHAR)=? OR CAST(id_pedido AS CHAR)=?";

// The value of `key` as text, or "" where nothing was given (absent, null,
// false, 0, "").
std::string given_text(const Json& record, const std::string& key) {
  const Json& value = get_or_null(record, key);
  return is_empty_value(value) ? std::string() : value_text(value);
}

std::string first_given(std::initializer_list<std::string> texts) {
  for (const std::string& text : texts) {
    if (!text.empty()) return text;
  }
  return {};
}

// True only when a product exists and its electro_mueble is a JSON true; a string "true" or a 1
// gives false.
bool product_flag(const std::optional<Json>& product) {
  if (!product) return false;
  const Json& flag = get_or_null(*product, "electro_mueble");
  return flag.is_boolean() && flag.get<bool>();
}

// Only lower-case ASCII letters and digits count, since _same_product compares already lower-cased
// text; accented letters and punctuation end a run.
bool is_run_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

Json buyer(std::string user, std::string nombre) {
  Json customer = Json::object();
  customer["user"] = std::move(user);
  customer["nombre"] = std::move(nombre);
  return customer;
}

// One sale row as a first-stage item.
Json first_stage_item(const db::Row& row) {
  const std::string sku = trim(value_text(get_or_null(row, "item_sku")));
  const std::string name = trim(value_text(get_or_null(row, "item_nombre")));
  std::optional<Json> product;
  // Without a SKU no product is looked up, and the item is built from the sale row alone.
  if (!sku.empty()) product = first_saas_by_search(sku);
  // A product found by SKU is dropped when its name does not contain the sale name's first long
  // word, so a product whose name disagrees with the sale lends none of its values.
  if (product && !_same_product(name, value_text(get_or_null(*product, "nombre")))) {
    product.reset();
  }
  const Json none = Json::object();
  const Json& p = product ? *product : none;

  Json item = Json::object();
  item["codigo"] = first_given({given_text(p, "codigo"), sku});
  // The sale's own name wins over the product's; "Producto sin nombre" is used only when both are
  // empty.
  item["nombre"] = first_given({name, given_text(p, "nombre"), "Producto sin nombre"});
  item["cantidad"] = _sale_qty(get_or_null(row, "item_cantidad"));
  item["sku"] = first_given({given_text(p, "sku"), sku});
  item["codigo_proveedor"] = first_given({given_text(p, "codigo_proveedor"), sku});
  item["ean"] = sku;
  const Json& estado = get_or_null(row, "estado");
  // The row's estado is kept as the database gives it; only an absent, null, zero, false or empty
  // one becomes "OK".
  item["estado"] = is_empty_value(estado) ? Json("OK") : estado;
  item["electro_mueble"] = product_flag(product);
  return item;
}

// One sale row as a second-stage item: the stored values, the product only
// filling in the name and the category.
Json second_stage_item(const db::Row& row) {
  // Unlike the first stage, the SKU is not trimmed, the product is looked up even for an empty
  // SKU, and no name check is made.
  const std::string sku = value_text(get_or_null(row, "item_sku"));
  const std::optional<Json> product = first_saas_by_search(sku);
  const Json none = Json::object();
  const Json& p = product ? *product : none;

  Json item = Json::object();
  item["codigo"] = sku;
  item["nombre"] = first_given({given_text(row, "item_nombre"), given_text(p, "nombre")});
  // The quantity stays text here (see _stored_sale_qty), while the first stage uses the number
  // from _sale_qty.
  item["cantidad"] = _stored_sale_qty(get_or_null(row, "item_cantidad"));
  item["sku"] = sku;
  item["codigo_proveedor"] = "";
  item["ean"] = sku;
  item["estado"] = first_given({given_text(row, "estado"), "OK"});
  item["rubro"] = given_text(p, "rubro");
  item["electro_mueble"] = product_flag(product);
  _tag_product(item);
  return item;
}

Json as_array(std::vector<Json> items) {
  Json out = Json::array();
  for (Json& item : items) out.push_back(std::move(item));
  return out;
}

}  // namespace

long long _sale_qty(const Json& value) { return read_item_quantity(value); }

// Any given value passes through as text, so 3 gives "3". Absent, null, 0, false or "" count as
// one item, so 0 gives "1".
std::string _stored_sale_qty(const Json& value) {
  return is_empty_value(value) ? std::string("1") : value_text(value);
}

std::string _order_from_sale(const Json& row) {
  const std::string cart = trim(value_text(get_or_null(row, "carrito_id")));
  // -1 and 0 are treated like a missing cart: carrito_id "-1" with id 987 answers "987", and
  // carrito_id " 55 " answers "55".
  if (!cart.empty() && cart != "-1" && cart != "0") return cart;
  return value_text(get_or_null(row, "id"));
}

// Takes the first run of four or more lower-case letters or digits in the sale name and reports
// whether the lower-cased product name contains it; later words are not checked. For "TV 4K Smart
// 55", "tv" and "4k" are skipped and "smart" must appear. A sale name with no such run matches any
// product.
bool _same_product(std::string_view sale_name, std::string_view product_name) {
  const std::string sale = to_lower(sale_name);
  size_t at = 0;
  while (at < sale.size()) {
    while (at < sale.size() && !is_run_char(sale[at])) ++at;
    size_t end = at;
    while (end < sale.size() && is_run_char(sale[end])) ++end;
    if (end - at >= 4) {
      return to_lower(product_name).find(sale.substr(at, end - at)) != std::string::npos;
    }
    at = end;
  }
  return true;
}

db::Rows sales_rows(const std::string& reference) {
  // Opens a new product-database connection on each call; the unique_ptr destroys it when the
  // function returns, after the rows are read.
  std::unique_ptr<db::Mysql> conn = db::open_mysql_product();
  return conn->query(kSalesQuery, {reference, reference, reference, reference});
}

Json order_products_from_sale_rows(const std::string& reference, const db::Rows& rows) {
  std::vector<Json> items;
  items.reserve(rows.size());
  for (const db::Row& row : rows) items.push_back(first_stage_item(row));

  // Requires at least one row; order_products checks this before calling.
  const db::Row& first = rows.front();
  const std::string user = trim(value_text(get_or_null(first, "comprador_nick")));
  const std::string nombre =
      trim(first_given({given_text(first, "comprador_nombre"), given_text(first, "comprador_nick")}));

  Json answer = Json::object();
  answer["order"] = _order_from_sale(first);
  answer["searched_reference"] = reference;
  answer["items"] = as_array(std::move(items));
  // count is read after the items are moved in, so it equals the number of sale rows.
  answer["count"] = answer["items"].size();
  answer["customer"] = buyer(user, nombre);
  answer["customer_source"] = "mysql";
  return answer;
}

OrderLookupAnswer order_products_from_sales(const std::string& reference) {
  const db::Rows rows = sales_rows(reference);
  // A reference with no sale rows is answered entirely by order_products_from_sources.
  if (rows.empty()) return order_products_from_sources(reference);

  std::vector<Json> items;
  items.reserve(rows.size());
  for (const db::Row& row : rows) items.push_back(second_stage_item(row));

  const db::Row& first = rows.front();
  std::string user = trim(value_text(get_or_null(first, "comprador_nick")));
  // The nick stands in for a missing buyer name, and that in turn triggers the lookup below.
  std::string nombre = first_given({trim(value_text(get_or_null(first, "comprador_nombre"))), user});
  // A name equal to the nick is treated as missing, so the customer is looked up by the reference.
  // On failure, the row's nick and name stay.
  if (nombre.empty() || nombre == user) {
    try {
      const Json found = fetch_order_customer_from_mysql(reference);
      const std::string found_user = trim(first_given({given_text(found, "user"), user}));
      // The found user is settled first so it can serve as the last fallback for the name; the
      // looked-up name is preferred over the row's.
      nombre = trim(first_given({given_text(found, "nombre"), nombre, found_user}));
      user = found_user;
    } catch (const std::exception&) {
      // The row's own buyer is answer enough.
    }
  }

  Json answer = Json::object();
  // This stage answers with the searched reference itself as the order, not the cart or id the
  // first stage derives, and it gives no count.
  answer["order"] = reference;
  answer["customer"] = buyer(user, nombre);
  answer["items"] = as_array(std::move(items));
  return {200, std::move(answer)};
}

OrderLookupAnswer order_products(const std::string& reference) {
  // The try also covers building the first-stage answer, so a failure while matching products is
  // logged and falls back to the second stage too.
  try {
    const db::Rows rows = sales_rows(reference);
    if (!rows.empty()) return {200, order_products_from_sale_rows(reference, rows)};
  } catch (const std::exception& e) {
    log::warning("No se pudo consultar tb_ventas directamente: {}", e.what());
  }
  // Reached both on failure and when no rows were found. The table is queried again there, and
  // errors from that stage reach the caller.
  return order_products_from_sales(reference);
}

}  // namespace kv
