// The appliance and furniture tag: marks products that need special handling
// (bulky goods, home appliances) in product records, order items and the
// daily returns text.
#pragma once

#include <array>
#include <string_view>

#include "common/json.h"

namespace kv {

// The lower-case terms that mark a product as an appliance or furniture, in
// the order they are tested.
inline constexpr std::array<std::string_view, 29> SPECIAL_TERMS = {
    "heladera",   "freezer",     "lavarropas", "lavavajillas",       "secarropas",
    "cocina",     "microondas",  "horno",      "anafe",              "campana",
    "calefactor", "termotanque", "tostadora",  "cafetera",           "pava",
    "licuadora",  "batidora",    "procesadora", "freidora",          "aspiradora",
    "ventilador", "estufa",      "aire acondicionado", "silla",      "mesa",
    "escritorio", "biblioteca",  "rack",       "mueble"};

// True when "<rubro> <name>", lower-cased, contains "electrodomest", "mueble"
// or any of SPECIAL_TERMS as a plain substring (no word boundaries, accents
// kept: "Electrodomésticos" does not hold "electrodomest"). Pass "" for an
// absent value.
bool _is_electro_mueble(std::string_view name, std::string_view rubro);

// Sets `electro_mueble` of `product` (a JSON object) to true when it already
// held a true value or when _is_electro_mueble holds for its `nombre` and
// `rubro` (absent or null read as empty, other values as their text), else
// to false. Returns `product`. Throws std::invalid_argument when `product`
// is not an object.
Json& _tag_product(Json& product);

}  // namespace kv
