// The day's list the benchmarks work on, as the browser sends it.
#pragma once

#include <random>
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

// One stored list of `orders_per_list` orders of one or two products, with
// texts of the lengths the desk sees. With `repeat_orders`, one list in ten
// repeats five purchase orders of the list before it, so that duplicate
// groups form.
inline std::string stored_list_bytes(int list, std::mt19937& rng, int orders_per_list, bool repeat_orders) {
  static const char* kDestinos[] = {"RMA", "STOCK", "NO APLICA"};
  static const char* kEstados[] = {"recibido bien", "da\xC3\xB1" "ado", "dañado / no vino"};
  std::string text =
      "\xEF\xBB\xBFN\xC2\xB0 Interno,Orden de Compra,Nombre Cliente,User,Destino,Estado,Cantidad,"
      "C\xC3\xB3" "digo/SKU,Nombre Producto\r\n";
  for (int o = 0; o < orders_per_list; ++o) {
    const bool repeated = repeat_orders && list % 10 == 0 && o < 5 && list > 0;
    const int order = repeated ? (list - 1) * orders_per_list + o : list * orders_per_list + o;
    const std::string oc = std::to_string(2000000000LL + order);
    const int products = 1 + static_cast<int>(rng() % 2);
    for (int p = 0; p < products; ++p) {
      text += std::to_string(o + 1) + "," + oc + ",Cliente " + std::to_string(order) + ",user" +
              std::to_string(order) + "," + kDestinos[rng() % 3] + "," + kEstados[rng() % 3] + "," +
              std::to_string(1 + rng() % 3) + ",COD-" + std::to_string(rng() % 5000) +
              ",\"Producto " + std::to_string(rng() % 5000) + ", modelo\"\r\n";
    }
  }
  return text;
}

}  // namespace kv::bench
