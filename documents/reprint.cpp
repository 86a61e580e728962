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
#include "web/pages.h"
#include "platform/platform.h"

namespace kv {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPlaceholder = "reporte_tecnico.html";
constexpr const char* kPlainText = "text/plain; charset=utf-8";
constexpr const char* kNotFoundText =
    "No se pudo reimprimir: la unidad de reportes no esta disponible en este momento. "
    "Verifica que Z:\\POSTVENTA\\Devoluciones\\reportes este conectado y volve a intentar.";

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
  for (const fs::path& path : list_files(folder)) {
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
// finds nothing, so the search goes on to the next folder.
std::optional<fs::path> find_in_folder(const fs::path& folder, const std::string& name) {
  try {
    if (name == kPlaceholder) {
      if (auto page = newest_page(folder)) return page;
    }
    std::error_code ec;
    const fs::path path = folder / name;
    if (fs::is_regular_file(path, ec)) return path;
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

  if (auto found = find_in_folder(reports, name)) return found;
  return find_in_folder(platform::network_reports_dir(), name);
}

// The whole file, or the operating system's error.
std::error_code read_bytes(const fs::path& path, std::string& out) {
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

bool is_token_char(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Content-Disposition for showing a file in the browser. Plain names go as
// they are; any other name is quoted with a safe ASCII stand-in and its UTF-8
// form, so no file name can break the header.
std::string inline_disposition(const std::string& name) {
  bool token = !name.empty();
  for (unsigned char c : name) token = token && is_token_char(c);
  if (token) return "inline; filename=" + name;
  std::string fallback, encoded;
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : name) {
    const bool printable = c >= 0x20 && c < 0x7F;
    fallback += (printable && c != '"' && c != '\\') ? static_cast<char>(c) : '_';
    if (is_token_char(c)) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += hex[c >> 4];
      encoded += hex[c & 0xF];
    }
  }
  return "inline; filename=\"" + fallback + "\"; filename*=UTF-8''" + encoded;
}

// The bare names of the documents that records other than `except` name.
std::set<std::string> documents_of_other_records(const fs::path& except) {
  std::set<std::string> names;
  for (const fs::path& path : list_files(export_dir())) {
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

Response report_file_view(Request& request) {
  const std::string asked = request.params["filename"];
  const auto path = _report_file_path(asked);
  if (!path) return Response::text(kNotFoundText, kPlainText, 404);

  std::string bytes;
  if (const std::error_code error = read_bytes(*path, bytes)) {
    return Response::text("No se pudo abrir el reporte " + base_name(asked) + ": " + error.message(),
                          kPlainText, 500);
  }
  const std::string document = path->filename().string();
  if (ends_with(ascii_lower(document), ".html")) {
    return Response::text(replace_invalid_utf8(bytes), "text/html; charset=utf-8");
  }
  Response answer = Response::text(std::move(bytes), content_type_for(document));
  answer.headers.emplace_back("Content-Disposition", inline_disposition(document));
  return answer;
}

Response delete_report(const std::string& name) {
  const auto record = _report_csv_path(name);
  if (!record) return Response::error("Reporte no encontrado", 404);

  const Json row = read_record_row(*record);
  const fs::path reports = report_dir();
  // Several issues of one order share one PDF name: a document that another
  // record still names stays, or that record would lose it.
  const std::set<std::string> still_named = documents_of_other_records(*record);
  for (const char* key : {"archivo_html", "archivo_pdf"}) {
    const std::string document = base_name(column(row, key));
    if (document.empty() || still_named.count(document)) continue;
    std::error_code ec;
    const fs::path path = reports / document;
    if (fs::is_directory(fs::symlink_status(path, ec))) continue;
    fs::remove(path, ec);
  }
  fs::remove(*record);

  Json answer = Json::object();
  answer["status"] = "ok";
  return Response::json(answer);
}

Response report_delete_view(Request& request) { return delete_report(request.params["filename"]); }

}  // namespace kv
