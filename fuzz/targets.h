// The fuzz targets: one entry point per reader of outside input. Each takes
// one input as libFuzzer hands it over, runs it through the reader and checks
// what the reader promises; a broken promise throws PropertyBroken. Under
// libFuzzer that exception is a crash; the regression test runs the kept
// inputs through the same entry points and reports it as a failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kv::fuzz {

struct PropertyBroken : std::logic_error {
  using std::logic_error::logic_error;
};

// Throws PropertyBroken with `what` unless `holds`.
inline void expect(bool holds, const std::string& what) {
  if (!holds) throw PropertyBroken(what);
}

inline std::string_view as_text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The CSV reader, the returns-list reader, the duplicate finder's reader and
// the history totals over the bytes of a list file.
int csv_reader(const uint8_t* data, size_t size);
// The assignment reader of the configuration share's PHP files.
int php_vars(const uint8_t* data, size_t size);
// The session cookie: Cookie header, signature check, payload decoding.
int session_cookie(const uint8_t* data, size_t size);
// One request through the frame (route, login guard, body) and the readers of
// JSON bodies.
int request_body(const uint8_t* data, size_t size);
// The CSV reader of views against the reader of strings, the writer's records
// read back, and a returns list read, written and read again.
int csv_tokenizer(const uint8_t* data, size_t size);
// The list routes' one-pass body reader against the generic JSON body and
// its readers.
int list_body(const uint8_t* data, size_t size);
// The column-name normalisation.
int normalize_field_name(const uint8_t* data, size_t size);
// The buyer search through nested JSON held in a row.
int nested_customer_search(const uint8_t* data, size_t size);

}  // namespace kv::fuzz

// The libFuzzer entry of one target; only the clang fuzz build defines
// KV_LIBFUZZER, so the regression test can hold every target at once.
#ifdef KV_LIBFUZZER
#define KV_FUZZ_ENTRY(target)                                                     \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {      \
    return kv::fuzz::target(data, size);                                         \
  }
#else
#define KV_FUZZ_ENTRY(target)
#endif
