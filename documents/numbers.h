// Document numbers. Vouchers and technical reports draw their numbers from the
// counter `reporte_counter` of config.json by one and the same reading, and
// print them as "RT-" codes. No number is ever issued twice: a document takes
// the larger of the stored counter and the highest number already issued
// plus one.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "common/json.h"

namespace kv {

// The counter value a config.json without `reporte_counter` stands for.
inline constexpr long long kDefaultReportCounter = 832212;

// No document can be numbered, for a reason that lasts until someone acts
// (a counter in config.json that is no whole number from 1 to 99,999,999,
// or every number spent). what() is the Spanish sentence for the operator.
class NoDocumentNumber : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A document that took its number and then could not be written: what it
// had written is removed again, its number stays spent. `proforma` is that
// number as a ProformaCode, what() why the disk refused, in Spanish
// (write_failure_text).
class DocumentNotWritten : public std::runtime_error {
 public:
  DocumentNotWritten(std::string code, const std::string& reason)
      : std::runtime_error(reason), proforma(std::move(code)) {}
  std::string proforma;
};

// The stored counter as a whole number from 1 to kMaxReportCounter
// (counter_number of config.h: an integer, a number without a fraction, or a
// text holding one). Throws NoDocumentNumber, with the sentence GET
// /api/config shows as `config_error`, for any other value.
long long read_report_counter(const Json& value);

// The highest document number issued into the export folder in use, 0 when
// none: the largest of the numbers its records carry (`proforma`, and the
// "RT-<number>" that begins `archivo_html`), of the numbers that begin the
// names of the pages and copies in its reports folder ("RT-<number>_...
// .html"), and of every number this process has taken for it since it
// started, whether or not its document got written. Each export folder is
// read once per process (the first time it is met) and its figure is then
// kept current by the numbers taken, so the cost of a document does not
// grow with the records. The figure never goes down while the process
// runs: a deleted document's number stays spent. Call with config_lock()
// held.
long long highest_issued_number();

// Takes a document number, for a voucher or a technical report alike: with
// v the stored counter and h highest_issued_number(), the number is
// max(v, h + 1) and the counter stored becomes that number + 1, so the
// stored value is the next document's number and no number is shared,
// whatever the kinds' order and whatever the counter was set to. A number
// is spent once taken: a document whose files then fail keeps it, and the
// next document takes a later one (numbers can thus be skipped, never
// repeated). The whole read-modify-write holds config_lock(), so documents
// issued at the same moment get distinct numbers. Throws, with the counter
// unchanged and no number spent: ConfigUnreadable when config.json cannot be
// read (the defaults never stand in for the counter); NoDocumentNumber when
// the counter is no whole number from 1 to 99,999,999 or every number is
// spent; std::filesystem::filesystem_error naming config.json when the new
// value cannot be written there (a copy in the data folder does not count:
// the number would be issued again).
long long _next_proforma();

// "RT-" and the number padded with zeros to eight digits (longer numbers in
// full).
std::string _proforma_code(long long counter);

// The number a name begins with in the form "RT-<digits>" (a ProformaCode,
// and so a document page, a voucher's HTML copy or a record's `proforma`),
// when it lies from 1 to kMaxReportCounter; 0 otherwise.
long long number_of_code(const std::string& name);

}  // namespace kv
