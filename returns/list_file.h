// The returns list file: one row per returned product, the order's fields
// repeated on every row of its products. Written with a byte-order mark, nine
// columns, minimal quoting and CR LF after every record; read back forgiving
// of the older eight-column form, of LF line ends and of a missing mark.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/time.h"

namespace kv {

// The header texts of the nine-column form, in file order.
inline constexpr std::string_view kListHeader[9] = {
    "N\u00B0 Interno", "Orden de Compra", "Nombre Cliente", "User",           "Destino",
    "Estado",          "Cantidad",        "C\u00F3digo/SKU", "Nombre Producto"};

// One field of an order or a product as the browser sent it (any JSON value)
// or as a list file held it (a text or a whole number). Only what the
// readers of orders ask of a value is kept: its kind, whether it counts as
// empty, its number and its text.
struct ListValue {
  enum class Kind : unsigned char { null, boolean, integer, unsigned_integer, real, text, structured };
  Kind kind = Kind::null;
  // is_empty_value of the JSON value: null, false, 0, "", [] and {}.
  bool empty = true;
  bool flag = false;            // boolean
  long long whole = 0;          // integer; unsigned_integer held at the top of the range
  unsigned long long uwhole = 0;  // unsigned_integer
  double real = 0;              // real
  std::string text;             // text; structured: the value as compact JSON

  static ListValue of_text(std::string_view text);
  static ListValue of_integer(long long value);
  static ListValue of_json(const Json& value);

  bool is_null() const { return kind == Kind::null; }
  bool is_text(std::string_view value) const { return kind == Kind::text && text == value; }
  bool operator==(const ListValue&) const = default;
};

// value_text of the JSON value.
std::string value_text(const ListValue& value);
// Appends value_text(value) to `out` quoted as a CSV field.
void append_csv_value(std::string& out, const ListValue& value);
// The value as JSON again (a structured one parsed back).
Json to_json(const ListValue& value);

// OrderItem: the product keys that the list file, the summary and the
// daily text read.
struct ListProduct {
  ListValue codigo, nombre, cantidad, sku, codigo_proveedor, rubro, electro_mueble;
  bool operator==(const ListProduct&) const = default;
};

// ReturnOrder: the order keys that the list file, the summary and the daily
// text read.
struct ReturnOrder {
  ListValue num, orden_compra, nombre, user, destino, estado, obs;
  std::vector<ListProduct> productos;
  bool operator==(const ReturnOrder&) const = default;
};

// The orders of a JSON array of ReturnOrder, checked by check_orders (throws
// std::runtime_error as it does).
std::vector<ReturnOrder> orders_from_json(const Json& orders);

// The bytes of the list file of `orders`, as orders_csv_bytes writes them.
std::string list_csv_bytes(const std::vector<ReturnOrder>& orders);

// Replaces `path` with list_csv_bytes(orders) atomically.
void write_list_csv(const std::vector<ReturnOrder>& orders, const std::filesystem::path& path);

// The orders of the bytes of a list file, by the rules of parse_orders_csv.
// Throws std::runtime_error when the bytes are not UTF-8.
std::vector<ReturnOrder> read_list(std::string_view bytes);

// The JSON of orders read from a list file, with the keys and their order
// as parse_orders_csv gives them.
Json orders_json(const std::vector<ReturnOrder>& orders);

// Throws std::runtime_error unless `orders` is an array of objects whose
// `productos` is absent, null or an array of objects. Callers check before
// writing anything, so a bad order never leaves half a list behind.
void check_orders(const Json& orders);

// The name of a list begun at `now`: devoluciones-<dd>-<mm>-<yy>-<HH>-<MM>.csv
// in local time.
std::string csv_filename(TimePoint now);

// True for names the save accepts as an existing list: "devoluciones-"
// first and ".csv" last, letter case as written.
bool is_list_name(std::string_view name);

// The bytes of the list file of `orders` (an array of ReturnOrder, checked by
// check_orders): the mark, the header, then one record per product in order.
// Orders without products write nothing; `obs` and every product key but
// `cantidad`, `codigo` and `nombre` are not stored.
std::string orders_csv_bytes(const Json& orders);

// Replaces `path` with orders_csv_bytes(orders) atomically. Throws on a bad
// order (before touching the file) and on file-system failures.
void write_orders_csv(const Json& orders, const std::filesystem::path& path);

// One product record of a list file as parse_orders_csv takes it: the
// record's "N° Interno" and its fields by meaning (`orden_compra` empty in a
// record of the older form), `cantidad` read as a whole number (1 when the
// field is not one). The views point into the record being visited.
struct ListRecord {
  long long number = 0;
  std::string_view orden_compra, nombre, user, destino, estado, codigo, producto;
  long long cantidad = 1;
};

// Calls `visit` for every product record of the bytes of a list file, in
// file order, by the rules of parse_orders_csv: the header, records with
// fewer than eight fields and records whose first field is not a whole
// number are left out. Readers that need only a few fields of each record
// use this instead of building every order. Throws std::runtime_error when
// the bytes are not UTF-8 (before any call).
void for_each_list_record(std::string_view bytes, const std::function<void(const ListRecord&)>& visit);

// The orders held by the bytes of a list file, grouped by "N° Interno"
// wherever their records stand, sorted by it and renumbered from 1. Each
// order has `num`, `nombre`, `user`, `destino`, `estado`, `obs` (empty),
// `orden_compra` and `productos`; each product `codigo`, `nombre`,
// `cantidad` (a whole number; 1 when the field is not one), `sku` and
// `codigo_proveedor` (empty), `precio` and `preciofinal` ("0"). Records with
// fewer than eight fields or a first field that is not a whole number are
// skipped. Throws std::runtime_error when the bytes are not UTF-8.
Json parse_orders_csv(std::string_view bytes);

// What the orders of a list cost as JSON values (parse_orders_csv), a byte
// of its file: about 25 for the desk's lists, measured; room for shorter
// fields. Readers take this much of the memory budget before they build.
constexpr size_t kOrdersPerFileByte = 32;

}  // namespace kv
