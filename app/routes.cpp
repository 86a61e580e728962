// Pages, login and logout, health and configuration.
#include <fmt/format.h>

#include <cctype>
#include <system_error>

#include "common/files.h"
#include "common/log.h"
#include "common/text.h"
#include "common/time.h"
#include "app/auth.h"
#include "app/routes.h"
#include "documents/numbers.h"
#include "documents/routes.h"
#include "lookup/routes.h"
#include "returns/routes.h"
#include "config/config.h"
#include "app/routes.h"
#include "web/frame.h"
#include "web/pages.h"
#include "config/settings.h"

namespace kv {

namespace fs = std::filesystem;

namespace {

fs::path static_dir() { return app_paths().resource_dir / "static"; }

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
  session["username"] = usuario.empty() ? username : usuario;
  session["employee_name"] = text_of("nombre_empleado");
  session["employee_id"] = get_or_null(*employee, "id_empleado");
  session["employee_role"] = text_of("rango");
  req.session = std::move(session);
  req.session_changed = true;
  return Response::redirect("/");
}

Response logout_view(Request& req) {
  req.session = Json::object();
  req.session_changed = true;
  return Response::redirect("/login");
}

Response favicon_view(Request&) {
  auto bytes = read_file(static_dir() / "logo.png");
  if (!bytes) throw std::runtime_error("logo.png missing from the static folder");
  return Response::text(std::move(*bytes), "image/png");
}

Response ping_view(Request&) {
  Json body = Json::object();
  body["status"] = "ok";
  body["time"] = iso_local_time(to_local(now()));
  return Response::json(body);
}

// Whether the stored counter still is the one a settings form was based on
// (the same whole number, or the same stored value when it is no number).
bool same_counter(const Json& stored, const Json& base) {
  const auto a = counter_number(stored);
  const auto b = counter_number(base);
  if (a && b) return *a == *b;
  return stored == base;
}

std::string counter_words(const Json& stored) {
  if (const auto n = counter_number(stored)) {
    return std::to_string(*n) + " (el pr\u00F3ximo documento sale con el n\u00FAmero " + _proforma_code(*n) + ")";
  }
  if (stored_counter_number(stored)) {
    return stored.dump() + " (no quedan n\u00FAmeros de documento)";
  }
  return stored.dump();
}

// Why a counter of `wanted` would hand out a number again, or nothing.
// `highest` is the highest number ever issued; the lowest number offered is
// one the server itself takes, and when none is left the sentence says so.
std::optional<std::string> issued_counter_error(long long wanted, long long highest) {
  if (wanted > highest) return std::nullopt;
  if (highest >= kMaxReportCounter) {
    return "El contador de documentos no puede quedar en " + std::to_string(wanted) + ": ya se emiti\u00F3 el " +
           _proforma_code(kMaxReportCounter) + ", el \u00FAltimo de ocho cifras, y no quedan n\u00FAmeros de "
           "documento. No se guard\u00F3 nada.";
  }
  return "El contador de documentos no puede quedar en " + std::to_string(wanted) + ": el n\u00FAmero " +
         _proforma_code(highest) + " ya se emiti\u00F3 y un n\u00FAmero no se repite. El valor m\u00E1s bajo "
         "permitido es " + std::to_string(highest + 1) + " (pr\u00F3ximo documento " + _proforma_code(highest + 1) +
         "). No se guard\u00F3 nada.";
}

// Why a settings save's `reporte_counter` cannot be stored, or nothing. Only
// a JSON number that is whole and from 1 to 99,999,999 passes: a text, a
// truth value, null, a fraction or a number out of range would number the
// next document wrongly or not at all.
std::optional<std::string> counter_value_error(const Json& value) {
  if (value.is_number() && counter_number(value)) return std::nullopt;
  std::string shown = value.dump(-1, ' ', true, Json::error_handler_t::replace);  // ASCII: cut anywhere
  if (shown.size() > 40 && value.is_string()) {
    shown = "un texto largo";
  } else if (shown.size() > 40) {
    shown.resize(40);
    shown += "\u2026";
  }
  return "El contador de documentos tiene que ser un n\u00FAmero entero de 1 a 99.999.999 (se recibi\u00F3 " +
         shown + "). No se guard\u00F3 nada.";
}

// Only the four keys are stored. `reporte_counter` must be a whole number
// from 1 to 99,999,999, and never one already issued: the answer to a lower
// one names the lowest number allowed, or says that none is left. A caller
// may also send `reporte_counter_base`, the counter it showed the operator
// before the change: when documents moved the counter meanwhile, the new
// value was chosen against a number that no longer holds, and the save is
// refused with the live value (409) instead of winding the counter back.
// Callers that send only the four keys are served as always.
Response save_config_view(Request& req) {
  const Json body = req.json_body();
  Json changes = Json::object();
  for (const char* key : {"csv_path", "header_text", "keybindings", "reporte_counter"}) {
    if (body.contains(key)) changes[key] = body[key];
  }
  if (changes.contains("keybindings")) {
    if (auto error = keybindings_error(changes["keybindings"])) return Response::error(*error, 400);
  }
  if (changes.contains("reporte_counter")) {
    if (auto error = counter_value_error(changes["reporte_counter"])) return Response::error(*error, 400);
  }
  std::string failure;
  try {
    std::lock_guard<std::recursive_mutex> guard(config_lock());
    if (changes.contains("reporte_counter")) {
      if (body.contains("reporte_counter_base")) {
        const Json live = get_or_null(load_config_for_change(), "reporte_counter");
        if (!same_counter(live, body["reporte_counter_base"])) {
          return Response::error("El contador de documentos cambi\u00F3 mientras tanto: ahora est\u00E1 en " +
                                     counter_words(live) + ". No se guard\u00F3 nada.",
                                 409);
        }
      }
      const long long wanted = *counter_number(changes["reporte_counter"]);
      if (auto error = issued_counter_error(wanted, highest_issued_number())) return Response::error(*error, 400);
    }
    if (save_config(changes, &failure) == ConfigWrite::data_dir_copy) {
      // The copy in the data folder is never read: the change did not take.
      log::error("Configuraci\u00F3n sin guardar: {}", failure);
      const std::string copy = (app_paths().data_dir / "config.json").string();
      return Response::error(failure + ". La configuraci\u00F3n no se guard\u00F3: qued\u00F3 una copia en " + copy +
                                 ", que el programa no lee, y sigue valiendo la anterior.",
                             500);
    }
  } catch (const ConfigUnreadable& e) {
    // A damaged file is not written over with the defaults and this change.
    log::warning("Configuraci\u00F3n sin guardar: {}", e.what());
    return Response::error(e.what(), 500);
  } catch (const NoDocumentNumber& e) {
    // The numbers issued cannot be known, so no counter can be checked.
    log::warning("Configuraci\u00F3n sin guardar: {}", e.what());
    return Response::error(std::string(e.what()) + " No se guard\u00F3 nada.", 500);
  } catch (const fs::filesystem_error& e) {
    log::error("Configuraci\u00F3n sin guardar: {}", e.what());
    return Response::error(write_failure_text(e) +
                               ". La configuraci\u00F3n no se guard\u00F3: sigue valiendo la anterior.",
                           500);
  }
  return Response::json(public_config());
}

}  // namespace

