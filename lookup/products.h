// The product search: the sales database's four product tables, searched with
// a text pattern, and the desk's own CSV files (returns lists and report
// records) when the database finds nothing.
//
// A ProductRecord is a Json object with, in this order, the texts `codigo`,
// `nombre`, `codigo_proveedor`, `sku`, `rubro` and the flag `electro_mueble`.
// The CSV search gives only `codigo`, `sku`, `codigo_proveedor` (always empty)
// and `nombre`.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace kv {

// Searches tb_pedidos_productos, tb_ingresos, tb_ventas and tb_catalogo, in
// that order, for `query` (trimmed) anywhere in their code, name or item id
// columns. `%` and `_` in the query act as LIKE wildcards. Rows without a name
// are skipped; a marketplace item id ("MLA...", any case) as supplier code is
// emptied; the first record of each key (`codigo`, else `nombre`) wins across
// tables; every record is tagged. Stops as soon as `limit` records are found,
// without running the remaining tables. A negative `limit` counts as 0. An
// empty query gives an empty list without connecting. Throws db::DbError when
// the database fails.
std::vector<Json> _db_products(std::string_view query, long long limit);

// The first record of _db_products(text, 1): a pattern hit in table order, not
// an exact match. Throws db::DbError.
std::optional<Json> first_saas_by_search(std::string_view text);

// The same operation under the name the order look-up uses for it.
inline std::optional<Json> _db_product_one(std::string_view text) {
  return first_saas_by_search(text);
}

// The product of a marketplace item id: first_saas_by_search(item_id); when
// that finds nothing, the first tb_catalogo row whose `mla` without "MLA"
// equals the item id without "MLA" (upper case only), or whose `catalogo` or
// `id_saas` equals the item id (untrimmed). That second step keeps `mla` as
// supplier code even when it begins with "MLA" and does not skip nameless
// rows. Throws db::DbError.
std::optional<Json> first_saas_by_mlid(std::string_view item_id);

// Product records from the CSV files of the export folder and of the network
// returns folder: every *.csv file (any case) of both, each file once, read in
// descending path order ignoring letter case (so report records come before
// returns lists). Each row offers three (code, name) column pairs: the returns
// list's ("Código/SKU", "Nombre Producto"), then the report record's
// ("codigo_comprado", "producto_comprado") and ("codigo_a_recibir",
// "producto_a_recibir"). Pairs without a name, or whose "<code> <name>" does
// not contain the query (lower-cased and trimmed; empty matches all), are left
// out; the first record of each key (code, else name) wins. At most `limit`
// records (none for 0 or less). A file that cannot be read, is not UTF-8 or
// cannot be parsed is skipped.
std::vector<Json> _csv_products(std::string_view query, long long limit);

}  // namespace kv
