// A stored list read back as the JSON its readers are answered, written
// straight from the file's records: building the orders and their JSON
// values first would cost some 25 times the file, for an answer of about
// twice its size.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace kv {

// Appends to `out` the JSON text of parse_orders_csv(bytes), exactly as the
// frame writes a JSON value (compact, UTF-8 kept): the orders grouped by "N° Interno" in
// ascending order and renumbered from 1, each with `num`, `nombre`, `user`,
// `destino`, `estado`, `obs`, `orden_compra` and `productos`, each product
// with `codigo`, `nombre`, `cantidad`, `sku`, `codigo_proveedor`, `precio`
// and `preciofinal`. Throws std::runtime_error when the bytes are not UTF-8.
//
// Once the records are gathered, and before the text is built, `before_text`
// (when given) is told how many bytes the gathered records and the text take
// together, exactly; it may throw to stop there. `out` grows once, by the
// text and a little room for what a caller writes after it.
void append_orders_json(std::string& out, std::string_view bytes,
                        const std::function<void(size_t)>& before_text = {});

// What append_orders_json takes at once for a list file of `file_bytes` bytes
// of the desk's usual shape, the text included (not the file's bytes): the
// allowance a reader holds from the memory budget before it reads the file.
// Lists of unusually short fields take more, and before_text says how much.
size_t orders_json_cost(size_t file_bytes);

}  // namespace kv
