// Document numbers. Vouchers and technical reports draw their numbers from the
// counter `reporte_counter` of config.json by one and the same reading, and
// print them as "RT-" codes. No number is ever issued twice: a document takes
// the larger of the stored counter and the highest number already issued
// plus one, and the highest number issued is kept where neither a change of
// export folder, nor a deleted document, nor a restart, nor a config.json
// put back from an older copy takes it away (issued_numbers_path).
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
// an issued-numbers file that cannot be read, or every number spent).
// what() is the Spanish sentence for the operator.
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

// The stored counter (stored_counter_number of config.h): a whole number
// from 1 to kMaxReportCounter, or kSpentReportCounter once the last number
// was issued; in each case an integer, a number without a fraction, or a
// text holding one. Throws NoDocumentNumber, with the sentence GET
// /api/config shows as `config_error`, for any other value.
long long read_report_counter(const Json& value);

// The file that keeps the highest number ever issued: `ultimo_numero_emitido
// .json` in the data folder, one JSON object {"ultimo_numero_emitido": n}.
// It lives outside config.json on purpose: config.json is the operator's
// file (edited by hand, put back from a copy, its keys served by GET
// /api/config and carried through every settings save), and any of those
// would carry an older figure back with it; the data folder is the
// program's own. It is written whole (atomically), under config_lock(),
// right after the counter in config.json and before any file of the
// document that carries the number, so a number that a document carries
// stays taken whatever fails or crashes after. Missing: nothing issued
// since the desk keeps it (older versions kept nothing), and the export
// folder's documents speak for the past.
std::filesystem::path issued_numbers_path();

// The highest document number ever issued, 0 when none is known: the
// largest of the number in issued_numbers_path(), of every number this
// process took (a file removed while the server runs gives nothing back),
// and of the numbers the documents of the export folder in use carry (its
// records' `proforma` and the "RT-<number>" that begins `archivo_html`, and
// the names of the pages and copies in its reports folder, "RT-<number>_...
// .html"), which is how numbers issued before the file existed, or put in
// by hand, are known. Each export folder is read once per process (the
// first time it is met), so the cost of a document does not grow with the
// records. The figure never goes down: a deleted document's number, or the
// numbers of a folder no longer in use, stay spent. Throws NoDocumentNumber
// when the issued-numbers file is there and cannot be read. Takes
// config_lock() itself.
long long highest_issued_number();

// Takes a document number, for a voucher or a technical report alike: with
// v the stored counter and h highest_issued_number(), the number is
// max(v, h + 1); the counter stored becomes that number + 1, and then the
// number is written to issued_numbers_path(), so the stored value is the
// next document's number and no number is shared, whatever the kinds'
// order and whatever the counter was set to. After the last number, 99,999,999, the
// counter stores kSpentReportCounter, and every later reading refuses with
// no_numbers_left(). A number is spent once taken: a document whose files
// then fail keeps it, and the next document takes a later one (numbers can
// thus be skipped, never repeated). The whole read-modify-write holds
// config_lock(), so documents issued at the same moment get distinct
// numbers. Throws, with nothing written and no number spent:
// ConfigUnreadable when config.json cannot be read (the defaults never
// stand in for the counter); NoDocumentNumber when the counter is neither a
// whole number from 1 to 99,999,999 nor kSpentReportCounter, when the
// issued-numbers file cannot be read, or when every number is spent;
// std::filesystem::filesystem_error naming config.json when the new counter
// cannot be written there (a copy in the data folder does not count: the
// number would be issued again). Throws std::filesystem::filesystem_error
// naming the issued-numbers file when that cannot be written: no document
// carries the number, but the counter has moved past it, so it is skipped.
long long _next_proforma();

// The sentence of a desk that has issued 99,999,999, the last number:
// "No quedan números de documento: ...".
std::string no_numbers_left();

// "RT-" and the number padded with zeros to eight digits (longer numbers in
// full).
std::string _proforma_code(long long counter);

// The number a name begins with in the form "RT-<digits>" (a ProformaCode,
// and so a document page, a voucher's HTML copy or a record's `proforma`),
// when it lies from 1 to kMaxReportCounter; 0 otherwise.
long long number_of_code(const std::string& name);

}  // namespace kv
