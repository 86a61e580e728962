// The technical report: a numbered, printable A4 page that quotes the product
// to be replaced and states the diagnosis, kept in the reports folder and
// recorded in the export folder so that it joins the history.
#pragma once

#include <optional>
#include <string>

#include "common/json.h"
#include "common/time.h"
#include "documents/issuing.h"

namespace kv {

// The first of the required keys `comprador`, `precio`, `prod_nombre`,
// `prod_codigo` (in that order) whose value is empty or only white space in
// `data`; nothing when all four are given.
std::optional<std::string> missing_technical_report_key(const Json& data);

// The page of request `data` under document number `counter`, dated with the
// local date of `at`. Every value (the logo address and the CUIT read from
// REPORT_LOGO_URL and COMPANY_CUIT at the call included) is HTML-escaped.
// Optional values fall back to their defaults when empty; `diagnostico`
// gives one paragraph per non-blank line.
std::string technical_report_html(const Json& data, long long counter, TimePoint at = now());

// The page's file name: RT-<counter in eight digits>_<%d-%m-%y_%H-%M>.html.
std::string technical_report_filename(long long counter, TimePoint at);

// An issued technical report: its page and the page's file name.
struct IssuedTechnicalReport {
  std::string page;
  std::string filename;
};

// Issues the report that `data` asks for: takes the next document number
// (_next_proforma, the same reading as a voucher's, and its failures:
// nothing numbered or written), writes the page into the reports folder
// (atomically, over a file of that name) and then the record, which names
// the page in `archivo_html` (PDF name "reporte_tecnico.html"). When the
// disk refuses the page or the record, the page is removed again and
// DocumentNotWritten is thrown (the number stays spent).
// Throws std::invalid_argument, with nothing numbered or written, when a
// required key is missing (see missing_technical_report_key). The page and
// the record are one FolderWrite, the record last, and `hooks` hear of the
// number as issue_voucher's do (DocumentDropped when `before` says no).
IssuedTechnicalReport issue_technical_report(const Json& data, TimePoint at, const NumberHooks& hooks = {});

}  // namespace kv
