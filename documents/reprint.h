// Reprinting and deleting issued documents by the names the history shows:
// a record's file name, a document's file name, or the technical report's
// placeholder "reporte_tecnico.html".
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/json.h"
#include "web/frame.h"

namespace kv {

// The document to answer for `name`, reduced first to its last component
// (an empty, "." or ".." name finds nothing). A record name found in the
// export folder is followed to the document it names: `archivo_html`, else
// for a technical report the page found by time, else `archivo_pdf`; a record
// that cannot be read, names nothing, or leads back to itself finds nothing.
// Any other name is looked for in the reports folder, then in the network
// reports folder; there "reporte_tecnico.html" stands for the newest page
// (RT-*.html) of the folder. Never answers a record or a file outside those
// two folders. Throws only when the reports folder cannot be created.
std::optional<std::filesystem::path> _report_file_path(const std::string& name);

// GET /api/report-file/<path:filename>: the document found for the name,
// HTML as UTF-8 text (bad bytes replaced), anything else inline under its own
// name; failures as plain text (404 when nothing is found, 500 when the file
// cannot be read).
Response report_file_view(Request& request);

// Deletes the record `name` (a record name of the export folder) with the
// documents it names in the reports folder, keeping a document that another
// record still names. Documents of the network folder are never touched.
// Answers {"status": "ok"}, or 404 "Reporte no encontrado" with nothing
// removed when `name` is not a record of the export folder. Throws when the
// record cannot be read or removed.
Response delete_report(const std::string& name);

// DELETE /api/report-delete/<path:filename>.
Response report_delete_view(Request& request);

}  // namespace kv
