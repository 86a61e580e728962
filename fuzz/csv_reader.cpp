// Bytes of a returns list file, as they come from an upload, the export
// folder or the network folder, through every reader of such files.
#include <limits>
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
// its quantity, 0 counting as 1, held at the ends of the range.
long long expected_products(const Json& orders) {
  long long total = 0;
  for (const Json& order : orders) {
    for (const Json& product : order.at("productos")) {
      long long q = product.at("cantidad").get<long long>();
      if (q == 0) q = 1;
      if (__builtin_add_overflow(total, q, &total)) {
        total = q > 0 ? std::numeric_limits<long long>::max() : std::numeric_limits<long long>::min();
      }
    }
  }
  return total;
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
    expect(totals.at("productos") == expected_products(orders), "history totals differ from the list");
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
