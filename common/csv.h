// The comma-separated form of the returns lists and report records: minimal
// quoting on write, the forgiving reader of the spreadsheet era on read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kv {

using CsvRecord = std::vector<std::string>;

// One field: quoted only when it holds a comma, a double quote, CR or LF, with
// inner quotes doubled.
std::string csv_field(std::string_view value);

// One record: fields joined by commas and ended by CR LF.
std::string csv_record(const CsvRecord& fields);

// Splits text into records. Quotes open a quoted field only at its start;
// inside one, a doubled quote is a quote and a lone quote ends the quoting
// (what follows is kept as plain text). Records end with CR LF, LF or CR
// outside quotes; quoted fields may hold line ends. A blank line gives an empty
// record. An unterminated quoted field at the end is kept as read.
std::vector<CsvRecord> csv_parse(std::string_view text);

// Reads text record by record, in the same way as csv_parse, without a
// string per field: each field is a view into the text, except a quoted
// field that holds a doubled quote or text after its closing quote, which is
// put together in a buffer of the reader. The views of a record stay valid
// until the next call to next() (and while the text lives).
class CsvReader {
 public:
  explicit CsvReader(std::string_view text) : text_(text) {}

  // The next record into `fields` (cleared first); false at the end.
  bool next(std::vector<std::string_view>& fields);

 private:
  // A field put together in scratch_: its place in the record and in the buffer.
  struct Copy {
    size_t field, begin, size;
  };
  void add_copy(std::vector<std::string_view>& fields, size_t begin);

  std::string_view text_;
  size_t at_ = 0;
  std::vector<Copy> copies_;
  std::string scratch_;
};

// Appends `value` to `out` as csv_field would write it.
void append_csv_field(std::string& out, std::string_view value);

// The UTF-8 byte-order mark that every stored CSV file begins with.
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// `text` without a leading byte-order mark.
std::string_view strip_bom(std::string_view text);

}  // namespace kv