void register_launcher_routes(RouteTable& table) {
  // The page is served like any other; the staff check waits on the staff
  // table with no read time-out, so it waits in a lane of its own, where a
  // locked table holds logins and nothing else.
  table.add({"GET"}, "/login", "login", login_view);
  table.add({"POST"}, "/login", "login", login_view, Lane::login, BodyLimit{kLoginBodyBytes});
  table.add({"POST"}, "/logout", "logout", logout_view);
  table.add({"GET"}, "/", "index", [](Request&) { return send_static("index.html"); }, Lane::io);
  table.add({"GET"}, "/favicon.ico", "favicon", favicon_view, Lane::io);
  table.add({"GET"}, "/static/<path:filename>", "static",
            [](Request& req) { return send_static(req.params.at("filename")); }, Lane::io);
  table.add({"GET"}, "/api/ping", "ping", ping_view, Lane::io);
  table.add({"GET"}, "/api/config", "api_get_config", [](Request&) { return Response::json(public_config()); });
  table.add({"POST"}, "/api/config", "api_save_config", save_config_view, BodyLimit{kSettingsBodyBytes});
}

RouteTable build_route_table() {
  RouteTable table;
  register_launcher_routes(table);
  register_lookup_routes(table);
  register_returns_routes(table);
  register_documents_routes(table);
  return table;
}

}  // namespace kv
