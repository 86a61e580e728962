#include "web/frame.h"

#include <stdexcept>

#include "common/text.h"

namespace kv {

std::string Request::query_value(const std::string& name, const std::string& fallback) const {
  auto it = query.find(name);
  return it == query.end() ? fallback : it->second;
}

bool Request::has_query(const std::string& name) const { return query.count(name) > 0; }

std::string Request::form_value(const std::string& name, const std::string& fallback) const {
  auto it = form.find(name);
  return it == form.end() ? fallback : it->second;
}

std::string Request::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

const UploadedFile* Request::file(const std::string& field) const {
  for (const auto& f : files)
    if (f.field == field) return &f;
  return nullptr;
}

Json Request::json_body() const {
  // Parsing is iterative, but writing a value back (answers, CSV cells,
  // config.json) recurses once per level: a body of a few megabytes of
  // brackets would overflow the stack of the request thread and take the
  // whole server down. No body of the front end nests more than a few levels.
  bool too_deep = false;
  auto limit_depth = [&too_deep](int depth, Json::parse_event_t event, Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= kMaxBodyNesting) {
      too_deep = true;
      return false;
    }
    return true;
  };
  Json value = Json::parse(body, limit_depth, /*allow_exceptions=*/false);
  if (value.is_discarded() || too_deep) throw BadRequest("the body is not JSON");
  if (is_empty_value(value)) return Json::object();
  if (!value.is_object()) throw std::runtime_error("the JSON body is not an object");
  return value;
}

Response Response::json(const Json& value, int status) {
  Response r;
  r.status = status;
  r.content_type = "application/json";
  r.body = value.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
  r.body += '\n';
  return r;
}

Response Response::error(const std::string& message, int status) {
  Json body = Json::object();
  body["error"] = message;
  return json(body, status);
}

Response Response::redirect(const std::string& location) {
  Response r;
  r.status = 302;
  r.content_type = "text/html; charset=utf-8";
  const std::string escaped = html_escape(location);
  r.body = "<!doctype html>\n<html lang=en>\n<title>Redirecting...</title>\n<h1>Redirecting...</h1>\n"
           "<p>You should be redirected automatically to the target URL: <a href=\"" +
           escaped + "\">" + escaped + "</a>. If not, click the link.\n";
  r.headers.emplace_back("Location", location);
  return r;
}

Response Response::text(std::string body, std::string content_type, int status) {
  Response r;
  r.status = status;
  r.content_type = std::move(content_type);
  r.body = std::move(body);
  return r;
}

namespace {

std::vector<std::string> path_segments(const std::string& path) {
  // "/a/b" -> {"a", "b"}; a trailing slash gives a last empty segment.
  std::vector<std::string> parts = split(path, '/');
  if (!parts.empty() && parts.front().empty()) parts.erase(parts.begin());
  return parts;
}

bool match_pattern(const std::string& pattern, const std::string& path,
                   std::map<std::string, std::string>& params) {
  if (path.empty() || path[0] != '/') return false;
  const std::vector<std::string> want = path_segments(pattern);
  const std::vector<std::string> got = path_segments(path);
  for (size_t i = 0; i < want.size(); ++i) {
    const std::string& w = want[i];
    if (w.starts_with("<path:") && w.ends_with(">")) {
      // The rest of the path, slashes included; at least one character.
      std::string rest;
      for (size_t k = i; k < got.size(); ++k) {
        if (k > i) rest += '/';
        rest += got[k];
      }
      if (rest.empty() || rest[0] == '/') return false;
      params[w.substr(6, w.size() - 7)] = rest;
      return true;
    }
    if (i >= got.size() || got[i] != w) return false;
  }
  return want.size() == got.size();
}

}  // namespace

void RouteTable::add(std::vector<std::string> methods, std::string pattern, std::string endpoint,
                     Handler handler) {
  for (const Route& r : routes_) {
    if (r.endpoint == endpoint) throw std::logic_error("duplicate endpoint " + endpoint);
  }
  routes_.push_back(Route{std::move(methods), std::move(pattern), std::move(endpoint), std::move(handler)});
}

RouteTable::Match RouteTable::match(const std::string& method, const std::string& path) const {
  const std::string wanted = method == "HEAD" ? "GET" : method;
  Match result;
  for (const Route& r : routes_) {
    std::map<std::string, std::string> params;
    if (!match_pattern(r.pattern, path, params)) continue;
    result.path_exists = true;
    for (const std::string& m : r.methods) {
      if (m == wanted) {
        result.route = &r;
        result.params = std::move(params);
        return result;
      }
    }
  }
  return result;
}

}  // namespace kv
