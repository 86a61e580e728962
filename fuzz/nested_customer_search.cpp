// Buyer data as the company databases hold it: a row of columns, any of which
// may carry JSON text (marketplace payloads, copied order documents) with the
// buyer somewhere inside.
#include <string>

#include "common/text.h"
#include "fuzz/targets.h"
#include "lookup/customers.h"

namespace kv::fuzz {

namespace nested_customer_detail {

// A CustomerRef: exactly `nombre` and `user`, trimmed UTF-8 texts.
void expect_customer_ref(const Json& ref) {
  expect(ref.is_object() && ref.size() == 2 && ref.contains("nombre") && ref.contains("user"),
         "not a CustomerRef");
  for (const char* key : {"nombre", "user"}) {
    const Json& value = ref.at(key);
    expect(value.is_string(), "a CustomerRef value that is not text");
    const std::string& text = value.get_ref<const std::string&>();
    expect(is_valid_utf8(text), "a CustomerRef value that is not UTF-8");
    expect(trim(text) == text, "a CustomerRef value that is not trimmed");
  }
}

// A database row made from a JSON object: nested values become the JSON text
// a column would hold.
Json row_of(const Json& object) {
  Json row = Json::object();
  for (auto it = object.begin(); it != object.end(); ++it) {
    const Json& value = it.value();
    row[it.key()] = value.is_structured() ? Json(value.dump()) : value;
  }
  return row;
}

}  // namespace nested_customer_detail

int nested_customer_search(const uint8_t* data, size_t size) {
  using namespace nested_customer_detail;
  const std::string_view input = as_text(data, size);

  // The input as the text of one column, alone and in a row.
  const Json text(std::string{input});
  const Json found = nested_customer_values(text);
  expect_customer_ref(found);
  Json row = Json::object();
  row["payload"] = text;
  expect(detect_customer_fields(row, {}) == found, "a row of one column differs from its value");

  // The input as a row of its own, with and without configured columns.
  const Json parsed = Json::parse(input, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_object()) {
    const Json columns = row_of(parsed);
    const Json plain = detect_customer_fields(columns, {});
    expect_customer_ref(plain);
    expect_customer_ref(detect_customer_fields(columns, {"payload nombre", "Payload_User"}));
    // A row whose name and user columns say nothing is searched inside.
    if (customer_value(columns, {"Buyer_name", "Buyer_full_name", "Buyer_fullname", "Buyer", "Comprador",
                                 "Cliente", "Nombre", "Nombre_cliente", "Receiver_name",
                                 "Shipping_receiver_name", "Destinatario"})
            .empty() &&
        customer_value(columns, {"comprador_nick", "Buyer_nickname", "Buyer_user", "Buyer_username",
                                 "Nickname", "Apodo", "Usuario", "User", "Username", "ML_nickname"})
            .empty()) {
      Json first_found = Json{{"nombre", ""}, {"user", ""}};
      for (auto it = columns.begin(); it != columns.end(); ++it) {
        const Json candidate = nested_customer_values(it.value());
        if (customer_found(candidate)) {
          first_found = candidate;
          break;
        }
      }
      expect(plain == first_found, "the row search is not the first column's nested buyer");
    }
  }
  if (!parsed.is_discarded()) expect_customer_ref(nested_customer_values(parsed));
  return 0;
}

}  // namespace kv::fuzz

KV_FUZZ_ENTRY(nested_customer_search)
