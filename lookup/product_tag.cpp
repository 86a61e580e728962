/*
 * Tags a product JSON object as an appliance or furniture: _tag_product keeps an earlier true tag,
 * otherwise reads `nombre` and `rubro` as text and asks _is_electro_mueble for a substring match.
 */
#include "lookup/product_tag.h"

#include <stdexcept>
#include <string>

#include "common/text.h"

namespace kv {

namespace {

// Values is_empty_value counts as empty become "", so they add nothing to the searched text.
std::string text_or_empty(const Json& value) {
  return is_empty_value(value) ? std::string() : value_text(value);
}

}  // namespace

bool _is_electro_mueble(std::string_view name, std::string_view rubro) {
  std::string haystack = std::string(rubro);
  haystack += ' ';
  haystack += name;
  haystack = to_lower(haystack);
  if (haystack.find("electrodomest") != std::string::npos) return true;
  if (haystack.find("mueble") != std::string::npos) return true;
  for (std::string_view term : SPECIAL_TERMS) {
    if (haystack.find(term) != std::string::npos) return true;
  }
  return false;
}

Json& _tag_product(Json& product) {
  if (!product.is_object()) {
    throw std::invalid_argument("product is not an object");
  }
  // An earlier true tag stays true even when the name and rubro no longer match.
  const bool tagged =
      is_truthy(get_or_null(product, "electro_mueble")) ||
      _is_electro_mueble(text_or_empty(get_or_null(product, "nombre")),
                         text_or_empty(get_or_null(product, "rubro")));
  product["electro_mueble"] = tagged;
  return product;
}

}  // namespace kv
