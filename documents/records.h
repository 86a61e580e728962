// Report records: the one-row CSV file left in the export folder by every
// issued voucher and technical report, and its readers (the history's report
// items, the look-up by name, the page of a technical report).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/time.h"

namespace kv {

// The longest file-name part _clean_filename gives, in bytes.
inline constexpr size_t kMaxFilenamePart = 100;

// What a technical report's record carries as its PDF name.
inline constexpr const char* kTechnicalPlaceholder = "reporte_tecnico.html";

// The 26 column names of a record, in file order.
const std::vector<std::string>& report_record_columns();

// `tipo_reporte` of a request: "devolucion_pagina", "devolucion_ml",
// "devolucion", "cambio_pagina", "cambio_ml" or "reporte_tecnico", by exact
// comparison of the texts `tipo` and `origen`.
std::string _report_type(const Json& data);

// A request value as part of a file name: empty values give "0000"; every run
// of characters other than ASCII letters, digits, "_", "." and "-" becomes one
// "_"; underscores at both ends go; an empty result gives "0000". The part
// is cut to kMaxFilenamePart bytes (then stripped of trailing underscores).
std::string _clean_filename(const Json& value);

// Writes the record of request `data` into the export folder (created when
// missing) as reporte_<type>_<%Y%m%d_%H%M%S>_<order part>.csv, UTF-8 with a
// byte-order mark, CR LF lines, minimal quoting: the header and one row.
// `filename` is the PDF name, `proforma` the document number, `html_file` the
// HTML copy's name. A record already holding the name is never written over:
// the new one takes "-2", "-3", ... before ".csv". The file is replaced
// atomically. Returns its path; throws when it cannot be written.
std::filesystem::path _save_report_csv(const Json& data, const std::string& filename = "",
                                       const std::string& proforma = "",
                                       const std::string& html_file = "", TimePoint at = now());

// The first data row of a record as column name -> text (an empty object when
// the file has only its header). A byte-order mark is skipped. Throws when
// the file cannot be read or is not UTF-8.
Json read_record_row(const std::filesystem::path& path);

// The history items of every record directly in the export folder, ordered by
// file name descending (compared in lower case). Unreadable records, and
// links that lead out of the folder, are left out. Items of technical
// reports keep the page their record names; an older record that names none
// gets the page found by _technical_html_for_csv. Their `archivo_pdf` (the
// placeholder) comes out empty.
std::vector<Json> _report_items();

// The record in the export folder named by the last component of `filename`
// (slash or backslash separated), when that component begins with "reporte_",
// ends with ".csv" and such a file exists there (a link whose real path
// leaves the folder counts as absent); otherwise nothing.
std::optional<std::filesystem::path> _report_csv_path(const std::string& filename);

// The name of the page (RT-*.html in the reports folder) whose modification
// time is closest to the record's, when less than 300 seconds apart; an empty
// text otherwise or on any file-system error. Only for records that do not
// name their page. Links leading out of the reports folder, and a reports
// folder that leads out of the export folder, are not looked at.
std::string _technical_html_for_csv(const std::filesystem::path& csv_path);

}  // namespace kv
