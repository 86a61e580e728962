#include "returns/list_body.h"

#include <limits>
#include <stdexcept>
#include <string>

#include "common/json.h"
#include "web/frame.h"
#include "web/limits.h"

namespace kv {

namespace {

// What an open array or object of the body is to the reader.
enum class Role {
  root_array,     // the body itself is an array: only its emptiness counts
  body,           // the body object
  orders,         // the body's `orders` array
  orders_object,  // `orders` given as an object: not empty makes it bad
  order,          // one order
  products,       // an order's `productos` array
  product,        // one product
  capture,        // a field's value that is an array or object, kept as JSON
  skip,           // anything nobody reads
};

struct Frame {
  Role role;
  size_t keys = 0;
  bool any = false;           // an array that received an element
  Json* node = nullptr;       // capture: the array or object being built
};

class BodyReader {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  ListBody result;
  bool root_seen = false;
  bool root_object = false;
  bool root_empty = true;

  bool null() { return scalar(ListValue{}); }
  bool boolean(bool value) {
    ListValue v;
    v.kind = ListValue::Kind::boolean;
    v.flag = value;
    v.empty = !value;
    return scalar(std::move(v));
  }
  bool number_integer(number_integer_t value) { return scalar(ListValue::of_integer(value)); }
  bool number_unsigned(number_unsigned_t value) {
    ListValue v;
    v.kind = ListValue::Kind::unsigned_integer;
    v.uwhole = value;
    constexpr auto kMax = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
    v.whole = static_cast<long long>(value > kMax ? kMax : value);
    v.empty = value == 0;
    return scalar(std::move(v));
  }
  bool number_float(number_float_t value, const string_t&) {
    ListValue v;
    v.kind = ListValue::Kind::real;
    v.real = value;
    v.empty = value == 0.0;
    return scalar(std::move(v));
  }
  bool string(string_t& value) { return scalar(ListValue::of_text(value)); }
  bool binary(binary_t&) { return false; }  // not produced by the JSON reader

