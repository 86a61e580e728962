// Bytes of a returns list file, as they come from an upload, the export
// folder or the network folder, through every reader of such files.
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/csv.h"
#include "common/text.h"
#include "fuzz/targets.h"
#include "returns/duplicates.h"
#include "returns/history.h"
#include "returns/list_file.h"

namespace kv::fuzz {

namespace csv_reader_detail {

// What the history counts for the orders the list reader gives: each product
// its quantity, 0 counting as 1, into `productos` and, by its order's
// destination and condition, into `rma`, `stock` and `danados`. Nothing when
// the quantities are so large that a sum could leave the range of long long
// (the history then holds its sums at the ends of the range, and where they
// end up depends on the order of adding).
std::optional<Json> expected_totals(const Json& orders) {
  long long productos = 0, rma = 0, stock = 0, danados = 0, magnitude = 0;
  for (const Json& order : orders) {
    const std::string destino = to_upper(order.at("destino").get<std::string>());
    const std::string estado = to_lower(order.at("estado").get<std::string>());
    const bool damaged = estado.find("da\u00F1ado") != std::string::npos || estado.find("danado") != std::string::npos;
    for (const Json& product : order.at("productos")) {
      long long q = product.at("cantidad").get<long long>();
      if (q == 0) q = 1;
      // While the magnitudes add up within the range, no sum can leave it.
      if (q == std::numeric_limits<long long>::min() || __builtin_add_overflow(magnitude, q < 0 ? -q : q, &magnitude)) {
        return std::nullopt;
      }
      productos += q;
      if (destino == "RMA") rma += q;
      if (destino == "STOCK") stock += q;
      if (damaged) danados += q;
    }
  }
  Json totals = Json::object();
  totals["productos"] = productos;
  totals["rma"] = rma;
  totals["stock"] = stock;
  totals["danados"] = danados;
  return totals;
}

}  // namespace csv_reader_detail

int csv_reader(const uint8_t* data, size_t size) {
  using namespace csv_reader_detail;
  const std::string_view bytes = as_text(data, size);

  // The generic reader reads back what the writer writes. A record of one
  // empty field is written as a blank line, which reads as an empty record.
  const std::vector<CsvRecord> records = csv_parse(bytes);
  std::string written;
  for (const CsvRecord& record : records) written += csv_record(record);
  std::vector<CsvRecord> expected = records;
  for (CsvRecord& record : expected) {
    if (record.size() == 1 && record[0].empty()) record.clear();
  }
  expect(csv_parse(written) == expected, "csv_parse(csv_record(r)) != r");

  // The list reader: refuses bytes that are not UTF-8, else gives orders
  // numbered from 1, each with at least one product, and reads its own
  // writing back unchanged.
  Json orders;
  try {
    orders = parse_orders_csv(bytes);
  } catch (const std::runtime_error&) {
    expect(!is_valid_utf8(bytes), "parse_orders_csv refused UTF-8 bytes");
  }
  if (!orders.is_null()) {
    expect(is_valid_utf8(bytes), "parse_orders_csv read bytes that are not UTF-8");
    expect(orders.is_array(), "orders is not an array");
    long long num = 0;
    for (const Json& order : orders) {
      expect(order.at("num") == ++num, "orders are not numbered from 1");
      expect(!order.at("productos").empty(), "an order without products");
      for (const Json& product : order.at("productos")) {
        expect(product.at("cantidad").is_number_integer(), "a quantity that is not a whole number");
      }
    }
    const std::string rewritten = orders_csv_bytes(orders);
    expect(parse_orders_csv(rewritten) == orders, "the list reader does not read its own writing back");

    // The history's totals count what the list reader reads.
    const Json totals = list_totals(bytes);
    if (const std::optional<Json> expected = expected_totals(orders)) {
      expect(totals == *expected, "history totals differ from the list: " + totals.dump() + " " + expected->dump());
    }
  } else {
    const Json totals = list_totals(bytes);
    for (const char* key : {"productos", "rma", "stock", "danados"}) {
      expect(totals.at(key) == 0, "a list that cannot be read has totals");
    }
  }

  // The duplicate finder's reader: every purchase order once, trimmed and
  // not empty, pointing at a record that holds it.
  const ReturnsListCsv list = parse_returns_list_csv(bytes);
  expect(list.whole == is_valid_utf8(strip_bom(bytes)), "whole does not tell UTF-8 from not");
  std::set<std::string> seen;
  for (const CsvOrder& order : list_orders(list)) {
    expect(!order.orden_compra.empty() && trim(order.orden_compra) == order.orden_compra,
           "a purchase order that is empty or not trimmed");
    expect(order.first_record < list.records.size(), "a purchase order outside the records");
    expect(seen.insert(order.orden_compra).second, "a purchase order twice");
  }
  return 0;
}

}  // namespace kv::fuzz

KV_FUZZ_ENTRY(csv_reader)
