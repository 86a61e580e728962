/*
 * Serves the static side of the site. A requested relative path becomes a file path only when it
 * names a regular file that still lies inside the given folder once links are resolved, and a
 * file's extension picks its Content-Type. Beside these, the code builds a self-contained 503
 * login page and formats a LocalTime as ISO-8601 text. Nothing here keeps state between calls
 * except the static tables and the page text.
 */
#include "web/pages.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "common/text.h"
#include "web/server.h"

namespace kv {

namespace fs = std::filesystem;

std::string content_type_for(const std::string& filename) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".json", "application/json"},
      {".png", "image/png"},                 {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},               {".gif", "image/gif"},
      {".svg", "image/svg+xml"},             {".ico", "image/vnd.microsoft.icon"},
      {".webp", "image/webp"},               {".woff", "font/woff"},
      {".woff2", "font/woff2"},              {".txt", "text/plain; charset=utf-8"},
      {".csv", "text/csv; charset=utf-8"},   {".pdf", "application/pdf"},
      {".map", "application/json"}};
  // Extensions compare in lower case, so "LOGO.PNG" gives image/png. Only the last suffix counts
  // ("a.tar.gz" gives ".gz"), and a missing or unlisted one gives application/octet-stream.
  const std::string ext = ascii_lower(fs::path(filename).extension().string());
  for (const auto& [e, type] : kTypes)
    if (ext == e) return type;
  return "application/octet-stream";
}

std::optional<fs::path> file_inside(const fs::path& folder, const std::string& relative) {
  // An absolute path is refused before joining, because /= would put it in place of the folder
  // instead of under it.
  if (relative.empty() || relative.find('\0') != std::string::npos ||
      relative.find('\\') != std::string::npos || relative.front() == '/') {
    return std::nullopt;
  }
  fs::path path = folder;
  for (const std::string& part : split(relative, '/')) {
    // Empty and "." segments, as in "css//a.css" or "./a.css", are dropped, while any ".." refuses
    // the whole path.
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    path /= part;
  }
  std::error_code ec;
  // This test follows links, so a link to a regular file passes here; a folder, a missing path or
  // an error gives nothing.
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  // A symbolic link inside the folder must not lead out of it either.
  const fs::path real_folder = fs::weakly_canonical(folder, ec);
  const fs::path real_file = fs::weakly_canonical(path, ec);
  if (ec) return std::nullopt;
  // The folder's resolved components must be a prefix of the file's. With folder /srv/static,
  // /srv/static/css/a.css passes, while /srv/static-old/a.css fails at its last component, which a
  // plain string prefix check would let through.
  auto [end, _] = std::mismatch(real_folder.begin(), real_folder.end(), real_file.begin(), real_file.end());
  if (end != real_folder.end()) return std::nullopt;
  // The path returned is the joined one, not its resolved form.
  return path;
}

Response login_unavailable_page() {
  // Built here, not read from the static folder: it must come out whatever
  // state the server is in. The style sheet is the login page's; without
  // it the page still reads plainly.
  static const std::string kPage =
      "<!doctype html>\n"
      "<html lang=\"es\">\n"
      "<head>\n"
      "  <meta charset=\"utf-8\">\n"
      "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "  <title>Ingresar \u00B7 Devoluciones Postventa</title>\n"
      "  <link rel=\"icon\" type=\"image/png\" href=\"/favicon.ico\">\n"
      "  <link rel=\"stylesheet\" href=\"/static/css/style.css\">\n"
      "</head>\n"
      "<body class=\"login-page\">\n"
      "  <main class=\"login-card\">\n"
      "    <header class=\"login-head\">\n"
      "      <img src=\"/static/logo.png\" alt=\"\" width=\"56\" height=\"56\">\n"
      "      <div>\n"
      "        <h1>Devoluciones</h1>\n"
      "        <p class=\"muted\">Postventa \u00B7 ingres\u00E1 con tu usuario de la empresa</p>\n"
      "      </div>\n"
      "    </header>\n"
      "    <p class=\"msg warn\" role=\"alert\">El servidor no pudo atender el ingreso en este momento: est\u00E1 "
      "ocupado o se est\u00E1 deteniendo. Esper\u00E1 unos segundos e intent\u00E1 de nuevo.</p>\n"
      "    <p><a href=\"/login\">Volver a intentar</a></p>\n"
      "  </main>\n"
      "</body>\n"
      "</html>\n";
  return Response::text(kPage, "text/html; charset=utf-8", 503);
}

std::string iso_local_time(const LocalTime& t) {
  // Every field is zero-padded to a fixed width, the year to four digits.
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour,
                                t.minute, t.second);
  // Microseconds are added only when nonzero: 5000 gives ".005000", while 0 ends the text at the
  // seconds.
  if (t.microsecond != 0) out += fmt::format(".{:06}", t.microsecond);
  return out;
}

}  // namespace kv
