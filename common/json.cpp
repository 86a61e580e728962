/*
 * Helpers over the program's ordered JSON type: an emptiness test, a lookup that falls back to
 * null, a text form of scalar values, and a parser that builds objects without searching for keys.
 * The parser feeds nlohmann's SAX events into LinearBuilder, which keeps a stack of frames
 * pointing into the tree it is building. Each key is appended straight into the object's
 * underlying vector through append_key. merge_repeated_keys then folds repeated keys once, when
 * that object closes. An optional list of element counts is consumed in opening order, and each
 * new container reserves its count.
 */
#include "common/json.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "common/text.h"

namespace kv {

bool is_empty_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return true;
    case Json::value_t::boolean:
      return !value.get<bool>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      // Both integer kinds are read through the same signed conversion; only zero counts as empty.
      return value.get<long long>() == 0;
    case Json::value_t::number_float:
      return value.get<double>() == 0.0;
    case Json::value_t::string:
      return value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return value.empty();
    default:
      return false;
  }
}

const Json& get_or_null(const Json& object, const std::string& key) {
  // A static null gives missing keys and non-objects a reference that outlives every call.
  static const Json null_value;
  if (!object.is_object()) return null_value;
  auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

std::string value_text(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return {};
    case Json::value_t::string:
      return value.get<std::string>();
    case Json::value_t::boolean:
      return value.get<bool>() ? "True" : "False";
    case Json::value_t::number_integer:
      return std::to_string(value.get<long long>());
    case Json::value_t::number_unsigned:
      return std::to_string(value.get<unsigned long long>());
    case Json::value_t::number_float:
      return format_float(value.get<double>());
    default:
      return value.dump();
  }
}

namespace {

using Members = Json::object_t::Container;

// The ordered map derives from a vector of key/value pairs. Casting to that vector lets keys be
// appended without the map's linear search.
Members& members(Json& object) { return static_cast<Members&>(object.get_ref<Json::object_t&>()); }

}  // namespace

Json& append_key(Json& object, std::string key) {
  Members& list = members(object);
  list.emplace_back(std::move(key), nullptr);
  // The returned reference stays valid only until the next append to the same object, which may
  // reallocate the vector.
  return list.back().second;
}

void merge_repeated_keys(Json& object) {
  Members& list = members(object);
  const size_t n = list.size();
  if (n < 2) return;
  std::vector<uint32_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = static_cast<uint32_t>(i);
  // Indices are sorted instead of pairs, so the member list stays untouched until the rebuild.
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const int c = list[a].first.compare(list[b].first);
    // Ties go by position, so within a run of equal keys the first index is the earliest place and
    // the last index holds the latest value.
    return c != 0 ? c < 0 : a < b;
  });
  std::vector<bool> dropped;
  for (size_t i = 1; i < n; ++i) {
    if (list[order[i]].first != list[order[i - 1]].first) continue;
    // Allocated only when a duplicate is first met, so an object with distinct keys costs just the
    // sort.
    if (dropped.empty()) dropped.assign(n, false);
    // A run of one key: the first place keeps the value of the last.
    size_t end = i;
    while (end + 1 < n && list[order[end + 1]].first == list[order[i - 1]].first) ++end;
    // Keys [a, b, a, a] sort to indices 0, 2, 3, 1. The run 0, 2, 3 moves index 3's value into
    // place 0 and drops 2 and 3, leaving [a: last value, b].
    list[order[i - 1]].second = std::move(list[order[end]].second);
    for (size_t k = i; k <= end; ++k) dropped[order[k]] = true;
    // Jumps to the run's end; the loop's increment then moves to the first index past it.
    i = end;
  }
  if (dropped.empty()) return;
  Members kept;
  kept.reserve(n);
  for (size_t i = 0; i < n; ++i)
    if (!dropped[i]) kept.emplace_back(list[i].first, std::move(list[i].second));
  list.swap(kept);
}

namespace {

// Appends every key without searching and folds repeated keys once, when
// the object closes.
class LinearBuilder {
 public:
  // `root` receives the top-level value as soon as it appears. `sizes` is borrowed and must
  // outlive the parse.
  LinearBuilder(Json& root, const std::vector<uint32_t>* sizes) : root_(root), sizes_(sizes) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return put(Json(v)); }
  bool string(Json::string_t& v) { return put(Json(std::move(v))); }
  // Returning false stops sax_parse.
  bool binary(Json::binary_t&) { return false; }  // text JSON has none
  bool start_object(std::size_t) {
    // The object is placed before it is sized. Counts are taken in opening order, so `sizes` must
    // list objects and arrays in the order the text opens them.
    members(*open(Json::object())).reserve(next_size());
    return true;
  }
  bool key(Json::string_t& k) {
    // The slot remembers where the value that follows this key will be written.
    frames_.back().slot = &append_key(*frames_.back().value, std::move(k));
    return true;
  }
  bool end_object() {
    // Repeated keys are folded before the frame is dropped, once per object.
    merge_repeated_keys(*frames_.back().value);
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    open(Json::array())->get_ref<Json::array_t&>().reserve(next_size());
    return true;
  }
  bool end_array() {
    frames_.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    // Returning false makes sax_parse return false, and parse_json_linear then reports this
    // position.
    error_at = position;
    return false;
  }

  std::size_t error_at = 0;

 private:
  struct Frame {
    Json* value;
    Json* slot = nullptr;  // where the next value of an object goes
  };

  // Gives 0 when no counts were given or they have run out, so reserve does nothing.
  size_t next_size() { return sizes_ && next_ < sizes_->size() ? (*sizes_)[next_++] : 0; }

  // Places a value where the parse stands; returns where it now lives.
  Json* place(Json&& v) {
    // An empty stack means this is the top-level value.
    if (frames_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Frame& frame = frames_.back();
    if (frame.value->is_array()) {
      auto& array = frame.value->get_ref<Json::array_t&>();
      array.push_back(std::move(v));
      return &array.back();
    }
    *frame.slot = std::move(v);
    return frame.slot;
  }
  bool put(Json&& v) {
    place(std::move(v));
    return true;
  }
  // The containers above the open one gain nothing while it is open, so the
  // pointers on the stack stay valid.
  Json* open(Json&& container) {
    // The frame holds the container's address after placement, so later values land in the tree
    // and not in a temporary.
    Json* placed = place(std::move(container));
    frames_.push_back(Frame{placed});
    return placed;
  }

  Json& root_;
  const std::vector<uint32_t>* sizes_;
  size_t next_ = 0;
  std::vector<Frame> frames_;
};

}  // namespace

bool parse_json_linear(std::string_view text, Json& out, size_t* error_at, const std::vector<uint32_t>* sizes) {
  LinearBuilder builder(out, sizes);
  if (Json::sax_parse(text, &builder)) return true;
  // `error_at` is written only on failure. `out` may then hold a partly built value, since the
  // root is set when the outermost container opens.
  if (error_at) *error_at = builder.error_at;
  return false;
}

}  // namespace kv
