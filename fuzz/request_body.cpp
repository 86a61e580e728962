// One request as the HTTP server hands it to the frame: method, decoded path,
// content type, session cookie and body, through route matching, the login
// guard and the JSON body, and then through the readers every JSON route
// applies to its body (lists of orders, file names, document requests, merge
// requests), none of which touches a file or a database here.
//
// Input: one byte of choices (method, content type, session), the path up to
// the first line feed, then the body.
#include <algorithm>
#include <set>
#include <string>

#include "common/files.h"
#include "common/text.h"
#include "documents/records.h"
#include "documents/request_values.h"
#include "fuzz/targets.h"
#include "web/server.h"
#include "web/session.h"
#include "config/settings.h"
#include "returns/daily_text.h"
#include "returns/duplicates.h"
#include "returns/list_file.h"
#include "returns/open_list.h"
#include "returns/summary.h"

namespace kv::fuzz {

namespace request_body_detail {

constexpr const char* kKey = "fuzz-signing-key";
const TimePoint kNoon = TimePoint{} + std::chrono::hours(24 * 20000 + 12);

// What the routes that take a JSON body do with it, short of the disk.
void read_body(const Json& body) {
  const Json& orders = get_or_null(body, "orders");
  bool orders_ok = true;
  try {
    check_orders(orders);
  } catch (const std::runtime_error&) {
    orders_ok = false;
  }
  if (orders_ok) {
    const std::string bytes = orders_csv_bytes(orders);
    expect(is_valid_utf8(bytes), "a list written from a body is not UTF-8");
    const Json back = parse_orders_csv(bytes);
    size_t products = 0;
    for (const Json& order : orders) products += get_or_null(order, "productos").size();
    size_t read = 0;
    for (const Json& order : back) read += order.at("productos").size();
    expect(read <= products, "a list read back has more products than were written");
    const Json summary = build_summary(orders, kNoon);
    Response::json(summary);
    const std::string text = daily_report_text(orders, kNoon, {});
    expect(is_valid_utf8(text), "a daily text that is not UTF-8");
    for (const Json& order : orders) {
      for (const Json& product : get_or_null(order, "productos")) {
        expect(summary_quantity(get_or_null(product, "cantidad")) >= 1, "a summary quantity under 1");
        _qty(get_or_null(product, "cantidad"));
      }
    }
  }

  // A requested list name is a list name of the export folder, or nothing.
  const std::string name = requested_list_name(get_or_null(body, "filename"));
  expect(name.empty() || (is_list_name(name) && name.find_first_of(std::string("/\\\0", 3)) == std::string::npos),
         "a requested list name that leaves the export folder");

  // Document requests: the type and the part of a file name.
  static const std::set<std::string> kTypes = {"devolucion_pagina", "devolucion_ml", "devolucion",
                                               "cambio_pagina",     "cambio_ml",     "reporte_tecnico"};
  expect(kTypes.count(_report_type(body)) == 1, "an unknown report type");
  for (const char* key : {"nro_pedido", "venta", "apodo"}) {
    const std::string part = _clean_filename(get_or_null(body, key));
    expect(!part.empty() && part.front() != '_' && part.back() != '_' &&
               part.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.-") ==
                   std::string::npos,
           "a file-name part with other characters");
  }
  first_text(body, {"nombre", "comprador"});
  first_text(body, {"cantidad_devuelta", "cantidad"}, "1");

  // A merge request over no lists reads, writes and deletes nothing.
  try {
    const Json answer = resolve_duplicate_lists(body, {}, "/nonexistent/fuzz-exports", kNoon);
    expect(answer == Json{{"status", "ok"}, {"merged", Json::array()}, {"deleted", Json::array()}},
           "a merge over no lists did something");
  } catch (const std::runtime_error&) {
    // Names of the wrong type: the route's generic 500.
  }
}

Response body_route(Request& request) {
  Json body;
  try {
    body = request.json_body();
  } catch (const BadRequest&) {
    throw;
  } catch (const std::runtime_error&) {
    // The frame answers this with its 500 (and a log line this run does not need).
    throw HttpStatus(500);
  }
  expect(body.is_object(), "a JSON body that is not an object");
  read_body(body);
  Json answer = Json::object();
  answer["keys"] = body.size();
  return Response::json(answer);
}

Response file_route(Request& request) {
  const std::string name = base_name(request.params.at("filename"));
  expect(name.find_first_of(std::string("/\\\0", 3)) == std::string::npos && name != "." && name != "..",
         "a base name that can leave its folder");
  if (name.empty()) return Response::error("Archivo no encontrado", 404);
  return Response::text(name, "text/plain; charset=utf-8");
}

Response form_route(Request& request) {
  return Response::redirect(request.form_value("username").empty() ? "/login?error=1" : "/");
}

const RouteTable& table() {
  static const RouteTable routes = [] {
    RouteTable t;
    t.add({"GET", "POST"}, "/login", "login", form_route);
    t.add({"GET"}, "/static/<path:filename>", "static", file_route);
    t.add({"POST"}, "/api/save-csv", "api_save_csv", body_route);
    t.add({"POST"}, "/api/duplicate-csvs/resolve", "resolve_duplicate_csvs_view", body_route);
    t.add({"GET"}, "/api/history/<path:filename>", "api_history_file", file_route);
    t.add({"DELETE"}, "/api/report-delete/<path:filename>", "report_delete_view", file_route);
    return t;
  }();
  return routes;
}

// How many arrays and objects deep a value nests (a scalar: 0).
int nesting(const Json& value) {
  int deepest = 0;
  if (value.is_structured()) {
    for (const Json& child : value) deepest = std::max(deepest, nesting(child));
    ++deepest;
  }
  return deepest;
}

bool is_body_route(const std::string& endpoint) {
  return endpoint == "api_save_csv" || endpoint == "resolve_duplicate_csvs_view";
}

void install_once() {
  static const bool installed = [] {
    StartupSettings settings;
    settings.secret_key = kKey;
    install_settings(std::move(settings));
    return true;
  }();
  (void)installed;
}

}  // namespace request_body_detail

int request_body(const uint8_t* data, size_t size) {
  using namespace request_body_detail;
  install_once();
  if (size == 0) return 0;
  const unsigned choices = data[0];
  std::string_view rest = as_text(data + 1, size - 1);
  const size_t line_end = rest.find('\n');
  const std::string_view path = rest.substr(0, line_end);
  const std::string_view body = line_end == std::string_view::npos ? std::string_view() : rest.substr(line_end + 1);

  static const char* const kMethods[] = {"POST", "GET", "DELETE", "HEAD"};
  static const char* const kTypes[] = {"application/json", "text/plain", "application/x-www-form-urlencoded", ""};
  Request request;
  request.method = kMethods[choices & 3];
  request.path = std::string(path);
  request.target = request.path;
  request.body = std::string(body);
  if (const char* type = kTypes[(choices >> 2) & 3]; *type) request.headers.emplace("content-type", type);
  if (choices & 16) {
    request.headers.emplace("cookie", "session=" + encode_session(Json{{"authenticated", true}}, kKey));
  } else if (choices & 32) {
    request.headers.emplace("cookie", std::string(body.substr(0, 200)));
  }

  const Response response = handle_request(table(), SessionKeys{kKey, false}, request);
  static const std::set<int> kStatuses = {200, 302, 400, 401, 404, 405, 500};
  expect(kStatuses.count(response.status) == 1, "an unexpected status");
  if (response.content_type == "application/json") {
    expect(!Json::parse(response.body, nullptr, false).is_discarded(), "a JSON answer that is not JSON");
  }
  for (const auto& [name, value] : response.headers) {
    expect(value.find_first_of("\r\n") == std::string::npos, "a header with a line break: " + name);
  }
  // A body nested deeper than the frame takes is refused like one that is not
  // JSON, before any reader sees it.
  if (response.status != 401 && response.status != 302 && is_body_route(request.endpoint)) {
    const Json plain = Json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (!plain.is_discarded() && nesting(plain) > kMaxBodyNesting) {
      expect(response.status == 400, "a body nested too deep was read");
    }
  }
  const bool logged_in =
      is_truthy(get_or_null(decode_session(cookie_value(request.header("cookie"), kSessionCookie), kKey),
                            "authenticated"));
  if (!logged_in && request.endpoint != "login" && request.endpoint != "static") {
    expect(response.status == 401 || response.status == 302, "a guarded path answered without a session");
  }
  return 0;
}

}  // namespace kv::fuzz

KV_FUZZ_ENTRY(request_body)
