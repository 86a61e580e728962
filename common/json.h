// The one record type of the program, and the few rules about "empty" values
// that several routes share.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// Key order is part of several files and answers, so every record keeps the
// order in which its keys were first set.
using Json = nlohmann::ordered_json;

// True for the values that count as "nothing given": null, false, 0 (integer
// or float), an empty text, an empty array and an empty object.
bool is_empty_value(const Json& value);

// Truthiness of a value as the browser's flags are read (`close`, ...): the
// opposite of is_empty_value.
inline bool is_truthy(const Json& value) { return !is_empty_value(value); }

// The value of `key` when `object` is an object holding it, else null.
const Json& get_or_null(const Json& object, const std::string& key);

// Building an object from keys someone else chose (a request body, a file's
// header). The object's own operator[] walks every key before it to find a
// repeated one, so n keys cost n*n/2 comparisons; append_key adds the key at
// the end without looking, and merge_repeated_keys, called once the object is
// complete, folds repeated keys in n log n: a key keeps its first place and
// takes its last value, as operator[] would have left it.
// `object` must be an object. Returns where the key's value goes.
Json& append_key(Json& object, std::string key);
void merge_repeated_keys(Json& object);

// Parses `text` into `out` in time linear in its size, with the same result
// as the library's own parse (a repeated key keeps its first place and takes
// its last value). `sizes`, when given, holds the element count of every
// array and object in the order they open, so each is sized once. On a syntax
// error returns false and sets `error_at` (when given) to the library's
// position of the error: one past the offending byte.
bool parse_json_linear(std::string_view text, Json& out, size_t* error_at = nullptr,
                       const std::vector<uint32_t>* sizes = nullptr);

// A JSON value written as text: a text as it stands, null as "", a whole
// number in decimal, a fraction with a point, true/false as "True"/"False"
// (the form the stored files have always used), anything else as compact JSON.
std::string value_text(const Json& value);

}  // namespace kv
