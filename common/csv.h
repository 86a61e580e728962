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

// The UTF-8 byte-order mark that every stored CSV file begins with.
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// `text` without a leading byte-order mark.
std::string_view strip_bom(std::string_view text);

}  // namespace kv
