/*
 * Finds the buyer of an order in the sales (MySQL) and logistics (Postgres) databases, whose buyer
 * columns have no fixed names. Keys are compared only after normalize_field_name. fields_of
 * normalises a row's keys once, and first_candidate_value walks a list of candidates against them.
 * detect_customer_fields tries the configured column, then the known column names, then the nested
 * JSON search (nested_at and its helpers). The fetch functions read the main order row first, then
 * related tables found through the information schema, and stop at the first row that yields a
 * buyer. search_customers_from_mysql runs one LIKE search and removes duplicate hits.
 */
#include "lookup/customers.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <string_view>
#include <memory>
#include <unordered_set>
#include <utility>

#include "common/text.h"
#include "config/settings.h"
#include "lookup/connections.h"

namespace kv {

namespace {

// How many arrays and objects deep the nested buyer search goes, counted
// across JSON text held inside JSON. Real buyer data sits a few levels down;
// the bound keeps a hostile value from exhausting the stack.
constexpr int kMaxNesting = 64;

// Row column candidates in priority order. They are normalised before use, so their case and
// underscores do not matter.
constexpr std::string_view kRowNameColumns[] = {
    "Buyer_name", "Buyer_full_name", "Buyer_fullname", "Buyer",
    "Comprador",  "Cliente",         "Nombre",         "Nombre_cliente",
    "Receiver_name", "Shipping_receiver_name", "Destinatario"};
constexpr std::string_view kRowUserColumns[] = {
    "comprador_nick", "Buyer_nickname", "Buyer_user", "Buyer_username", "Nickname",
    "Apodo",          "Usuario",        "User",       "Username",       "ML_nickname"};
constexpr std::string_view kNestedNameKeys[] = {
    "buyer_name", "buyer_full_name", "full_name", "first_name",
    "comprador",  "cliente",         "nombre",    "receiver_name"};
// Used only to extend a name found through kNestedNameKeys; a surname alone gives no buyer.
constexpr std::string_view kNestedSurnameKeys[] = {"last_name", "apellido"};
constexpr std::string_view kNestedUserKeys[] = {
    "comprador_nick", "buyer_nickname", "nickname", "nick_name", "username",
    "user_name",      "apodo",          "usuario",  "ml_nickname"};

// Builds the static candidate lists once, so each lookup compares against ready-normalised text.
template <typename Names>
std::vector<std::string> normalized(const Names& names) {
  std::vector<std::string> out;
  for (const auto& name : names) out.push_back(normalize_field_name(name));
  return out;
}

// The keys of an object, normalised once, beside their values.
struct Fields {
  std::vector<std::string> names;
  std::vector<const Json*> values;
};

// A non-object gives empty fields, so every search over it ends empty. The value pointers point
// into `object`, which must outlive the returned Fields.
Fields fields_of(const Json& object) {
  Fields fields;
  if (!object.is_object()) return fields;
  fields.names.reserve(object.size());
  fields.values.reserve(object.size());
  for (auto it = object.begin(); it != object.end(); ++it) {
    fields.names.push_back(normalize_field_name(it.key()));
    fields.values.push_back(&it.value());
  }
  return fields;
}

std::string text_form(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_object() || value.is_array()) {
    // The replace handler keeps invalid UTF-8 inside a container from throwing while it is dumped.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  return value_text(value);
}

// The value of one normalised candidate: true when the candidate settles the
// search (present with a value that is neither null nor empty text), with
// that value as trimmed text in `out`.
bool candidate_value(const Fields& fields, const std::string& candidate, std::string& out) {
  // Where several keys normalise alike, the last one stands for them all.
  for (size_t i = fields.names.size(); i-- > 0;) {
    if (fields.names[i] != candidate) continue;
    const Json& value = *fields.values[i];
    // This returns false at once, without looking at earlier keys with the same name, so a null
    // last key hides an earlier non-null one.
    if (value.is_null() || value.is_discarded()) return false;
    if (value.is_string() && value.get_ref<const std::string&>().empty()) return false;
    // Trimmed text that ends up empty still settles the search. A value of "   " gives "" and no
    // later candidate is tried.
    out = trim(text_form(value));
    return true;
  }
  return false;
}

// customer_value over already normalised candidates, `leading` (when not
// empty) tried before them.
std::string first_candidate_value(const Fields& fields, const std::vector<std::string>& candidates,
                                  const std::string& leading = {}) {
  std::string out;
  // A leading candidate that fails falls through to the regular list instead of ending the search.
  if (!leading.empty() && candidate_value(fields, leading, out)) return out;
  for (const std::string& candidate : candidates) {
    if (candidate_value(fields, candidate, out)) return out;
  }
  return {};
}

Json nested_at(const Json& value, int level);

// `level` counts the containers around the text. The parsed text may add only `kMaxNesting -
// level` more levels.
Json nested_in_text(const std::string& raw, int level) {
  const std::string text = trim(raw);
  if (text.empty() || (text[0] != '{' && text[0] != '[')) return customer_ref();
  const int budget = kMaxNesting - level;
  if (budget <= 0) return customer_ref();
  // Containers past the budget are dropped while parsing, so neither the
  // search nor the text form of a value ever walks deeper than the bound.
  auto keep_shallow = [budget](int depth, Json::parse_event_t event, Json&) {
    if (event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) {
      // Returning false for a container start discards that container, so it never reaches
      // nested_at or text_form.
      return depth < budget;
    }
    return true;
  };
  Json parsed = Json::parse(text, keep_shallow, /*allow_exceptions=*/false);
  // Invalid JSON, or a top-level container dropped by the budget, both give the empty ref.
  if (parsed.is_discarded()) return customer_ref();
  return nested_at(parsed, level);
}

Json nested_in_object(const Json& object, int level) {
  const Fields fields = fields_of(object);
  static const std::vector<std::string> name_keys = normalized(kNestedNameKeys);
  static const std::vector<std::string> surname_keys = normalized(kNestedSurnameKeys);
  static const std::vector<std::string> user_keys = normalized(kNestedUserKeys);
  std::string name = first_candidate_value(fields, name_keys);
  const std::string surname = first_candidate_value(fields, surname_keys);
  // The surname is appended only when the name does not already hold it, ignoring case. "Ana" with
  // "Gómez" gives "Ana Gómez", while "Ana Gómez" with "gómez" stays as it is.
  if (!name.empty() && !surname.empty() &&
      to_lower(name).find(to_lower(surname)) == std::string::npos) {
    name += " " + surname;
  }
  std::string user = first_candidate_value(fields, user_keys);
  // The object's own keys win over anything in its children, even when only the user is known.
  if (!name.empty() || !user.empty()) return customer_ref(std::move(name), std::move(user));
  // Children are searched in key order, one level deeper. The first child that yields a buyer ends
  // the search.
  for (const Json* child : fields.values) {
    Json found = nested_at(*child, level + 1);
    if (customer_found(found)) return found;
  }
  return customer_ref();
}

// `level` is the number of arrays and objects that enclose `value`.
Json nested_at(const Json& value, int level) {
  if (value.is_string()) return nested_in_text(value.get_ref<const std::string&>(), level);
  // Numbers, booleans and null carry no buyer. The level check also stops objects and arrays past
  // the bound.
  if ((!value.is_array() && !value.is_object()) || level >= kMaxNesting) return customer_ref();
  if (value.is_object()) return nested_in_object(value, level);
  for (const Json& element : value) {
    Json found = nested_at(element, level + 1);
    if (customer_found(found)) return found;
  }
  return customer_ref();
}

// A configured column name as a leading candidate; one that normalises to
// nothing can match no column.
std::string configured_candidate(const std::string& configured) {
  // Text that is empty or only punctuation normalises to "", which first_candidate_value then
  // skips.
  return normalize_field_name(trim(configured));
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(),
                     [&](std::string_view part) { return text.find(part) != std::string_view::npos; });
}

bool is_zero_like(const Json& value) {
  if (value.is_null()) return true;
  // Numbers are compared with 0, so 0 and 0.0 count as zero. The string "0.0" does not.
  if (value.is_number()) return value == 0;
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    return text.empty() || text == "0";
  }
  return false;
}

