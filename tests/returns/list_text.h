// Returns list files written by hand for tests, in the nine-column form.
#pragma once

#include <string>
#include <vector>

namespace kv::test {

inline const std::string kBom = "\xEF\xBB\xBF";
inline const std::string kHeaderLine =
    "N\xC2\xB0 Interno,Orden de Compra,Nombre Cliente,User,Destino,Estado,Cantidad,"
    "C\xC3\xB3" "digo/SKU,Nombre Producto\r\n";

// A list file: byte-order mark, header, then one line per record, fields as given.
inline std::string list_text(const std::vector<std::string>& lines) {
  std::string text = kBom + kHeaderLine;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

}  // namespace kv::test
