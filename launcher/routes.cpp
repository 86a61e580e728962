// Pages, login and logout, health and configuration.
#include <fmt/format.h>

#include <cctype>
#include <system_error>

#include "common/files.h"
#include "common/log.h"
#include "common/text.h"
#include "common/time.h"
#include "launcher/auth.h"
#include "launcher/config.h"
#include "launcher/frame.h"
#include "launcher/pages.h"
#include "launcher/settings.h"

namespace kv {

namespace fs = std::filesystem;

// Picks the Content-Type from the lower-cased extension, so "LOGO.PNG" gives "image/png"; a
// missing or unlisted extension gives application/octet-stream.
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
  // extension() keeps the dot and only the last one, so "app.min.JS" gives ".js" and "data.tar.gz"
  // matches nothing.
  const std::string ext = ascii_lower(fs::path(filename).extension().string());
  for (const auto& [e, type] : kTypes)
    if (ext == e) return type;
  return "application/octet-stream";
}

// Returns the joined path only for a relative, slash-separated name that names a regular file
// whose real location stays inside the folder; anything else gives nullopt.
std::optional<fs::path> file_inside(const fs::path& folder, const std::string& relative) {
  if (relative.empty() || relative.find('\0') != std::string::npos ||
      relative.find('\\') != std::string::npos || relative.front() == '/') {
    return std::nullopt;
  }
  fs::path path = folder;
  for (const std::string& part : split(relative, '/')) {
    // Empty and "." segments are skipped, so "css//./site.css" becomes folder/css/site.css.
    if (part.empty() || part == ".") continue;
    // Any ".." refuses the whole name, even one that would end up back inside the folder.
    if (part == "..") return std::nullopt;
    path /= part;
  }
  std::error_code ec;
  // is_regular_file follows links, so a link to a file passes here and is checked against the
  // folder below.
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  // A symbolic link inside the folder must not lead out of it either.
  const fs::path real_folder = fs::weakly_canonical(folder, ec);
  const fs::path real_file = fs::weakly_canonical(path, ec);
  if (ec) return std::nullopt;
  // Comparing path components instead of strings keeps a sibling such as "static2" from passing as
  // inside "static".
  auto [end, _] = std::mismatch(real_folder.begin(), real_folder.end(), real_file.begin(), real_file.end());
  if (end != real_folder.end()) return std::nullopt;
  // The path handed back is the joined one, not the canonical one.
  return path;
}

std::string iso_local_time(const LocalTime& t) {
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour,
                                t.minute, t.second);
  // Microseconds appear only when nonzero, padded to six digits: 5 gives ".000005".
  if (t.microsecond != 0) out += fmt::format(".{:06}", t.microsecond);
  return out;
}

namespace {

fs::path static_dir() { return app_paths().resource_dir / "static"; }

// A refused name and an unreadable file both end in 404.
Response send_static(const std::string& relative) {
  auto path = file_inside(static_dir(), relative);
  if (!path) throw HttpStatus(404);
  auto bytes = read_file(*path);
  if (!bytes) throw HttpStatus(404);
  Response r = Response::text(std::move(*bytes), content_type_for(path->filename().string()));
  r.headers.emplace_back("Cache-Control", "no-cache");
  return r;
}

Response login_view(Request& req) {
  if (req.method == "GET") {
    // A GET from a session that is already authenticated skips the login page.
    if (is_truthy(get_or_null(req.session, "authenticated"))) return Response::redirect("/");
    return send_static("login.html");
  }
  const std::string username = req.form_value("username");
  const std::string password = req.form_value("password");
  std::optional<Json> employee;
  try {
    employee = authenticate_employee(startup().share, username, password);
  } catch (const std::exception& e) {
    log::warning("No se pudo validar el empleado: {}", e.what());
    return Response::redirect("/login?error=db");
  }
  if (!employee) return Response::redirect("/login?error=1");

  auto text_of = [&](const char* key) { return value_text(get_or_null(*employee, key)); };
  Json session = Json::object();
  session["authenticated"] = true;
  const std::string usuario = text_of("usuario");
  // Falls back to the typed user name when the record has no usuario text.
  session["username"] = usuario.empty() ? username : usuario;
  session["employee_name"] = text_of("nombre_empleado");
  // The id keeps the record's JSON value; the other fields are turned into text.
  session["employee_id"] = get_or_null(*employee, "id_empleado");
  session["employee_role"] = text_of("rango");
  req.session = std::move(session);
  req.session_changed = true;
  return Response::redirect("/");
}

Response logout_view(Request& req) {
  // Logging out swaps in an empty object instead of removing keys one by one.
  req.session = Json::object();
  req.session_changed = true;
  return Response::redirect("/login");
}

Response favicon_view(Request&) {
  auto bytes = read_file(static_dir() / "logo.png");
  // A missing logo is thrown as an error rather than answered with 404.
  if (!bytes) throw std::runtime_error("logo.png missing from the static folder");
  return Response::text(std::move(*bytes), "image/png");
}

Response ping_view(Request&) {
  Json body = Json::object();
  body["status"] = "ok";
  body["time"] = iso_local_time(to_local(now()));
  return Response::json(body);
}

Response save_config_view(Request& req) {
  const Json body = req.json_body();
  Json changes = Json::object();
  // Only these four keys are passed to save_config, so any other body key is dropped; a body with
  // none of them saves an empty set of changes.
  for (const char* key : {"csv_path", "header_text", "keybindings", "reporte_counter"}) {
    if (body.contains(key)) changes[key] = body[key];
  }
  save_config(changes);
  // The answer is the public configuration read after saving.
  return Response::json(public_config());
}

}  // namespace

void register_launcher_routes(RouteTable& table) {
  table.add({"GET", "POST"}, "/login", "login", login_view);
  table.add({"POST"}, "/logout", "logout", logout_view);
  // "/" and "/static/..." both go through send_static, so both keep to the static folder.
  table.add({"GET"}, "/", "index", [](Request&) { return send_static("index.html"); });
  table.add({"GET"}, "/favicon.ico", "favicon", favicon_view);
  table.add({"GET"}, "/static/<path:filename>", "static",
            [](Request& req) { return send_static(req.params.at("filename")); });
  table.add({"GET"}, "/api/ping", "ping", ping_view);
  table.add({"GET"}, "/api/config", "api_get_config", [](Request&) { return Response::json(public_config()); });
  table.add({"POST"}, "/api/config", "api_save_config", save_config_view);
}

}  // namespace kv