// The first value of an information-schema row (its only or first column).
std::string first_text(const db::Row& row, const char* key) {
  // When the row has no COLUMN_NAME key, its first value stands in.
  const Json& value = get_or_null(row, key);
  if (!value.is_null()) return value_text(value);
  return row.empty() ? std::string() : value_text(row.begin().value());
}

constexpr const char* kTableColumnsSql =
    "SELECT COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA=? AND TABLE_NAME=?";

// Tables (in the order of their first listed column) with the columns that
// pass `keep`, from (table, column) pairs as the information schema lists
// them; tables left without columns are dropped.
template <typename Key>
std::vector<std::pair<Key, std::vector<std::string>>> group_columns(
    const std::vector<std::pair<Key, std::string>>& listed, bool (*keep)(std::string_view)) {
  std::vector<std::pair<Key, std::vector<std::string>>> tables;
  std::map<Key, size_t> index;
  for (const auto& [table, column] : listed) {
    // try_emplace keeps the slot of a table's first appearance, so later columns of the same table
    // join that slot.
    auto [at, fresh] = index.try_emplace(table, tables.size());
    if (fresh) tables.emplace_back(table, std::vector<std::string>{});
    // The filter sees the normalised name, but the original spelling is stored because it is
    // quoted into SQL later.
    if (keep(normalize_field_name(column))) tables[at->second].second.push_back(column);
  }
  // Empty tables are removed only after grouping, so the first-appearance order of the others is
  // kept.
  std::erase_if(tables, [](const auto& entry) { return entry.second.empty(); });
  return tables;
}

}  // namespace

