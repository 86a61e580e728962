#include "returns/list_json.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "returns/list_file.h"

namespace kv {

namespace {

// A field's text, kept in one buffer for the whole list.
struct Span {
  uint32_t at = 0;
  uint32_t size = 0;
};

struct Order {
  long long number = 0;
  Span nombre, user, destino, estado, orden_compra;
  uint32_t products = 0;
  uint32_t first = 0;  // where its products begin among the sorted ones
};

struct Product {
  uint32_t order = 0;  // index among the orders as first met
  Span codigo, nombre;
  long long cantidad = 1;
};

// Everything the answer needs of the records: their texts one after
// another, and small fixed records that point into them.
struct Gathered {
  std::string texts;
  std::vector<Order> orders;
  std::vector<Product> products;

  Span keep(std::string_view text) {
    if (texts.size() + text.size() > std::numeric_limits<uint32_t>::max()) {
      throw std::runtime_error("list too large to answer");
    }
    const Span span{static_cast<uint32_t>(texts.size()), static_cast<uint32_t>(text.size())};
    texts.append(text.data(), text.size());
    return span;
  }
  std::string_view text(Span span) const { return std::string_view(texts).substr(span.at, span.size); }
};

// A JSON string as the frame writes one (compact, UTF-8 kept): quotes,
// backslashes and control characters escaped, the short forms where JSON has
// them.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t plain = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text.data() + plain, text.size() - plain);
  out += '"';
}

// The escaped size of a text, for sizing the answer before writing it.
size_t json_string_size(std::string_view text) {
  size_t size = 2 + text.size();
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') size += 1;
    else if (c < 0x20) size += 5;
  }
  return size;
}

size_t number_size(long long n) { return std::to_string(n).size(); }

constexpr std::string_view kProductTail = R"(,"sku":"","codigo_proveedor":"","precio":"0","preciofinal":"0"})";
// An order's keys, its brackets and the comma before it; and a product's
// first keys and the comma before it.
constexpr size_t kOrderFixed = std::string_view(R"({"num":,"nombre":,"user":,"destino":,"estado":)").size() +
                               std::string_view(R"(,"obs":"","orden_compra":,"productos":[]},)").size();
constexpr size_t kProductFixed = std::string_view(R"({"codigo":,"nombre":,"cantidad":,)").size();

}  // namespace

void append_orders_json(std::string& out, std::string_view bytes, const std::function<void(size_t)>& before_text) {
  Gathered g;
  // The fields keep about the file's size; records and orders come a few
  // dozen bytes each.
  g.texts.reserve(bytes.size());
  std::unordered_map<long long, uint32_t> index;
  size_t last = std::numeric_limits<size_t>::max();
  for_each_list_record(bytes, [&](const ListRecord& r) {
    // Records of one order nearly always follow each other.
    if (last == std::numeric_limits<size_t>::max() || g.orders[last].number != r.number) {
      auto [it, is_new] = index.try_emplace(r.number, static_cast<uint32_t>(g.orders.size()));
      last = it->second;
      if (is_new) {
        Order& order = g.orders.emplace_back();
        order.number = r.number;
        order.nombre = g.keep(r.nombre);
        order.user = g.keep(r.user);
        order.destino = g.keep(r.destino);
        order.estado = g.keep(r.estado);
        order.orden_compra = g.keep(r.orden_compra);
      }
    }
    Product& product = g.products.emplace_back();
    product.order = static_cast<uint32_t>(last);
    product.codigo = g.keep(r.codigo);
    product.nombre = g.keep(r.producto);
    product.cantidad = r.cantidad;
    ++g.orders[last].products;
  });
  index = {};

  // Each order's products in file order, orders by ascending number.
  uint32_t at = 0;
  for (Order& order : g.orders) {
    order.first = at;
    at += order.products;
  }
  std::vector<uint32_t> placed(g.products.size());
  {
    std::vector<uint32_t> next(g.orders.size());
    for (size_t i = 0; i < g.orders.size(); ++i) next[i] = g.orders[i].first;
    for (uint32_t p = 0; p < g.products.size(); ++p) placed[next[g.products[p].order]++] = p;
  }
  std::vector<uint32_t> by_number(g.orders.size());
  for (uint32_t i = 0; i < by_number.size(); ++i) by_number[i] = i;
  std::sort(by_number.begin(), by_number.end(),
            [&](uint32_t a, uint32_t b) { return g.orders[a].number < g.orders[b].number; });

  // The exact size first, so the answer is built in one allocation.
  size_t size = 2;
  long long num = 0;
  for (const uint32_t o : by_number) {
    const Order& order = g.orders[o];
    size += kOrderFixed + number_size(++num) + json_string_size(g.text(order.nombre)) +
            json_string_size(g.text(order.user)) + json_string_size(g.text(order.destino)) +
            json_string_size(g.text(order.estado)) + json_string_size(g.text(order.orden_compra));
    for (uint32_t k = 0; k < order.products; ++k) {
      const Product& p = g.products[placed[order.first + k]];
      size += kProductFixed + kProductTail.size() + json_string_size(g.text(p.codigo)) +
              json_string_size(g.text(p.nombre)) + number_size(p.cantidad);
    }
  }

  if (before_text) {
    before_text(size + g.texts.capacity() + g.orders.capacity() * sizeof(Order) +
                g.products.capacity() * sizeof(Product) + (placed.capacity() + by_number.capacity()) * sizeof(uint32_t));
  }
  // Room for a caller's closing keys (a name and a version) without a
  // second copy.
  out.reserve(out.size() + size + 256);
  out += '[';
  num = 0;
  for (const uint32_t o : by_number) {
    const Order& order = g.orders[o];
    if (num > 0) out += ',';
    out += R"({"num":)";
    out += std::to_string(++num);
    out += R"(,"nombre":)";
    append_json_string(out, g.text(order.nombre));
    out += R"(,"user":)";
    append_json_string(out, g.text(order.user));
    out += R"(,"destino":)";
    append_json_string(out, g.text(order.destino));
    out += R"(,"estado":)";
    append_json_string(out, g.text(order.estado));
    out += R"(,"obs":"","orden_compra":)";
    append_json_string(out, g.text(order.orden_compra));
    out += R"(,"productos":[)";
    for (uint32_t k = 0; k < order.products; ++k) {
      const Product& p = g.products[placed[order.first + k]];
      if (k > 0) out += ',';
      out += R"({"codigo":)";
      append_json_string(out, g.text(p.codigo));
      out += R"(,"nombre":)";
      append_json_string(out, g.text(p.nombre));
      out += R"(,"cantidad":)";
      out += std::to_string(p.cantidad);
      out += kProductTail;
    }
    out += "]}";
  }
  out += ']';
}

size_t orders_json_cost(size_t file_bytes) {
  // Measured on a day's list of the desk (5,000 orders of one or two
  // products, 680 KiB): the answer is 2.5 times the file and what is gathered
  // on the way 2.1 times. Lists of shorter fields take more, and are told
  // exactly before the text is built; a floor for a small list's fixed costs.
  return 64 * 1024 + file_bytes * 5;
}

}  // namespace kv
