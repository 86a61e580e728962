// Reprinting and deleting issued documents by the names the history shows:
// a record's file name, a document's file name, or the technical report's
// placeholder "reporte_tecnico.html".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "common/json.h"

namespace kv {

// The document to answer for `name`, reduced first to its last component
// (an empty, "." or ".." name finds nothing). A record name found in the
// export folder is followed to the document it names: `archivo_html`, else
// for a technical report the page found by time, else `archivo_pdf`; a record
// that cannot be read, names nothing, or leads back to itself finds nothing.
// Any other name is looked for in the reports folder, then in the network
// reports folder; there "reporte_tecnico.html" stands for the newest page
// (RT-*.html) of the folder. Never answers a record or a file outside those
// two folders, and never a file whose real path leaves its folder (nor a file
// of a folder that is a link leading out of where it belongs). Throws only
// when the reports folder cannot be created.
std::optional<std::filesystem::path> _report_file_path(const std::string& name);

// Reads the whole document at `path` into `out`; the operating system's
// error when it cannot be opened or read.
std::error_code read_document(const std::filesystem::path& path, std::string& out);

// Deletes the record `name` (a record name of the export folder) with the
// documents it names in the reports folder, keeping a document that another
// record still names. Documents of the network folder are never touched, nor
// those of a reports folder that leads out of the export folder. False, with
// nothing removed, when `name` is not a record of the export folder. Throws
// when the record cannot be read or removed.
bool delete_report(const std::string& name);

}  // namespace kv
