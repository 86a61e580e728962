#include "returns/list_file.h"

#include <map>
#include <stdexcept>

#include "common/csv.h"
#include "common/files.h"
#include "common/text.h"

namespace kv {

namespace {

const Json& products_of(const Json& order) { return get_or_null(order, "productos"); }

CsvRecord header_record() {
  CsvRecord header;
  for (std::string_view text : kListHeader) header.emplace_back(text);
  return header;
}

// Field positions of the two forms, in the order of the nine-column header.
struct Layout {
  int num, orden_compra, nombre, user, destino, estado, cantidad, codigo, producto;
};
constexpr Layout kNineColumns{0, 1, 2, 3, 4, 5, 6, 7, 8};
constexpr Layout kEightColumns{0, -1, 1, 2, 3, 4, 5, 6, 7};

}  // namespace

void check_orders(const Json& orders) {
  if (!orders.is_array()) throw std::runtime_error("orders is not a list");
  for (const Json& order : orders) {
    if (!order.is_object()) throw std::runtime_error("an order is not an object");
    const Json& products = products_of(order);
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
  return starts_with(name, "devoluciones-") && ends_with(name, ".csv");
}

std::string orders_csv_bytes(const Json& orders) {
  check_orders(orders);
  std::string out(kUtf8Bom);
  out += csv_record(header_record());
  for (const Json& order : orders) {
    const Json& products = products_of(order);
    if (!products.is_array()) continue;
    for (const Json& product : products) {
      out += csv_record({
          value_text(get_or_null(order, "num")),
          value_text(get_or_null(order, "orden_compra")),
          value_text(get_or_null(order, "nombre")),
          value_text(get_or_null(order, "user")),
          value_text(get_or_null(order, "destino")),
          value_text(get_or_null(order, "estado")),
          value_text(get_or_null(product, "cantidad")),
          value_text(get_or_null(product, "codigo")),
          value_text(get_or_null(product, "nombre")),
      });
    }
  }
  return out;
}

void write_orders_csv(const Json& orders, const std::filesystem::path& path) {
  write_file_atomic(path, orders_csv_bytes(orders));
}

void for_each_list_record(std::string_view bytes, const std::function<void(const ListRecord&)>& visit) {
  if (!is_valid_utf8(bytes)) throw std::runtime_error("the list file is not UTF-8");
  const std::vector<CsvRecord> records = csv_parse(strip_bom(bytes));

  bool nine_columns = false;
  if (!records.empty()) {
    for (const std::string& field : records.front()) {
      if (field == "Orden de Compra") nine_columns = true;
    }
  }

  for (size_t r = 1; r < records.size(); ++r) {
    const CsvRecord& record = records[r];
    if (record.size() < 8) continue;
    const Layout& at = (nine_columns && record.size() >= 9) ? kNineColumns : kEightColumns;
    const std::optional<long long> number = parse_int(record[at.num]);
    if (!number) continue;
    ListRecord out;
    out.number = *number;
    if (at.orden_compra >= 0) out.orden_compra = record[at.orden_compra];
    out.nombre = record[at.nombre];
    out.user = record[at.user];
    out.destino = record[at.destino];
    out.estado = record[at.estado];
    out.codigo = record[at.codigo];
    out.producto = record[at.producto];
    out.cantidad = parse_int(record[at.cantidad]).value_or(1);
    visit(out);
  }
}

Json parse_orders_csv(std::string_view bytes) {
  // Keyed by the file's own number, so the map's order is the final order.
  std::map<long long, Json> by_number;
  for_each_list_record(bytes, [&by_number](const ListRecord& record) {
    auto [it, is_new] = by_number.try_emplace(record.number);
    Json& order = it->second;
    if (is_new) {
      order = Json::object();
      // Room for every key up front: growing an ordered object copies its
      // members, and lists are read by the thousand.
      order.get_ref<Json::object_t&>().reserve(8);
      order["num"] = record.number;
      order["nombre"] = record.nombre;
      order["user"] = record.user;
      order["destino"] = record.destino;
      order["estado"] = record.estado;
      order["obs"] = "";
      order["orden_compra"] = record.orden_compra;
      order["productos"] = Json::array();
    }
    Json product = Json::object();
    product.get_ref<Json::object_t&>().reserve(7);
    product["codigo"] = record.codigo;
    product["nombre"] = record.producto;
    product["cantidad"] = record.cantidad;
    product["sku"] = "";
    product["codigo_proveedor"] = "";
    product["precio"] = "0";
    product["preciofinal"] = "0";
    order["productos"].push_back(std::move(product));
  });

  Json orders = Json::array();
  long long num = 0;
  for (auto& [number, order] : by_number) {
    order["num"] = ++num;
    orders.push_back(std::move(order));
  }
  return orders;
}

}  // namespace kv
