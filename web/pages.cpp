#include "web/pages.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "common/text.h"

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
  const std::string ext = ascii_lower(fs::path(filename).extension().string());
  for (const auto& [e, type] : kTypes)
    if (ext == e) return type;
  return "application/octet-stream";
}

std::optional<fs::path> file_inside(const fs::path& folder, const std::string& relative) {
  if (relative.empty() || relative.find('\0') != std::string::npos ||
      relative.find('\\') != std::string::npos || relative.front() == '/') {
    return std::nullopt;
  }
  fs::path path = folder;
  for (const std::string& part : split(relative, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    path /= part;
  }
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  // A symbolic link inside the folder must not lead out of it either.
  const fs::path real_folder = fs::weakly_canonical(folder, ec);
  const fs::path real_file = fs::weakly_canonical(path, ec);
  if (ec) return std::nullopt;
  auto [end, _] = std::mismatch(real_folder.begin(), real_folder.end(), real_file.begin(), real_file.end());
  if (end != real_folder.end()) return std::nullopt;
  return path;
}

std::string iso_local_time(const LocalTime& t) {
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour,
                                t.minute, t.second);
  if (t.microsecond != 0) out += fmt::format(".{:06}", t.microsecond);
  return out;
}

}  // namespace kv
