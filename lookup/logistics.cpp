/*
 * Runs the two logistics-database searches: each sends one statement through run_one_statement,
 * then shapes the rows into JSON. search_pedido_ids groups lines under their internal order
 * number, using a map from the number's text to its position in the answer array.
 * search_product_sales answers one item per line. first_given and or_empty turn null, zero, false
 * or empty columns into a fallback column or "". pedido_id_formateado and fecha_text format the
 * order number and the date for display.
 */
#include "lookup/logistics.h"

#include <cctype>
#include <initializer_list>
#include <string>
#include <unordered_map>

#include "common/text.h"
#include "db/db.h"
#include "lookup/connections.h"

namespace kv {

namespace {

// Each value is bound separately, so the server reads each as the type of the
// column it meets, even where the three columns differ in type.
constexpr const char* kPedidoIdSql =
    R"(SELECT o."Pedido_Id", p."Id" pedido_id, p."Estado" pedido_estado, p."Tipo" tipo, )"
    R"(p."NumeroEnvios" numero_envios, o."Order_id", o."Carrito_id", o."Shipping_id", )"
    R"(o."Comprador_nick", o."Item_nombre", o."Item_sku", o."Item_cantidad", )"
    R"(e."Status" envio_status, e."Substatus" envio_substatus FROM dbo."Ordens" o )"
    R"(LEFT JOIN dbo."Pedidoes" p ON p."Id" = o."Pedido_Id" )"
    R"(LEFT JOIN dbo."Envios" e ON e."Shipping_id" = o."Shipping_id" )"
    R"(WHERE o."Order_id"=$1 OR o."Carrito_id"=$2 OR o."Shipping_id"=$3 )"
    R"(ORDER BY o."Pedido_Id", o."Order_id" LIMIT 200)";

// All three placeholders get the same %text% pattern from search_product_sales. ILIKE makes the
// match ignore letter case, and LIMIT keeps the 300 newest lines after the ordering.
constexpr const char* kProductSalesSql =
    R"(SELECT o."Pedido_Id", o."Order_id", o."Carrito_id", o."Shipping_id", o."Fecha", )"
    R"(o."Comprador_nick", o."Comprador_nombre", o."Item_nombre", o."Item_sku", o."Item_id", )"
    R"(o."Item_cantidad", p."Estado" pedido_estado, e."Status" envio_status, )"
    R"(e."Substatus" envio_substatus FROM dbo."Ordens" o )"
    R"(LEFT JOIN dbo."Pedidoes" p ON p."Id" = o."Pedido_Id" )"
    R"(LEFT JOIN dbo."Envios" e ON e."Shipping_id" = o."Shipping_id" )"
    R"(WHERE o."Item_sku" ILIKE $1 OR o."Item_nombre" ILIKE $2 OR o."Item_id" ILIKE $3 )"
    R"(ORDER BY o."Fecha" DESC NULLS LAST, o."Pedido_Id" DESC LIMIT 300)";

// The first of the row's columns whose value is not null, zero, false or
// empty, as the database gives it; else "".
Json first_given(const db::Row& row, std::initializer_list<const char*> columns) {
  // Columns are tried in the order listed, so the first argument is the preferred source and the
  // later ones are fallbacks.
  for (const char* column : columns) {
    const Json& value = get_or_null(row, column);
    if (!is_empty_value(value)) return value;
  }
  // An absent value reaches the answer as "" and not as null.
  return "";
}

Json or_empty(const db::Row& row, const char* column) { return first_given(row, {column}); }

db::Rows run_one_statement(const char* sql, const db::Params& params) {
  db::Postgres conn(db::pg_plain_options());
  // The statement runs in a transaction that is never committed; closing the
  // connection ends it.
  conn.execute("BEGIN");
  return conn.query(sql, params);
}

// Reads the two characters at `at` as a number from 0 to 99, or gives -1 when either is missing or
// not a digit. For example, two_digits("2025", 2) is 25 and two_digits("20a5", 2) is -1.
int two_digits(std::string_view text, size_t at) {
  if (at + 2 > text.size() || !std::isdigit(static_cast<unsigned char>(text[at])) ||
      !std::isdigit(static_cast<unsigned char>(text[at + 1]))) {
    return -1;
  }
  return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

}  // namespace

std::string pedido_id_formateado(const Json& pedido_id) {
  std::string text = value_text(pedido_id);
  // Pads only on the left and never truncates: "42" becomes "000042", "1234567" stays as it is,
  // and an empty text becomes "000000".
  if (text.size() < 6) text.insert(0, 6 - text.size(), '0');
  return text;
}

std::string fecha_text(const Json& fecha) {
  if (fecha.is_null()) return {};
  const std::string text = value_text(fecha);
  // The server's text form: "YYYY-MM-DD", then " HH:MM:SS" with optional
  // fractions and zone for the time types.
  const bool date = text.size() >= 10 && two_digits(text, 0) >= 0 && two_digits(text, 2) >= 0 &&
                    text[4] == '-' && two_digits(text, 5) >= 0 && text[7] == '-' &&
                    two_digits(text, 8) >= 0;
  // Anything that fails the YYYY-MM-DD check, such as "05/03/2025", is passed through unformatted.
  if (!date) return text;
  // A bare date has no time part, so it is shown at midnight: "2025-03-05" gives "05/03/2025
  // 00:00".
  std::string hour = "00", minute = "00";
  // Either a space or 'T' may separate the date from the time; seconds, fractions and zone after
  // HH:MM are dropped.
  if (text.size() >= 16 && (text[10] == ' ' || text[10] == 'T') && two_digits(text, 11) >= 0 &&
      text[13] == ':' && two_digits(text, 14) >= 0) {
    hour = text.substr(11, 2);
    minute = text.substr(14, 2);
  }
  // Day, month and year are taken from fixed positions and reordered: "2025-03-05 14:07:09.5"
  // gives "05/03/2025 14:07".
  return text.substr(8, 2) + "/" + text.substr(5, 2) + "/" + text.substr(0, 4) + " " + hour + ":" +
         minute;
}

Json search_pedido_ids(std::string_view text) {
  const std::string value(text);
  // The same text is bound once for each of the three compared columns.
  const db::Rows rows = run_one_statement(kPedidoIdSql, {value, value, value});

  Json items = Json::array();
  std::unordered_map<std::string, size_t> index;  // text form of the number -> item
  for (const db::Row& row : rows) {
    const Json& number = get_or_null(row, "Pedido_Id");
    if (is_empty_value(number)) continue;
    const std::string key = value_text(number);
    // try_emplace stores the next free position only for a number seen for the first time; later
    // lines of the same order reuse it. So the header fields come from the order's first line, and
    // items keep first-appearance order.
    auto [at, fresh] = index.try_emplace(key, items.size());
    if (fresh) {
      Json item = Json::object();
      item["pedido_id"] = number;
      item["pedido_id_formateado"] = pedido_id_formateado(number);
      item["estado"] = or_empty(row, "pedido_estado");
      item["tipo"] = or_empty(row, "tipo");
      item["numero_envios"] = or_empty(row, "numero_envios");
      item["envio_status"] = or_empty(row, "envio_status");
      item["envio_substatus"] = or_empty(row, "envio_substatus");
      item["ordenes"] = Json::array();
      items.push_back(std::move(item));
    }
    Json entry = Json::object();
    entry["order_id"] = or_empty(row, "Order_id");
    entry["carrito_id"] = or_empty(row, "Carrito_id");
    entry["shipping_id"] = or_empty(row, "Shipping_id");
    entry["user"] = or_empty(row, "Comprador_nick");
    entry["producto"] = or_empty(row, "Item_nombre");
    entry["sku"] = or_empty(row, "Item_sku");
    entry["cantidad"] = or_empty(row, "Item_cantidad");
    // at->second is valid for new and repeated numbers alike, so every line, the first included,
    // adds one entry to its order's `ordenes`.
    items[at->second]["ordenes"].push_back(std::move(entry));
  }
  return items;
}

Json search_product_sales(std::string_view text) {
  // The text is wrapped, not escaped: "TV" becomes "%TV%", which matches any value containing it.
  const std::string pattern = "%" + std::string(text) + "%";
  const db::Rows rows = run_one_statement(kProductSalesSql, {pattern, pattern, pattern});

  Json items = Json::array();
  for (const db::Row& row : rows) {
    Json item = Json::object();
    const Json pedido_id = or_empty(row, "Pedido_Id");
    item["pedido_id"] = pedido_id;
    // Padding is skipped for lines without an order number, so they show "" rather than "000000".
    item["pedido_id_formateado"] = is_empty_value(pedido_id) ? "" : pedido_id_formateado(pedido_id);
    item["order_id"] = or_empty(row, "Order_id");
    item["carrito_id"] = or_empty(row, "Carrito_id");
    item["shipping_id"] = or_empty(row, "Shipping_id");
    item["fecha"] = fecha_text(get_or_null(row, "Fecha"));
    // The shipment status is preferred; the order's own state stands in when the line has no
    // shipment or its status is empty.
    item["despacho"] = first_given(row, {"envio_status", "pedido_estado"});
    item["subdespacho"] = or_empty(row, "envio_substatus");
    item["user"] = or_empty(row, "Comprador_nick");
    item["cliente"] = first_given(row, {"Comprador_nombre", "Comprador_nick"});
    item["producto"] = or_empty(row, "Item_nombre");
    // Lines without a SKU fall back to the marketplace item id.
    item["sku"] = first_given(row, {"Item_sku", "Item_id"});
    item["cantidad"] = or_empty(row, "Item_cantidad");
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace kv
