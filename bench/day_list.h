// The day's list the benchmarks work on, as the browser sends it.
#pragma once

#include <string>

#include "common/json.h"

namespace kv::bench {

// A day's list of `count` orders with three products each, texts of the
// lengths the desk sees (names with accents, some fields needing quotes).
inline Json make_orders(int count) {
  Json orders = Json::array();
  for (int i = 1; i <= count; ++i) {
    Json products = Json::array();
    for (int p = 0; p < 3; ++p) {
      products.push_back({{"codigo", "SKU-" + std::to_string(i * 10 + p)},
                          {"nombre", "Auriculares inalámbricos, modelo \"Pro\" " + std::to_string(p)},
                          {"cantidad", 1 + p},
                          {"sku", "S" + std::to_string(i)},
                          {"codigo_proveedor", "MLA" + std::to_string(900000 + i)}});
    }
    orders.push_back({{"num", i},
                      {"orden_compra", std::to_string(2000000000LL + i)},
                      {"nombre", "Cliente Número " + std::to_string(i)},
                      {"user", "USUARIO" + std::to_string(i)},
                      {"destino", i % 3 == 0 ? "RMA" : "STOCK"},
                      {"estado", i % 5 == 0 ? "dañado" : "recibido bien"},
                      {"obs", ""},
                      {"productos", std::move(products)}});
  }
  return orders;
}

}  // namespace kv::bench