  bool start_object(std::size_t) { return open(false); }
  bool start_array(std::size_t) { return open(true); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& name) {
    Frame& top = frames_.back();
    if (++top.keys > kMaxBodyKeys) return false;
    key_ = name;
    switch (top.role) {
      case Role::orders_object:
        result.state = ListBody::Orders::bad;
        break;
      case Role::body:
        if (key_ == "orders") {
          // A repeated key replaces the earlier value, as in the JSON object.
          result.orders.clear();
          result.state = ListBody::Orders::none;
        }
        break;
      case Role::order:
        if (key_ == "productos") {
          result.orders.back().productos.clear();
          products_bad_ = false;
        }
        break;
      case Role::capture:
        capture_key_ = name;
        break;
      default:
        break;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  std::vector<Frame> frames_;
  std::string key_;
  std::string capture_key_;
  // The value being captured, and where it goes when it is complete.
  Json captured_;
  ListValue* capture_target_ = nullptr;
  bool products_bad_ = false;

  // The field of the current order or product that `key_` names, if read.
  ListValue* order_field() {
    ReturnOrder& o = result.orders.back();
    if (key_ == "num") return &o.num;
    if (key_ == "orden_compra") return &o.orden_compra;
    if (key_ == "nombre") return &o.nombre;
    if (key_ == "user") return &o.user;
    if (key_ == "destino") return &o.destino;
    if (key_ == "estado") return &o.estado;
    if (key_ == "obs") return &o.obs;
    return nullptr;
  }
  ListValue* product_field() {
    ListProduct& p = result.orders.back().productos.back();
    if (key_ == "codigo") return &p.codigo;
    if (key_ == "nombre") return &p.nombre;
    if (key_ == "cantidad") return &p.cantidad;
    if (key_ == "sku") return &p.sku;
    if (key_ == "codigo_proveedor") return &p.codigo_proveedor;
    if (key_ == "rubro") return &p.rubro;
    if (key_ == "electro_mueble") return &p.electro_mueble;
    return nullptr;
  }
  ListValue* body_field() {
    if (key_ == "filename") return &result.filename;
    if (key_ == "close") return &result.close;
    if (key_ == "version") return &result.version;
    if (key_ == "elegida") return &result.chosen;
    return nullptr;
  }

  void mark_orders_bad() { result.state = ListBody::Orders::bad; }

  // An element arrives in the array on top.
  void element_of_orders() {
    if (result.state == ListBody::Orders::none) result.state = ListBody::Orders::given;
  }

  // Places a JSON value (scalar or complete capture) inside the capture. A
  // key is appended without a search: the object folds its repeated keys
  // once, when it closes, so a captured object costs time linear in its size.
  Json* add_to_capture(Json value) {
    Json& node = *frames_.back().node;
    if (node.is_array()) {
      node.push_back(std::move(value));
      return &node.back();
    }
    Json& slot = append_key(node, capture_key_);
    slot = std::move(value);
    return &slot;
  }

  bool scalar(ListValue value) {
    if (frames_.empty()) {
      root_seen = true;
      root_empty = value.empty;
      return true;
    }
    Frame& top = frames_.back();
    top.any = true;
    switch (top.role) {
      case Role::body:
        if (key_ == "orders") {
          result.state = value.empty ? ListBody::Orders::none : ListBody::Orders::bad;
        } else if (ListValue* field = body_field()) {
          *field = std::move(value);
        }
        break;
      case Role::orders:
        element_of_orders();
        mark_orders_bad();
        break;
      case Role::order:
        if (key_ == "productos") {
          products_bad_ = !value.is_null();
        } else if (ListValue* field = order_field()) {
          *field = std::move(value);
        }
        break;
      case Role::products:
        products_bad_ = true;
        break;
      case Role::product:
        if (ListValue* field = product_field()) *field = std::move(value);
        break;
      case Role::capture:
        add_to_capture(to_json(value));
        break;
      default:
        break;
    }
    return true;
  }

  // Starts capturing the value of `field`.
  void begin_capture(ListValue* field, bool array) {
    capture_target_ = field;
    captured_ = array ? Json::array() : Json::object();
    frames_.push_back({Role::capture, 0, false, &captured_});
  }

  bool open(bool array) {
    if (frames_.size() >= static_cast<size_t>(kMaxBodyNesting)) return false;
    if (frames_.empty()) {
      root_seen = true;
      root_object = !array;
      frames_.push_back({array ? Role::root_array : Role::body});
      return true;
    }
    Frame& top = frames_.back();
    top.any = true;
    switch (top.role) {
      case Role::body:
        if (key_ == "orders") {
          frames_.push_back({array ? Role::orders : Role::orders_object});
          return true;
        }
        if (ListValue* field = body_field()) {
          begin_capture(field, array);
          return true;
        }
        break;
      case Role::orders:
        element_of_orders();
        if (!array) {
          result.orders.emplace_back();
          products_bad_ = false;
          frames_.push_back({Role::order});
          return true;
        }
        mark_orders_bad();
        break;
      case Role::order:
        if (key_ == "productos") {
          if (array) {
            frames_.push_back({Role::products});
            return true;
          }
          products_bad_ = true;
        } else if (ListValue* field = order_field()) {
          begin_capture(field, array);
          return true;
        }
        break;
      case Role::products:
        if (!array) {
          result.orders.back().productos.emplace_back();
          frames_.push_back({Role::product});
          return true;
        }
        products_bad_ = true;
        break;
      case Role::product:
        if (ListValue* field = product_field()) {
          begin_capture(field, array);
          return true;
        }
        break;
      case Role::capture: {
        Json* child = add_to_capture(array ? Json::array() : Json::object());
        frames_.push_back({Role::capture, 0, false, child});
        return true;
      }
      default:
        break;
    }
    frames_.push_back({Role::skip});
    return true;
  }

  bool close() {
    const Frame done = frames_.back();
    frames_.pop_back();
    switch (done.role) {
      case Role::root_array:
        root_empty = !done.any;
        break;
      case Role::body:
        root_empty = done.keys == 0;
        break;
      case Role::order:
        if (products_bad_) mark_orders_bad();
        products_bad_ = false;
        break;
      case Role::capture:
        // Whatever it holds is complete: nothing more is placed in it.
        if (done.node->is_object()) merge_repeated_keys(*done.node);
        if (done.node == &captured_) {
          ListValue& field = *capture_target_;
          field = ListValue{};
          field.kind = ListValue::Kind::structured;
          field.empty = captured_.empty();
          field.text = captured_.dump();
          captured_ = Json();
        }
        break;
      default:
        break;
    }
    // A key names only the value that follows it: after a nested value,
    // the enclosing object waits for its next key.
    return true;
  }
};

}  // namespace

const std::vector<ReturnOrder>& ListBody::checked_orders() const {
  if (state == Orders::bad) throw std::runtime_error("the orders of the body are not a list of orders");
  return orders;
}

ListBody read_list_body(std::string_view body) {
  BodyReader reader;
  if (!Json::sax_parse(body, &reader)) throw BadRequest("the body is not JSON");
  if (!reader.root_object) {
    if (!reader.root_empty) throw std::runtime_error("the JSON body is not an object");
    return ListBody{};
  }
  if (reader.result.state == ListBody::Orders::none) reader.result.orders.clear();
  return std::move(reader.result);
}

}  // namespace kv
