#include "documents/reprint.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <system_error>

#include "common/files.h"
#include "common/text.h"
#include "documents/records.h"
#include "config/config.h"
#include "platform/platform.h"

namespace kv {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPlaceholder = kTechnicalPlaceholder;

std::string column(const Json& row, const char* name) {
  const Json& value = get_or_null(row, name);
  return value.is_string() ? value.get<std::string>() : std::string();
}

bool is_page_name(const std::string& name) {
  return glob_match("RT-*.html", name, /*ignore_case=*/false);
}

// The newest page of `folder`, or nothing when it holds none. Pages of equal
// time are told apart by name, the later number winning.
std::optional<fs::path> newest_page(const fs::path& folder) {
  std::optional<fs::path> best;
  double best_time = 0;
  for (const fs::path& path : list_files_inside(folder)) {
    const std::string name = path.filename().string();
    if (!is_page_name(name)) continue;
    const std::optional<double> time = modification_time(path);
    if (!time) continue;
    if (!best || *time > best_time || (*time == best_time && name > best->filename().string())) {
      best = path;
      best_time = *time;
    }
  }
  return best;
}

// `name` (already a bare file name) in one folder; a file-system error there
// finds nothing, so the search goes on to the next folder. The folder must
// stay inside `root` (the folder it belongs in) and the file inside the
// folder: whatever a link leads to elsewhere counts as absent.
std::optional<fs::path> find_in_folder(const fs::path& folder, const fs::path& root,
                                       const std::string& name) {
  try {
    if (!folder_stays_inside(folder, root)) return std::nullopt;
    if (name == kPlaceholder) {
      if (auto page = newest_page(folder)) return page;
    }
    return file_inside_folder(folder, name);
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

std::optional<fs::path> find_document(const std::string& given, const fs::path& reports,
                                      std::set<std::string>& following) {
  const std::string name = base_name(given);
  if (name.empty()) return std::nullopt;

  if (const auto record = _report_csv_path(name)) {
    // A record that leads back to one already being followed finds nothing.
    if (!following.insert(name).second) return std::nullopt;
    try {
      const Json row = read_record_row(*record);
      std::string document = base_name(column(row, "archivo_html"));
      if (document.empty() && column(row, "tipo_reporte") == "reporte_tecnico") {
        document = _technical_html_for_csv(*record);
      }
      if (document.empty()) document = base_name(column(row, "archivo_pdf"));
      if (document.empty()) return std::nullopt;
      return find_document(document, reports, following);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  if (auto found = find_in_folder(reports, export_dir(), name)) return found;
  return find_in_folder(platform::network_reports_dir(), platform::drive_z_root(), name);
}

}  // namespace

std::error_code read_document(const fs::path& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {errno, std::generic_category()};
  std::error_code result;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      result = {errno, std::generic_category()};
      break;
    }
  }
  ::close(fd);
  return result;
}

namespace {

// The bare names of the documents that records other than `except` name.
std::set<std::string> documents_of_other_records(const fs::path& except) {
  std::set<std::string> names;
  for (const fs::path& path : list_files_inside(export_dir())) {
    if (path == except || !glob_match("reporte_*.csv", path.filename().string(), false)) continue;
    try {
      const Json row = read_record_row(path);
      for (const char* key : {"archivo_html", "archivo_pdf"}) {
        const std::string name = base_name(column(row, key));
        if (!name.empty()) names.insert(name);
      }
    } catch (const std::exception&) {
    }
  }
  return names;
}

}  // namespace

std::optional<fs::path> _report_file_path(const std::string& name) {
  const fs::path reports = report_dir();
  std::set<std::string> following;
  return find_document(name, reports, following);
}

bool delete_report(const std::string& name) {
  const auto record = _report_csv_path(name);
  if (!record) return false;

  const Json row = read_record_row(*record);
  const fs::path reports = report_dir();
  // A reports folder that leads out of the export folder is not ours to
  // empty: only the record goes.
  const bool reports_ours = folder_stays_inside(reports, export_dir());
  // Several issues of one order share one PDF name: a document that another
  // record still names stays, or that record would lose it.
  const std::set<std::string> still_named = documents_of_other_records(*record);
  for (const char* key : {"archivo_html", "archivo_pdf"}) {
    const std::string document = base_name(column(row, key));
    if (!reports_ours || document.empty() || still_named.count(document)) continue;
    std::error_code ec;
    const fs::path path = reports / document;
    if (fs::is_directory(fs::symlink_status(path, ec))) continue;
    fs::remove(path, ec);
  }
  fs::remove(*record);
  return true;
}

}  // namespace kv