std::string normalize_field_name(std::string_view text) {
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // Non-ASCII letters can lower-case into ASCII ones (the Kelvin sign into
  // "k"), so only pure ASCII takes the short way.
  const std::string lowered = ascii ? std::string(text) : to_lower(text);
  std::string out;
  out.reserve(lowered.size());
  for (char c : lowered) {
    // Covers the ASCII path, which was not lower-cased.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Every other character is dropped: "Buyer_Name" and "buyer-name" both become "buyername".
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
  }
  return out;
}

bool is_order_like_column(std::string_view n) {
  // Tested by substring, so "idventa" and "packid" also count as order-like.
  return contains_any(n, {"order", "orden", "pedido", "venta", "pack"});
}
bool is_shipping_id_column(std::string_view n) {
  return n == "shippingid" || n == "shipmentid" || n == "envioid";
}
bool is_plain_id_column(std::string_view n) { return n == "id" || n == "idventa"; }
bool is_related_column(std::string_view n) {
  return is_order_like_column(n) || contains_any(n, {"shipping", "envio"});
}
bool is_buyer_like_column(std::string_view n) {
  return contains_any(n, {"comprador", "buyer", "cliente", "nombre", "nickname", "nick",
                          "usuario", "user"});
}

Json customer_ref(std::string nombre, std::string user) {
  Json ref = Json::object();
  ref["nombre"] = std::move(nombre);
  ref["user"] = std::move(user);
  return ref;
}

// Only string values count. A numeric `user` leaves the ref not found.
bool customer_found(const Json& customer) {
  auto non_empty = [&](const char* key) {
    const Json& value = get_or_null(customer, key);
    return value.is_string() && !value.get_ref<const std::string&>().empty();
  };
  return non_empty("nombre") || non_empty("user");
}

std::string customer_value(const Json& record, const std::vector<std::string>& candidates) {
  // Candidates are normalised again on every call, unlike the static lists used inside this file.
  return first_candidate_value(fields_of(record), normalized(candidates));
}

Json nested_customer_values(const Json& value) { return nested_at(value, 0); }

Json detect_customer_fields(const Json& record) {
  const RuntimeSettings& s = settings();
  return detect_customer_fields(
      record, CustomerColumns{s.order_customer_name_column, s.order_customer_user_column});
}

