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

Members& members(Json& object) { return static_cast<Members&>(object.get_ref<Json::object_t&>()); }

}  // namespace

Json& append_key(Json& object, std::string key) {
  Members& list = members(object);
  list.emplace_back(std::move(key), nullptr);
  return list.back().second;
}

void merge_repeated_keys(Json& object) {
  Members& list = members(object);
  const size_t n = list.size();
  if (n < 2) return;
  std::vector<uint32_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = static_cast<uint32_t>(i);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const int c = list[a].first.compare(list[b].first);
    return c != 0 ? c < 0 : a < b;
  });
  std::vector<bool> dropped;
  for (size_t i = 1; i < n; ++i) {
    if (list[order[i]].first != list[order[i - 1]].first) continue;
    if (dropped.empty()) dropped.assign(n, false);
    // A run of one key: the first place keeps the value of the last.
    size_t end = i;
    while (end + 1 < n && list[order[end + 1]].first == list[order[i - 1]].first) ++end;
    list[order[i - 1]].second = std::move(list[order[end]].second);
    for (size_t k = i; k <= end; ++k) dropped[order[k]] = true;
    i = end;
  }
  if (dropped.empty()) return;
  Members kept;
  kept.reserve(n);
  for (size_t i = 0; i < n; ++i)
    if (!dropped[i]) kept.emplace_back(list[i].first, std::move(list[i].second));
  list.swap(kept);
}

}  // namespace kv
