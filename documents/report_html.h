// The HTML copy of an issued voucher: the page kept in the reports folder that
// the reprint opens.
#pragma once

#include <filesystem>
#include <string>

#include "common/json.h"
#include "common/time.h"

namespace kv {

// The page of the copy for request `data` under `title` and the document
// number `proforma`, with an optional bold `extra_note`. `at` gives the date
// shown when the request has no `fecha`. Every value and fixed text is
// HTML-escaped.
std::string _report_html(const Json& data, const std::string& title, const std::string& proforma,
                         const std::string& extra_note = "", TimePoint at = now());

// Writes _report_html into the reports folder (created when missing) as
// <proforma>_<title as file-name part, lower case>_<%d-%m-%y_%H-%M>.html,
// UTF-8 without a byte-order mark, replacing a file of that name atomically.
// Returns its path.
std::filesystem::path _save_report_html(const Json& data, const std::string& title,
                                        const std::string& proforma,
                                        const std::string& extra_note = "", TimePoint at = now());

}  // namespace kv