Json detect_customer_fields(const Json& record, const CustomerColumns& configured) {
  static const std::vector<std::string> name_columns = normalized(kRowNameColumns);
  static const std::vector<std::string> user_columns = normalized(kRowUserColumns);
  const Fields fields = fields_of(record);
  // The configured column is tried before the known names, for the name and the user alike.
  std::string nombre = first_candidate_value(fields, name_columns,
                                             configured_candidate(configured.name_column));
  std::string user = first_candidate_value(fields, user_columns,
                                           configured_candidate(configured.user_column));
  // One of the two is enough. The other stays empty rather than being looked for in nested JSON.
  if (!nombre.empty() || !user.empty()) return customer_ref(std::move(nombre), std::move(user));
  // The nested search runs only when neither column gave anything, over the values in column
  // order.
  for (const Json* value : fields.values) {
    Json found = nested_customer_values(*value);
    if (customer_found(found)) return found;
  }
  return customer_ref();
}

std::optional<db::Row> find_record_by_value_mysql(db::Mysql& cursor, std::string_view table,
                                                   const std::vector<std::string>& columns,
                                                   std::string_view value) {
  // An empty list would leave a bare WHERE, so no statement is built.
  if (columns.empty()) return std::nullopt;
  std::string sql = "SELECT * FROM " + db::mysql_quote_identifier(table) + " WHERE ";
  db::Params params;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i) sql += " OR ";
    // Casting to CHAR lets numeric and text columns be compared with the same text. Each OR term
    // binds its own copy of `value`.
    sql += "CAST(" + db::mysql_quote_identifier(columns[i]) + " AS CHAR)=?";
    params.emplace_back(std::string(value));
  }
  sql += " LIMIT 1";
  db::Rows rows = cursor.query(sql, params);
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

std::optional<db::Row> find_order_record_mysql(db::Mysql& cursor, std::string_view table,
                                               std::string_view reference) {
  const db::Rows listed =
      cursor.query(kTableColumnsSql, {settings().mysql_database, std::string(table)});
  std::vector<std::string> preferred, fallback;
  for (const db::Row& row : listed) {
    std::string column = first_text(row, "COLUMN_NAME");
    const std::string n = normalize_field_name(column);
    // Preferred and fallback columns all go into one OR statement. Their order therefore does not
    // rank which matching row LIMIT 1 returns.
    if (is_shipping_id_column(n) || is_order_like_column(n)) preferred.push_back(column);
    if (is_plain_id_column(n)) fallback.push_back(column);
  }
  preferred.insert(preferred.end(), fallback.begin(), fallback.end());
  return find_record_by_value_mysql(cursor, table, preferred, reference);
}

Json fetch_order_customer_from_mysql(std::string_view reference) {
  std::unique_ptr<db::Mysql> conn = db::open_mysql_lookup();

  const std::optional<db::Row> sale = find_order_record_mysql(*conn, "tb_ventas", reference);
  // A missing sale is read as an empty object, which gives the empty ref and moves on to the wider
  // search.
  Json customer = detect_customer_fields(sale ? *sale : Json::object());
  if (customer_found(customer)) return customer;

  if (sale) {
    const Json* shipping_id = nullptr;
    for (auto it = sale->begin(); it != sale->end(); ++it) {
      // Only the first shipping-id column with a non-zero, non-empty value is used. A sale whose
      // ids are all zero skips tb_envios.
      if (is_shipping_id_column(normalize_field_name(it.key())) && !is_zero_like(it.value())) {
        shipping_id = &it.value();
        break;
      }
    }
    if (shipping_id) {
      const std::optional<db::Row> shipment = find_record_by_value_mysql(
          *conn, "tb_envios", {"id", "shipping_id", "shipment_id", "envio_id"},
          value_text(*shipping_id));
      customer = detect_customer_fields(shipment ? *shipment : Json::object());
      if (customer_found(customer)) return customer;
    }
  }

  std::vector<std::pair<std::string, std::string>> listed;
  for (const db::Row& row : conn->query(
           "SELECT TABLE_NAME, COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA=?",
           {settings().mysql_database})) {
    listed.emplace_back(value_text(get_or_null(row, "TABLE_NAME")),
                        value_text(get_or_null(row, "COLUMN_NAME")));
  }
  // Every other table or view with order-like columns is searched with the reference. A DbError
  // from any of them is not caught and ends the whole lookup.
  for (const auto& [table, columns] : group_columns(listed, &is_order_like_column)) {
    // tb_ventas was already read above.
    if (table == "tb_ventas") continue;
    const std::optional<db::Row> row = find_record_by_value_mysql(*conn, table, columns, reference);
    if (!row) continue;
    customer = detect_customer_fields(*row);
    if (customer_found(customer)) return customer;
  }
  return customer_ref();
}

