/*
 * Converts returned orders between the browser's JSON, the typed ListValue form and the CSV list
 * file. Writing starts either from JSON through orders_csv_bytes or from ReturnOrder through
 * list_csv_bytes. Both emit the byte-order mark, the header line and one record per product, with
 * the order's six fields repeated on each record, and hand the bytes to write_file_atomic. Reading
 * runs visit_list_records, which picks the nine- or eight-column Layout from the header and skips
 * unusable records; read_list groups the remaining records into orders, and orders_json turns them
 * into the JSON that parse_orders_csv returns. check_orders must pass before JSON is turned into
 * orders or bytes, because the later loops assume arrays of objects.
 */
#include "returns/list_file.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include "common/csv.h"
#include "common/files.h"
#include "common/text.h"

namespace kv {

namespace {

// get_or_null gives null for an absent key, so callers treat absent and null productos alike.
const Json& products_of(const Json& order) { return get_or_null(order, "productos"); }

// The header record as the writer puts it after the mark.
const std::string kListHeaderLine = [] {
  // Built once at start-up from the nine header texts, so every written file shares one header
  // line and kListHeaderBytes can size the buffers.
  CsvRecord header;
  for (std::string_view text : kListHeader) header.emplace_back(text);
  return csv_record(header);
}();
const size_t kListHeaderBytes = kUtf8Bom.size() + kListHeaderLine.size();

// Field positions of the two forms, in the order of the nine-column header.
struct Layout {
  // -1 marks a column the form lacks; every other member is an index into a record of at least
  // eight fields.
  int num, orden_compra, nombre, user, destino, estado, cantidad, codigo, producto;
};
constexpr Layout kNineColumns{0, 1, 2, 3, 4, 5, 6, 7, 8};
// The older form has no Orden de Compra, so each later field sits one place earlier: the
// eight-field record 7,Ana,u,D,E,2,C1,Silla gives cantidad 2 at index 5 and producto Silla at
// index 7.
constexpr Layout kEightColumns{0, -1, 1, 2, 3, 4, 5, 6, 7};

}  // namespace

void check_orders(const Json& orders) {
  if (!orders.is_array()) throw std::runtime_error("orders is not a list");
  for (const Json& order : orders) {
    if (!order.is_object()) throw std::runtime_error("an order is not an object");
    const Json& products = products_of(order);
    // Absent and null productos are allowed here; such an order writes no record.
    if (products.is_null()) continue;
    if (!products.is_array()) throw std::runtime_error("productos is not a list");
    for (const Json& product : products) {
      if (!product.is_object()) throw std::runtime_error("a product is not an object");
    }
  }
}

std::string csv_filename(TimePoint now) {
  return format_local(now, "devoluciones-%d-%m-%y-%H-%M.csv");
}

bool is_list_name(std::string_view name) {
  // Letter case counts: DEVOLUCIONES-1.csv and devoluciones-1.CSV are both refused.
  return starts_with(name, "devoluciones-") && ends_with(name, ".csv");
}

namespace {

// A whole number as parse_int reads it, without its allocations for the
// plain digits that nearly every field holds.
std::optional<long long> read_whole(std::string_view text) {
  // Eighteen digits at most keep the loop within long long: 999999999999999999 is below its top of
  // about 9.22e18. Empty, longer, signed or non-digit text such as -3 is left to parse_int.
  if (!text.empty() && text.size() <= 18) {
    long long value = 0;
    bool digits = true;
    for (char c : text) {
      if (c < '0' || c > '9') {
        digits = false;
        break;
      }
      value = value * 10 + (c - '0');
    }
    if (digits) return value;
  }
  return parse_int(text);
}

void append_integer(std::string& out, long long value) {
  char buffer[24];
  // 24 bytes hold the longest long long, -9223372036854775808, which is 20 characters.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// value_text of a JSON value, quoted as a CSV field; texts without a copy.
void append_json_field(std::string& out, const Json& value) {
  // Null writes an empty field, strings are quoted from the JSON's own storage, whole numbers skip
  // the string that value_text would build, and every other kind goes through value_text.
  switch (value.type()) {
    case Json::value_t::null:
      return;
    case Json::value_t::string:
      append_csv_field(out, value.get_ref<const std::string&>());
      return;
    case Json::value_t::number_integer:
      append_integer(out, value.get<long long>());
      return;
    default:
      append_csv_field(out, value_text(value));
  }
}

// Room for a list: the bytes of one product record times the records, with
// the first order's record as the measure.
constexpr size_t kRecordGuess = 160;

}  // namespace

ListValue ListValue::of_text(std::string_view text) {
  ListValue v;
  v.kind = Kind::text;
  v.empty = text.empty();
  v.text = text;
  return v;
}

ListValue ListValue::of_integer(long long value) {
  ListValue v;
  v.kind = Kind::integer;
  // Zero counts as empty, as a JSON 0 does under is_empty_value.
  v.empty = value == 0;
  v.whole = value;
  return v;
}

ListValue ListValue::of_json(const Json& value) {
  ListValue v;
  // Emptiness comes from is_empty_value first; null and discarded are then forced empty and keep
  // the default null kind, so both read back as JSON null.
  v.empty = is_empty_value(value);
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      v.empty = true;
      break;
    case Json::value_t::boolean:
      v.kind = Kind::boolean;
      v.flag = value.get<bool>();
      break;
    case Json::value_t::number_unsigned: {
      v.kind = Kind::unsigned_integer;
      v.uwhole = value.get<unsigned long long>();
      constexpr auto kMax = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
      // whole is clamped: 18446744073709551615 keeps its exact value in uwhole, but whole becomes
      // 9223372036854775807, so readers of whole never see a wrapped negative.
      v.whole = static_cast<long long>(v.uwhole > kMax ? kMax : v.uwhole);
      break;
    }
    case Json::value_t::number_integer:
      v.kind = Kind::integer;
      v.whole = value.get<long long>();
      break;
    case Json::value_t::number_float:
      v.kind = Kind::real;
      v.real = value.get<double>();
      break;
    case Json::value_t::string:
      v.kind = Kind::text;
      v.text = value.get_ref<const std::string&>();
      break;
    default:
      v.kind = Kind::structured;
      // Arrays and objects are kept as compact JSON text; to_json parses it back, and
      // append_csv_value writes it as the field.
      v.text = value.dump();
      break;
  }
  return v;
}

std::string value_text(const ListValue& value) {
  switch (value.kind) {
    case ListValue::Kind::null:
      return {};
    case ListValue::Kind::boolean:
      // Booleans print capitalised, as True and False.
      return value.flag ? "True" : "False";
    case ListValue::Kind::integer:
      return std::to_string(value.whole);
    case ListValue::Kind::unsigned_integer:
      return std::to_string(value.uwhole);
    case ListValue::Kind::real:
      return format_float(value.real);
    default:
      return value.text;
  }
}

void append_csv_value(std::string& out, const ListValue& value) {
  switch (value.kind) {
    case ListValue::Kind::null:
      return;
    case ListValue::Kind::integer:
      // Integers go through to_chars without a temporary string; text and structured values are
      // quoted straight from text.
      append_integer(out, value.whole);
      return;
    case ListValue::Kind::text:
    case ListValue::Kind::structured:
      append_csv_field(out, value.text);
      return;
    default:
      append_csv_field(out, value_text(value));
  }
}

Json to_json(const ListValue& value) {
  switch (value.kind) {
    case ListValue::Kind::null:
      return nullptr;
    case ListValue::Kind::boolean:
      return value.flag;
    case ListValue::Kind::integer:
      return value.whole;
    case ListValue::Kind::unsigned_integer:
      return value.uwhole;
    case ListValue::Kind::real:
      return value.real;
    case ListValue::Kind::text:
      return value.text;
    default:
      // Only structured values reach here, and their text came from dump, so it parses back to an
      // equal value.
      return Json::parse(value.text);
  }
}

std::vector<ReturnOrder> orders_from_json(const Json& orders) {
  // Checked first, so the loops below can assume an array of objects whose productos are null or
  // arrays of objects.
  check_orders(orders);
  std::vector<ReturnOrder> out;
  out.reserve(orders.size());
  for (const Json& order : orders) {
    ReturnOrder& o = out.emplace_back();
    o.num = ListValue::of_json(get_or_null(order, "num"));
    o.orden_compra = ListValue::of_json(get_or_null(order, "orden_compra"));
    o.nombre = ListValue::of_json(get_or_null(order, "nombre"));
    o.user = ListValue::of_json(get_or_null(order, "user"));
    o.destino = ListValue::of_json(get_or_null(order, "destino"));
    o.estado = ListValue::of_json(get_or_null(order, "estado"));
    o.obs = ListValue::of_json(get_or_null(order, "obs"));
    const Json& products = products_of(order);
    // productos is null or absent here, and the order keeps an empty product list.
    if (!products.is_array()) continue;
    o.productos.reserve(products.size());
    for (const Json& product : products) {
      ListProduct& p = o.productos.emplace_back();
      p.codigo = ListValue::of_json(get_or_null(product, "codigo"));
      p.nombre = ListValue::of_json(get_or_null(product, "nombre"));
      p.cantidad = ListValue::of_json(get_or_null(product, "cantidad"));
      p.sku = ListValue::of_json(get_or_null(product, "sku"));
      p.codigo_proveedor = ListValue::of_json(get_or_null(product, "codigo_proveedor"));
      p.rubro = ListValue::of_json(get_or_null(product, "rubro"));
      p.electro_mueble = ListValue::of_json(get_or_null(product, "electro_mueble"));
    }
  }
  return out;
}

std::string list_csv_bytes(const std::vector<ReturnOrder>& orders) {
  size_t records = 0;
  // Orders with 2, 0 and 5 products give 7 records, so the buffer starts at kListHeaderBytes + 7 ×
  // 160 bytes; it still grows when fields run longer.
  for (const ReturnOrder& order : orders) records += order.productos.size();
  std::string out;
  out.reserve(kListHeaderBytes + records * kRecordGuess);
  out += kUtf8Bom;
  out += kListHeaderLine;
  // The order's six fields are quoted once and repeated on each of its
  // product records.
  std::string head;
  for (const ReturnOrder& order : orders) {
    // An order without products writes nothing at all, so reading the file back does not return
    // it.
    if (order.productos.empty()) continue;
    head.clear();
    for (const ListValue* field : {&order.num, &order.orden_compra, &order.nombre, &order.user,
                                   &order.destino, &order.estado}) {
      append_csv_value(head, *field);
      head += ',';
    }
    for (const ListProduct& product : order.productos) {
      out += head;
      append_csv_value(out, product.cantidad);
      out += ',';
      append_csv_value(out, product.codigo);
      out += ',';
      append_csv_value(out, product.nombre);
      out += "\r\n";
    }
  }
  return out;
}

void write_list_csv(const std::vector<ReturnOrder>& orders, const std::filesystem::path& path) {
  write_file_atomic(path, list_csv_bytes(orders));
}

std::string orders_csv_bytes(const Json& orders) {
  // Runs before anything is built, so write_orders_csv throws before touching the file.
  check_orders(orders);
  size_t records = 0;
  for (const Json& order : orders) {
    const Json& products = products_of(order);
    if (products.is_array()) records += products.size();
  }
  std::string out;
  out.reserve(kListHeaderBytes + records * kRecordGuess);
  out += kUtf8Bom;
  out += kListHeaderLine;
  std::string head;
  for (const Json& order : orders) {
    const Json& products = products_of(order);
    // Absent or null productos and empty arrays write no record.
    if (!products.is_array() || products.empty()) continue;
    head.clear();
    for (const char* key : {"num", "orden_compra", "nombre", "user", "destino", "estado"}) {
      append_json_field(head, get_or_null(order, key));
      head += ',';
    }
    for (const Json& product : products) {
      out += head;
      append_json_field(out, get_or_null(product, "cantidad"));
      out += ',';
      append_json_field(out, get_or_null(product, "codigo"));
      out += ',';
      append_json_field(out, get_or_null(product, "nombre"));
      out += "\r\n";
    }
  }
  return out;
}

void write_orders_csv(const Json& orders, const std::filesystem::path& path) {
  write_file_atomic(path, orders_csv_bytes(orders));
}

namespace {

// Calls `visit(number, record, layout)` for every product record of a list
// file, by the rules of parse_orders_csv.
template <typename Visit>
void visit_list_records(std::string_view bytes, Visit&& visit) {
  // The whole input is checked before the first record, so visit is never called on bytes that
  // fail.
  if (!is_valid_utf8(bytes)) throw std::runtime_error("the list file is not UTF-8");
  CsvReader reader(strip_bom(bytes));
  std::vector<std::string_view> record;
  // An empty input yields no records, and the first record is always taken as the header.
  if (!reader.next(record)) return;
  bool nine_columns = false;
  for (std::string_view field : record) {
    // Any header field equal to Orden de Compra marks the nine-column form.
    if (field == "Orden de Compra") nine_columns = true;
  }
  while (reader.next(record)) {
    // With fewer than eight fields, either layout would index past the end of the record.
    if (record.size() < 8) continue;
    // Even in a nine-column file, an eight-field record is read with the eight-column layout, so
    // index 8 is used only when it exists.
    const Layout& at = (nine_columns && record.size() >= 9) ? kNineColumns : kEightColumns;
    const std::optional<long long> number = read_whole(record[at.num]);
    // A first field that is not a whole number, as on a blank line or a repeated header, drops the
    // record.
    if (!number) continue;
    visit(*number, record, at);
  }
}

ListRecord list_record(long long number, const std::vector<std::string_view>& record, const Layout& at) {
  ListRecord out;
  out.number = number;
  if (at.orden_compra >= 0) out.orden_compra = record[at.orden_compra];
  out.nombre = record[at.nombre];
  out.user = record[at.user];
  out.destino = record[at.destino];
  out.estado = record[at.estado];
  out.codigo = record[at.codigo];
  out.producto = record[at.producto];
  // A cantidad that is not a whole number, such as 2.5 or an empty field, counts as 1.
  out.cantidad = read_whole(record[at.cantidad]).value_or(1);
  return out;
}

}  // namespace

void for_each_list_record(std::string_view bytes, const std::function<void(const ListRecord&)>& visit) {
  // The ListRecord's views point into the reader's record and stay valid only during the call to
  // visit.
  visit_list_records(bytes, [&](long long number, const std::vector<std::string_view>& record,
                                const Layout& at) { visit(list_record(number, record, at)); });
}

namespace {

// Sets a field read from a file in place: no temporary value per field.
void set_text(ListValue& value, std::string_view text) {
  value.kind = ListValue::Kind::text;
  value.empty = text.empty();
  // assign reuses the string's existing buffer instead of building a new ListValue.
  value.text.assign(text.data(), text.size());
}

void set_integer(ListValue& value, long long number) {
  value.kind = ListValue::Kind::integer;
  value.empty = number == 0;
  value.whole = number;
}

}  // namespace

std::vector<ReturnOrder> read_list(std::string_view bytes) {
  // Orders in the order their numbers first appear, found again by number;
  // records of one order nearly always follow each other.
  std::vector<ReturnOrder> found;
  std::vector<long long> numbers;
  std::unordered_map<long long, size_t> index;
  // The maximum means no order has been seen yet; otherwise last is the index in found of the
  // previous record's order.
  size_t last = std::numeric_limits<size_t>::max();
  visit_list_records(bytes, [&](long long number, const std::vector<std::string_view>& record,
                                const Layout& at) {
    // Consecutive records of one order skip the hash lookup. A number seen earlier, but not just
    // before, is found again through index, so its records join the first order with that number.
    if (last == std::numeric_limits<size_t>::max() || numbers[last] != number) {
      auto [it, is_new] = index.try_emplace(number, found.size());
      last = it->second;
      if (is_new) {
        numbers.push_back(number);
        ReturnOrder& order = found.emplace_back();
        set_text(order.nombre, record[at.nombre]);
        set_text(order.user, record[at.user]);
        set_text(order.destino, record[at.destino]);
        set_text(order.estado, record[at.estado]);
        // obs, sku and codigo_proveedor are set as empty text, while rubro and electro_mueble keep
        // the null kind.
        set_text(order.obs, {});
        set_text(order.orden_compra, at.orden_compra >= 0 ? record[at.orden_compra] : std::string_view());
        // Most orders hold a few products: room for them at once.
        order.productos.reserve(4);
      }
    }
    ListProduct& product = found[last].productos.emplace_back();
    set_text(product.codigo, record[at.codigo]);
    set_text(product.nombre, record[at.producto]);
    set_integer(product.cantidad, read_whole(record[at.cantidad]).value_or(1));
    set_text(product.sku, {});
    set_text(product.codigo_proveedor, {});
  });
  // The file's numbers in ascending order give the orders' order.
  std::vector<size_t> order_of(found.size());
  for (size_t i = 0; i < order_of.size(); ++i) order_of[i] = i;
  // Each number has one entry in found, so the sort has no ties and the result does not depend on
  // sort stability.
  std::sort(order_of.begin(), order_of.end(),
            [&](size_t a, size_t b) { return numbers[a] < numbers[b]; });
  std::vector<ReturnOrder> orders;
  orders.reserve(found.size());
  long long num = 0;
  for (size_t i : order_of) {
    orders.push_back(std::move(found[i]));
    // Numbers are replaced by their rank: file numbers 40, 7 and 12 become 3, 1 and 2.
    set_integer(orders.back().num, ++num);
  }
  return orders;
}

Json orders_json(const std::vector<ReturnOrder>& orders) {
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(orders.size());
  for (const ReturnOrder& order : orders) {
    Json o = Json::object();
    o.get_ref<Json::object_t&>().reserve(8);
    // Keys are inserted in the order parse_orders_csv gives them; rubro and electro_mueble are not
    // written.
    o["num"] = to_json(order.num);
    o["nombre"] = to_json(order.nombre);
    o["user"] = to_json(order.user);
    o["destino"] = to_json(order.destino);
    o["estado"] = to_json(order.estado);
    o["obs"] = to_json(order.obs);
    o["orden_compra"] = to_json(order.orden_compra);
    Json products = Json::array();
    products.get_ref<Json::array_t&>().reserve(order.productos.size());
    for (const ListProduct& product : order.productos) {
      Json p = Json::object();
      p.get_ref<Json::object_t&>().reserve(7);
      p["codigo"] = to_json(product.codigo);
      p["nombre"] = to_json(product.nombre);
      p["cantidad"] = to_json(product.cantidad);
      p["sku"] = to_json(product.sku);
      p["codigo_proveedor"] = to_json(product.codigo_proveedor);
      // precio and preciofinal are the text 0, not a number.
      p["precio"] = "0";
      p["preciofinal"] = "0";
      products.push_back(std::move(p));
    }
    o["productos"] = std::move(products);
    out.push_back(std::move(o));
  }
  return out;
}

Json parse_orders_csv(std::string_view bytes) { return orders_json(read_list(bytes)); }

}  // namespace kv
