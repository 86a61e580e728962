// Document numbers. Vouchers and technical reports draw their numbers from the
// counter `reporte_counter` of config.json by one and the same reading, and
// print them as "RT-" codes.
#pragma once

#include <string>

#include "common/json.h"

namespace kv {

// The counter value that counts as "nothing stored yet".
inline constexpr long long kDefaultReportCounter = 832212;

// The stored counter read as a whole number: an empty value (absent, null,
// false, 0, "") gives kDefaultReportCounter, true gives 1, an integer stays, a
// fraction is cut to its whole part, a text holding a whole decimal number
// (blanks around it allowed; "0" is 0) is that number. Throws
// std::runtime_error for any other text, a list, an object, or a number out of
// the 64-bit range.
long long read_report_counter(const Json& value);

// Takes a document number, for a voucher or a technical report alike: reads
// the counter v, stores v + 1 and returns v, so the stored value is always
// the next document's number and no number is shared or skipped whatever
// the kinds' order. The whole read-modify-write holds config_lock(), so
// documents issued at the same moment get distinct numbers. Throws, with
// the counter unchanged: ConfigUnreadable when config.json cannot be read
// (the defaults never stand in for the counter), std::runtime_error when
// the counter cannot be read as a whole number or when the new value could
// not be written to the configuration file itself (a copy in the data
// folder does not count: the number would be issued again).
long long _next_proforma();

// "RT-" and the number padded with zeros to eight digits (longer numbers in
// full; a negative number keeps its sign in front of the zeros).
std::string _proforma_code(long long counter);

}  // namespace kv