bool readable_as_logistics_order_id(std::string_view reference) {
  // from_chars takes a minus but not a plus; the database takes either, once.
  std::string_view number = reference;
  // "+123" becomes "123" and reads as true. "-5" keeps its sign, which from_chars accepts. In
  // "+-5" the minus follows a plus, so the digit check fails.
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  const std::string_view digits =
      !number.empty() && number.front() == '-' && number.size() == reference.size()
          ? number.substr(1)
          : number;
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  long long value = 0;
  const char* end = number.data() + number.size();
  // Digits beyond the 64-bit range make from_chars report an error, so twenty digits give false.
  const auto [stop, error] = std::from_chars(number.data(), end, value);
  return error == std::errc() && stop == end;
}

Json fetch_order_customer_from_postgres(std::string_view reference) {
  db::Postgres conn(db::pg_lookup_options());
  // Never committed: the transaction ends with the connection.
  conn.execute("BEGIN");
  const std::string ref(reference);
  // "Order_id" is compared only when the database can read the reference as its number.
  // "Pedido_Id" is always compared as text.
  const db::Rows orders =
      readable_as_logistics_order_id(ref)
          ? conn.query(
                R"(SELECT * FROM dbo."Ordens" WHERE "Pedido_Id"::text = $1 OR "Order_id" = $2 LIMIT 1)",
                {ref, ref})
          : conn.query(R"(SELECT * FROM dbo."Ordens" WHERE "Pedido_Id"::text = $1 LIMIT 1)", {ref});
  // Without an order row there are no related values, so the related tables are not searched.
  if (orders.empty()) return customer_ref();
  const db::Row& order = orders.front();
  Json customer = detect_customer_fields(order);
  if (customer_found(customer)) return customer;

  // The reference comes first. Each non-empty value of an order or shipping column is then added
  // once, compared as text.
  std::vector<std::string> related_values = {ref};
  for (auto it = order.begin(); it != order.end(); ++it) {
    const Json& value = it.value();
    if (value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty())) {
      continue;
    }
    if (!is_related_column(normalize_field_name(it.key()))) continue;
    std::string text = value_text(value);
    if (std::find(related_values.begin(), related_values.end(), text) == related_values.end()) {
      related_values.push_back(std::move(text));
    }
  }

  using TableKey = std::pair<std::string, std::string>;
  std::vector<std::pair<TableKey, std::string>> listed;
  for (const db::Row& row : conn.query(
           "SELECT table_schema, table_name, column_name FROM information_schema.columns "
           "WHERE table_schema IN ('dbo', 'public')")) {
    listed.emplace_back(TableKey{value_text(get_or_null(row, "table_schema")),
                                 value_text(get_or_null(row, "table_name"))},
                        value_text(get_or_null(row, "column_name")));
  }
  for (const auto& [table, columns] : group_columns(listed, &is_related_column)) {
    // Ordens was already read above.
    if (table.first == "dbo" && table.second == "Ordens") continue;
    std::string sql = "SELECT * FROM " + conn.quote_identifier(table.first) + "." +
                      conn.quote_identifier(table.second) + " WHERE ";
    db::Params params;
    // Every column is paired with every value, and the placeholders are numbered in order. Two
    // columns and three values give $1 to $6.
    for (const std::string& column : columns) {
      const std::string quoted = conn.quote_identifier(column);
      for (const std::string& value : related_values) {
        if (!params.empty()) sql += " OR ";
        params.emplace_back(value);
        sql += "CAST(" + quoted + " AS text) = $" + std::to_string(params.size());
      }
    }
    sql += " LIMIT 1";
    db::Rows rows;
    try {
      rows = conn.query(sql, params);
    } catch (const db::DbError&) {
      // A related table we may not read (or whose view fails) says nothing
      // about the buyer; the aborted transaction must go before the next one.
      conn.execute("ROLLBACK");
      // A fresh BEGIN keeps the remaining statements inside a transaction.
      conn.execute("BEGIN");
      continue;
    }
    if (rows.empty()) continue;
    customer = detect_customer_fields(rows.front());
    if (customer_found(customer)) return customer;
  }
  return customer_ref();
}

