#include "lookup/order_sources.h"

#include <fmt/format.h>
#include <httplib.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "common/log.h"
#include "common/text.h"
#include "config/settings.h"
#include "lookup/customers.h"
#include "db/db.h"
#include "lookup/connections.h"
#include "lookup/products.h"
#include "lookup/resolved_items.h"
#include "lookup/secret_text.h"

namespace kv {

OrderCustomerCache ORDER_CUSTOMER_CACHE;

void OrderCustomerCache::put(const std::string& reference, Json customer) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_[reference] = std::move(customer);
}

std::optional<Json> OrderCustomerCache::get(const std::string& reference) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(reference);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

namespace {

constexpr time_t kApiTimeoutSeconds = 25;

// The value of `key` as text, or "" where nothing was given (absent, null,
// false, 0, "").
std::string given_text(const Json& record, const std::string& key) {
  const Json& value = get_or_null(record, key);
  return is_empty_value(value) ? std::string() : value_text(value);
}

bool begins_with_mla(std::string_view code) {
  return code.size() >= 3 && ascii_lower(code.substr(0, 3)) == "mla";
}

std::vector<std::string> blank_separated(std::string_view text) {
  std::vector<std::string> tokens;
  size_t at = 0;
  static constexpr std::string_view kBlanks = " \t\r\n\v\f";
  while (at < text.size()) {
    const size_t begin = text.find_first_not_of(kBlanks, at);
    if (begin == std::string_view::npos) break;
    const size_t end = std::min(text.find_first_of(kBlanks, begin), text.size());
    tokens.emplace_back(text.substr(begin, end - begin));
    at = end;
  }
  return tokens;
}

// The configured address split the way the HTTP client takes it.
struct ApiAddress {
  std::string origin;  // scheme://host[:port]
  std::string path;    // path?query, at least "/"
};

std::optional<ApiAddress> split_address(const std::string& url) {
  const std::string address = url.substr(0, url.find('#'));
  const size_t scheme_end = address.find("://");
  if (scheme_end == std::string::npos) return std::nullopt;
  const std::string scheme = ascii_lower(address.substr(0, scheme_end));
  const size_t host_begin = scheme_end + 3;
  const size_t host_end = std::min(address.find_first_of("/?", host_begin), address.size());
  const std::string host = address.substr(host_begin, host_end - host_begin);
  if ((scheme != "http" && scheme != "https") || host.empty() ||
      host.find_first_of(" \t\r\n") != std::string::npos) {
    return std::nullopt;
  }
  ApiAddress out;
  out.origin = scheme + "://" + host;
  out.path = address.substr(host_end);
  if (out.path.empty() || out.path.front() == '?') out.path.insert(0, "/");
  return out;
}

std::string failure_text_of(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The most of a failing answer's body that goes into the failure's text: a
// service's own message is a sentence; an error page of a proxy in front of
// it would bury the rest.
constexpr size_t kServiceMessageBytes = 300;

// Runs of blanks and line ends as one blank: a message read on one line.
std::string on_one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool blank = false;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f') {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// What the service said in the body of a failing status: a JSON text's
// characters, any other JSON value as compact JSON, anything else as its
// text; on one line, cut on a character boundary. The key is masked as the
// service wrote it, before anything else changes the text: a cut could leave
// part of it, and collapsed blanks, a spelling the mask no longer knows.
std::string service_message(const std::string& body, const std::string& key) {
  const Json parsed = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  const std::string said = parsed.is_discarded() ? replace_invalid_utf8(mask_secret(body, key))
                                                 : mask_secret(failure_text_of(parsed), key);
  return cut_masked_text(on_one_line(said), kServiceMessageBytes);
}

// The failure's text as it may leave this module, for the operator and the
// log: the key never, in any of the spellings it travels in (the configured
// address may carry it, and a service may repeat it back).
OrderApiError api_failure(const std::string& text, const std::string& key) {
  return OrderApiError(mask_secret(text, key));
}

// One item of the sales-table reading whose SKU found no product.
Json uncatalogued_sale_item(const std::string& sku, const std::string& name, long long quantity) {
  Json item = Json::object();
  item["codigo"] = sku;
  item["nombre"] = name.empty() ? "Producto sin nombre" : name;
  item["cantidad"] = quantity;
  item["sku"] = sku;
  item["codigo_proveedor"] = "";
  item["ean"] = sku;
  item["estado"] = "SIN CATALOGO";
  return item;
}

Json unidentified_item(long long quantity) {
  Json item = Json::object();
  item["codigo"] = "";
  item["nombre"] = "Producto no identificado";
  item["cantidad"] = quantity;
  item["sku"] = "";
  item["codigo_proveedor"] = "";
  item["ean"] = "";
  item["estado"] = "ERROR";
  return item;
}

void add_quantity_to(Json& item, long long quantity) {
  Json& cantidad = item["cantidad"];
  const long long before =
      cantidad.is_number_integer() ? cantidad.get<long long>() : read_item_quantity(cantidad);
  cantidad = add_quantities(before, quantity);
}

std::vector<Json> values_of(Json& items) {
  std::vector<Json> out;
  out.reserve(items.size());
  for (auto& item : items.items()) out.push_back(std::move(item.value()));
  return out;
}

// The value of a column of a row as trimmed text; null reads as "".
std::string trimmed_text(const Json& row, const std::string& column) {
  return trim(value_text(get_or_null(row, column)));
}

bool usable_order_id(const std::string& text) {
  return !text.empty() && text != "-1" && text != "0";
}

}  // namespace

Json call_order_api(const std::string& url, const std::string& key, const std::string& reference) {
  const std::string shown_url = shown_address(url, key);
  const std::optional<ApiAddress> address = split_address(url);
  if (!address) throw api_failure(fmt::format("Invalid URL: {}", shown_url), key);

  httplib::Client client(address->origin);
  client.set_connection_timeout(kApiTimeoutSeconds);
  client.set_read_timeout(kApiTimeoutSeconds);
  // The path is sent as configured; the client's own encoding would alter a
  // '+' or a ',' in its query.
  client.set_url_encode(false);
  client.enable_server_certificate_verification(true);

  const std::string body = "apikey=" + form_encode(key) + "&pedido=" + form_encode(reference);
  httplib::Result result =
      client.Post(address->path, body, "application/x-www-form-urlencoded");
  if (!result) {
    throw api_failure(fmt::format("{} error for url: {}", httplib::to_string(result.error()), shown_url), key);
  }
  const httplib::Response& response = *result;
  if (response.status >= 400 && response.status <= 599) {
    // The status, its reason and the address, then what the service said
    // about it ("pedido no encontrado"), when it said anything.
    std::string text = fmt::format("{} {} Error: {} for url: {}", response.status,
                                   response.status < 500 ? "Client" : "Server", response.reason, shown_url);
    const std::string said = service_message(response.body, key);
    if (!said.empty()) text += "; respuesta: " + said;
    throw api_failure(std::move(text), key);
  }
  Json parsed = Json::parse(response.body, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) {
    std::string text = trim(replace_invalid_utf8(mask_secret(response.body, key)));
    throw api_failure(text.empty() ? "Respuesta invalida del microcontrolador." : text, key);
  }
  if (!parsed.is_array()) throw api_failure(failure_text_of(parsed), key);
  return parsed;
}

Json parse_order_item(const Json& item) {
  const std::string ean = trim(value_text(get_or_null(item, "ean")));
  const std::vector<std::string> tokens = blank_separated(ean);
  std::string codigo = !tokens.empty() ? tokens[0] : given_text(item, "codigo");
  if (begins_with_mla(codigo)) codigo.clear();
  const std::string estado = given_text(item, "estado");

  Json out = Json::object();
  out["codigo"] = codigo;
  out["nombre"] = given_text(item, "nombre");
  out["cantidad"] = read_item_quantity(get_or_null(item, "cantidad"));
  out["sku"] = codigo;
  out["codigo_proveedor"] = tokens.size() > 1 ? tokens[1] : std::string();
  out["ean"] = ean;
  out["estado"] = estado.empty() ? "OK" : estado;
  return out;
}

SalesTableColumns sales_table_columns(const std::vector<std::string>& listed) {
  SalesTableColumns out;
  for (const std::string& column : listed) {
    const std::string n = normalize_field_name(column);
    if (n == "id" || is_shipping_id_column(n) || is_order_like_column(n)) out.order.push_back(column);
    if (out.sku.empty() && (n == "itemsku" || n == "sku" || n == "ean")) out.sku = column;
    if (out.name.empty() && (n == "itemnombre" || n == "nombreitem" || n == "producto")) {
      out.name = column;
    }
    if (out.quantity.empty() && (n == "itemcantidad" || n == "cantidad" || n == "quantity")) {
      out.quantity = column;
    }
  }
  return out;
}

std::vector<Json> fetch_order_products_from_mysql(const std::string& reference) {
  std::unique_ptr<db::Mysql> conn = db::open_mysql_lookup();
  std::vector<std::string> listed;
  for (const db::Row& row : conn->query(
           "SELECT COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA=? AND "
           "TABLE_NAME='tb_ventas'",
           {settings().mysql_database})) {
    listed.push_back(value_text(get_or_null(row, "COLUMN_NAME")));
  }
  const SalesTableColumns columns = sales_table_columns(listed);
  if (columns.order.empty() || columns.sku.empty()) return {};

  std::string sql = "SELECT " + db::mysql_quote_identifier(columns.sku) + " AS item_sku, " +
                    (columns.name.empty() ? "''" : db::mysql_quote_identifier(columns.name)) +
                    " AS item_name, " +
                    (columns.quantity.empty() ? "1" : db::mysql_quote_identifier(columns.quantity)) +
                    " AS item_qty FROM `tb_ventas` WHERE ";
  db::Params params;
  for (size_t i = 0; i < columns.order.size(); ++i) {
    if (i) sql += " OR ";
    sql += "CAST(" + db::mysql_quote_identifier(columns.order[i]) + " AS CHAR)=?";
    params.emplace_back(reference);
  }
  const db::Rows rows = conn->query(sql, params);
  // Every product search opens a connection of its own; this one is done.
  conn.reset();

  Json items = Json::object();
  for (const db::Row& row : rows) {
    const std::string sku = trimmed_text(row, "item_sku");
    if (sku.empty()) continue;
    const long long quantity = read_item_quantity(get_or_null(row, "item_qty"));
    if (std::optional<Json> product = first_saas_by_search(sku)) {
      add_resolved_item(items, *product, quantity);
      continue;
    }
    auto found = items.find(sku);
    if (found != items.end()) {
      add_quantity_to(*found, quantity);
    } else {
      items[sku] = uncatalogued_sale_item(sku, given_text(row, "item_name"), quantity);
    }
  }
  return values_of(items);
}

std::vector<Json> fetch_order_products_from_postgres(const std::string& reference) {
  db::Rows rows;
  {
    db::Postgres conn(db::pg_lookup_options());
    // Never committed: the transaction ends with the connection.
    conn.execute("BEGIN");
    rows = readable_as_logistics_order_id(reference)
               ? conn.query(
                     R"(SELECT "Item_cantidad", "Item_id" FROM dbo."Ordens" WHERE "Pedido_Id"::text = $1 OR "Order_id" = $2)",
                     {reference, reference})
               : conn.query(
                     R"(SELECT "Item_cantidad", "Item_id" FROM dbo."Ordens" WHERE "Pedido_Id"::text = $1)",
                     {reference});
  }
  if (rows.empty()) return {};

  std::vector<GroupedItem> grouped;
  std::optional<size_t> null_group;
  std::map<std::string, size_t> by_id;
  for (const db::Row& row : rows) {
    const Json& item_id = get_or_null(row, "Item_id");
    const long long quantity = read_item_quantity(get_or_null(row, "Item_cantidad"));
    std::optional<size_t> at;
    if (item_id.is_null()) {
      at = null_group;
      if (!at) null_group = grouped.size();
    } else {
      auto it = by_id.find(value_text(item_id));
      if (it != by_id.end()) at = it->second;
      else by_id[value_text(item_id)] = grouped.size();
    }
    if (at) {
      grouped[*at].quantity = add_quantities(grouped[*at].quantity, quantity);
    } else {
      grouped.push_back(GroupedItem{item_id.is_null() ? std::nullopt
                                                      : std::optional<std::string>(value_text(item_id)),
                                    quantity});
    }
  }
  return resolve_order_items(grouped);
}

std::vector<Json> resolve_order_items(const std::vector<GroupedItem>& grouped) {
  // Products add up by their code; an unidentified line stands alone, so it
  // can neither take over a product's item nor receive a product's quantity.
  Json products = Json::object();
  std::vector<Json> unidentified;
  struct Place {
    bool product;
    std::string key;
    size_t index;
  };
  std::vector<Place> order;
  for (const GroupedItem& group : grouped) {
    std::optional<Json> product;
    if (group.item_id) product = first_saas_by_mlid(*group.item_id);
    if (product) {
      const size_t before = products.size();
      add_resolved_item(products, *product, group.quantity);
      if (products.size() > before) order.push_back({true, std::prev(products.end()).key(), 0});
      continue;
    }
    order.push_back({false, {}, unidentified.size()});
    unidentified.push_back(unidentified_item(group.quantity));
  }
  std::vector<Json> out;
  out.reserve(order.size());
  for (const Place& place : order) {
    out.push_back(place.product ? products[place.key] : unidentified[place.index]);
  }
  return out;
}

std::string resolve_order_reference_mysql(const std::string& reference) {
  std::optional<db::Row> sale;
  {
    std::unique_ptr<db::Mysql> conn = db::open_mysql_lookup();
    sale = find_order_record_mysql(*conn, "tb_ventas", reference);
  }
  if (!sale) return reference;
  // Columns that normalise alike: the last of them stands for all.
  std::map<std::string, const Json*> by_name;
  for (auto it = sale->begin(); it != sale->end(); ++it) {
    by_name[normalize_field_name(it.key())] = &it.value();
  }
  for (const char* candidate :
       {"id", "orderid", "ordenid", "ventaid", "idventa", "idpedido", "pedidoid"}) {
    auto it = by_name.find(candidate);
    if (it == by_name.end()) continue;
    const std::string text = trim(value_text(*it->second));
    if (usable_order_id(text)) return text;
  }
  return reference;
}

namespace {

// The product sources in the order they are asked.
enum class ProductSource { order_api, sales_table, logistics };

// The source in the operator's words, for the answer and the log.
const char* source_name(ProductSource source) {
  switch (source) {
    case ProductSource::order_api: return "servicio de pedidos";
    case ProductSource::sales_table: return "base de ventas";
    case ProductSource::logistics: return "base de logística";
  }
  return "";
}

// fetch_order_products, telling the caller through `asking` which source was
// being asked when a failure left it.
std::vector<Json> products_from_sources(const std::string& reference, ProductSource& asking) {
  const RuntimeSettings& s = settings();
  const std::string url = trim(s.pedido_api_url);
  asking = ProductSource::order_api;
  if (!url.empty()) {
    const Json answer = call_order_api(url, s.pedido_api_key, reference);
    if (!answer.empty()) {
      const Json& first = answer.front();
      const Json buyer = first.is_object() ? first : Json::object();
      ORDER_CUSTOMER_CACHE.put(reference, customer_ref(given_text(buyer, "cliente_nombre"),
                                                       given_text(buyer, "cliente_user")));
      std::vector<Json> items;
      for (const Json& element : answer) {
        if (element.is_object()) items.push_back(parse_order_item(element));
      }
      return items;
    }
  }
  asking = ProductSource::sales_table;
  std::vector<Json> items = fetch_order_products_from_mysql(reference);
  if (!items.empty()) return items;
  asking = ProductSource::logistics;
  return fetch_order_products_from_postgres(reference);
}

}  // namespace

std::vector<Json> fetch_order_products(const std::string& reference) {
  ProductSource asking = ProductSource::order_api;
  return products_from_sources(reference, asking);
}

OrderLookupAnswer order_products_from_sources(const std::string& reference) {
  std::vector<Json> items;
  ProductSource asking = ProductSource::order_api;
  try {
    items = products_from_sources(reference, asking);
  } catch (const std::exception& e) {
    log::warning("No se pudieron traer los productos de la orden {} ({}): {}", reference,
                 source_name(asking), e.what());
    // The operator cannot read the server's log: the answer carries the
    // failure's own text (the service's message, status and address, or the
    // database's wording), framed by the reference and the source asked.
    Json error = Json::object();
    error["error"] = fmt::format("No se pudieron traer los productos de «{}» ({}): {}", reference,
                                 source_name(asking), on_one_line(e.what()));
    return {502, std::move(error)};
  }

  std::string order = reference;
  try {
    order = resolve_order_reference_mysql(reference);
  } catch (const std::exception& e) {
    log::warning("No se pudo resolver la orden desde shipping ID: {}", e.what());
  }

  std::string source;
  Json customer = ORDER_CUSTOMER_CACHE.get(reference).value_or(customer_ref());
  if (customer_found(customer)) source = "microcontrolador";
  if (!customer_found(customer)) {
    try {
      customer = fetch_order_customer_from_postgres(reference);
      if (customer_found(customer)) source = "postgresql";
    } catch (const std::exception& e) {
      log::warning("No se pudo buscar cliente en PostgreSQL: {}", e.what());
      customer = customer_ref();
    }
  }
  if (!customer_found(customer)) {
    try {
      customer = fetch_order_customer_from_mysql(reference);
      if (customer_found(customer)) source = "mysql";
    } catch (const std::exception& e) {
      log::warning("No se pudo buscar cliente en MySQL: {}", e.what());
      customer = customer_ref();
    }
  }

  const std::string nombre = given_text(customer, "nombre");
  const std::string user = given_text(customer, "user");
  log::info("Cliente de orden {}: source={} nombre={} user={}", reference,
            source.empty() ? "no_encontrado" : source, nombre.empty() ? "False" : "True",
            user.empty() ? "False" : "True");

  Json body = Json::object();
  body["order"] = order;
  body["searched_reference"] = reference;
  body["items"] = Json::array();
  for (Json& item : items) body["items"].push_back(std::move(item));
  body["count"] = body["items"].size();
  body["customer"] = customer_ref(nombre, user);
  body["customer_source"] = source;
  return {200, std::move(body)};
}

}  // namespace kv
