// Reading a document request: several keys may feed one field, and the first
// of them that is not empty wins.
#pragma once

#include <initializer_list>
#include <string>

#include "common/json.h"

namespace kv {

// The value of the first of `keys` in `data` that is not empty (absent, null,
// false, 0, "", [] and {} are empty); null when none is.
inline const Json& first_value(const Json& data, std::initializer_list<const char*> keys) {
  static const Json null_value;
  for (const char* key : keys) {
    const Json& value = get_or_null(data, key);
    if (!is_empty_value(value)) return value;
  }
  return null_value;
}

// first_value as text (value_text), or `fallback` when every key is empty.
inline std::string first_text(const Json& data, std::initializer_list<const char*> keys,
                              const std::string& fallback = "") {
  const Json& value = first_value(data, keys);
  return is_empty_value(value) ? fallback : value_text(value);
}

}  // namespace kv