std::vector<Json> search_customers_from_mysql(std::string_view query) {
  std::unique_ptr<db::Mysql> conn = db::open_mysql_lookup();
  std::vector<std::string> buyer_columns, order_columns;
  for (const db::Row& row : conn->query(
           "SELECT COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA=? AND "
           "TABLE_NAME='tb_ventas'",
           {settings().mysql_database})) {
    std::string column = first_text(row, "COLUMN_NAME");
    const std::string n = normalize_field_name(column);
    if (is_buyer_like_column(n)) buyer_columns.push_back(column);
    if (is_order_like_column(n)) order_columns.push_back(column);
  }
  std::vector<std::string> search_columns;
  // Buyer columns come before order columns. A column in both groups appears once.
  for (const auto* group : {&buyer_columns, &order_columns}) {
    for (const std::string& column : *group) {
      if (std::find(search_columns.begin(), search_columns.end(), column) == search_columns.end()) {
        search_columns.push_back(column);
      }
    }
  }
  if (search_columns.empty()) return {};

  std::string sql = "SELECT * FROM `tb_ventas` WHERE ";
  db::Params params;
  // `query` goes in unescaped: "ana" becomes "%ana%", matching anywhere in the cast text.
  const std::string pattern = "%" + std::string(query) + "%";
  for (size_t i = 0; i < search_columns.size(); ++i) {
    if (i) sql += " OR ";
    sql += "CAST(" + db::mysql_quote_identifier(search_columns[i]) + " AS CHAR) LIKE ?";
    params.emplace_back(pattern);
  }
  sql += " LIMIT 100";
  const db::Rows rows = conn->query(sql, params);
  // The connection is closed before the rows are processed in memory.
  conn.reset();

  std::vector<Json> hits;
  std::unordered_set<std::string> keys;
  for (const db::Row& row : rows) {
    const Json customer = detect_customer_fields(row);
    std::string order_id;
    for (const std::string& column : order_columns) {
      std::string text = trim(value_text(get_or_null(row, column)));
      // "-1" and "0" are treated like an empty order id, so the next order column is tried.
      if (!text.empty() && text != "-1" && text != "0") {
        order_id = std::move(text);
        break;
      }
    }
    // detect_customer_fields always returns a ref whose two fields are strings, so these get calls
    // do not throw.
    const std::string user = customer["user"].get<std::string>();
    std::string name = customer["nombre"].get<std::string>();
    if (name.empty()) name = user;
    // The key is the order id, else the normalised user, else the normalised name. Two rows of
    // order "123" give one hit; with no order id, "Ana_G" and "anag" collide.
    std::string key = !order_id.empty()          ? order_id
                      : !normalize_field_name(user).empty() ? normalize_field_name(user)
                                                            : normalize_field_name(name);
    // Rows without any key are dropped. For a repeated key only the first row is kept.
    if (key.empty() || !keys.insert(key).second) continue;
    Json hit = Json::object();
    hit["orden_compra"] = std::move(order_id);
    hit["nombre"] = std::move(name);
    hit["user"] = user;
    hits.push_back(std::move(hit));
  }
  return hits;
}

}  // namespace kv
