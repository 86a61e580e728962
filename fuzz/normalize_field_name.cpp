// Column names and user names through the normalisation that compares them:
// names come from database schemas, marketplace users and list files.
#include <string>

#include "common/text.h"
#include "fuzz/targets.h"
#include "lookup/customers.h"

namespace kv::fuzz {

int normalize_field_name(const uint8_t* data, size_t size) {
  const std::string_view input = as_text(data, size);
  const std::string out = kv::normalize_field_name(input);

  expect(out.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") == std::string::npos,
         "a character outside a-z and 0-9");
  expect(kv::normalize_field_name(out) == out, "normalising twice changes the name");
  expect(kv::normalize_field_name(to_lower(input)) == out, "case still matters after normalising");

  // ASCII letters and digits of the input all stay, lower-cased and in order
  // (other characters may lower-case into ASCII ones, so more may come in).
  size_t at = 0;
  for (char c : input) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) continue;
    at = out.find(c, at);
    expect(at != std::string::npos, "an ASCII letter or digit was lost");
    ++at;
  }
  return 0;
}

}  // namespace kv::fuzz

KV_FUZZ_ENTRY(normalize_field_name)
