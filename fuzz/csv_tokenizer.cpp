// Any bytes through the CSV reader that hands out views (CsvReader): the same
// records as the reader of whole strings (csv_parse), records written by the
// writer read back as written, and a returns list read into orders, written
// and read again, unchanged.
#include <string>
#include <string_view>
#include <vector>

#include "common/csv.h"
#include "common/text.h"
#include "fuzz/targets.h"
#include "returns/list_file.h"

namespace kv::fuzz {

namespace csv_tokenizer_detail {

std::vector<CsvRecord> read_all(std::string_view text) {
  std::vector<CsvRecord> records;
  CsvReader reader(text);
  std::vector<std::string_view> fields;
  while (reader.next(fields)) records.emplace_back(fields.begin(), fields.end());
  return records;
}

}  // namespace csv_tokenizer_detail

int csv_tokenizer(const uint8_t* data, size_t size) {
  using namespace csv_tokenizer_detail;
  const std::string_view text = as_text(data, size);
  const std::vector<CsvRecord> records = read_all(text);
  expect(records == csv_parse(text), "the view reader and the string reader read different records");

  // Written back record by record, every record that the writer can tell
  // from a blank line reads back field for field.
  std::string written;
  std::vector<CsvRecord> kept;
  for (const CsvRecord& record : records) {
    if (record.empty() || (record.size() == 1 && record[0].empty())) continue;
    written += csv_record(record);
    kept.push_back(record);
  }
  expect(read_all(written) == kept, "records written by the writer read back differently");

  // A list read into orders is written and read again without change, and
  // both writers agree on its bytes.
  if (is_valid_utf8(text)) {
    const std::vector<ReturnOrder> orders = read_list(text);
    const std::string bytes = list_csv_bytes(orders);
    expect(bytes == orders_csv_bytes(orders_json(orders)), "the two list writers disagree");
    expect(read_list(bytes) == orders, "a list written from what was read reads back differently");
  }
  return 0;
}

}  // namespace kv::fuzz

KV_FUZZ_ENTRY(csv_tokenizer)
