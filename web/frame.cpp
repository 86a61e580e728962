#include "web/frame.h"

#include <stdexcept>
#include <algorithm>
#include <cstdint>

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

namespace {

// What the built value of a body costs on the heap, as the library lays it
// out: every value is 16 bytes in its parent's storage (an object's member is
// 48, key included); a text, an object and an array are blocks of their own;
// keys and texts longer than the string's inner buffer add their bytes.
// Allocator overhead counted at 16 bytes a block. Tearing a value down moves
// every element aside first (the library's way to avoid deep recursion):
// another 16 bytes a value for a moment.
constexpr size_t kValueBytes = 16;
constexpr size_t kTeardownBytes = 16;
constexpr size_t kMemberBytes = 48;
constexpr size_t kBlockOverhead = 16;
constexpr size_t kTextBlock = 32 + kBlockOverhead;
constexpr size_t kContainerBlock = 24 + 8 + kBlockOverhead;

size_t text_bytes(size_t length) {
  return length <= 15 ? 0 : ((length + 1 + 15) & ~size_t{15}) + kBlockOverhead;
}

// The first pass over a body: only counts, so that a body too deep, with too
// many keys in one object, or that would cost too much once built is refused
// before anything is built. Writing a value back (answers, CSV cells,
// config.json) recurses once per level, and a body of a few megabytes of
// brackets would overflow a handler's stack; no body of the front end nests
// more than a few levels or comes near the key cap. The size of every
// container, in the order they open, lets the second pass size each one once.
class BodyShape {
 public:
  explicit BodyShape(size_t max_cost) : max_cost_(max_cost) {}

  bool too_large = false;
  size_t cost = kValueBytes;  // the root
  std::vector<uint32_t> sizes;

  bool null() { return value(); }
  bool boolean(bool) { return value(); }
  bool number_integer(Json::number_integer_t) { return value(); }
  bool number_unsigned(Json::number_unsigned_t) { return value(); }
  bool number_float(Json::number_float_t, const Json::string_t&) { return value(); }
  bool string(Json::string_t& v) { return value() && add(kTextBlock + text_bytes(v.size())); }
  bool binary(Json::binary_t&) { return value(); }
  bool start_object(std::size_t) { return value() && open(true); }
  bool key(Json::string_t& k) {
    Open& top = open_.back();
    if (++sizes[top.index] > kMaxBodyKeys) return refuse();
    return add(kMemberBytes + text_bytes(k.size()));
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return value() && open(false); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  struct Open {
    size_t index;  // into sizes
    bool object;
  };

  // One more value where the parse stands: an array's element costs its slot.
  bool value() {
    if (open_.empty() || open_.back().object) return add(kTeardownBytes);
    ++sizes[open_.back().index];
    return add(kValueBytes + kTeardownBytes);
  }
  bool open(bool object) {
    // Same count as always: the containers around this one.
    if (open_.size() >= static_cast<size_t>(kMaxBodyNesting)) return refuse();
    open_.push_back(Open{sizes.size(), object});
    sizes.push_back(0);
    return add(kContainerBlock);
  }
  bool close() {
    open_.pop_back();
    return true;
  }
  bool add(size_t bytes) {
    cost += bytes;
    return cost <= max_cost_ || refuse();
  }
  bool refuse() {
    too_large = true;
    return false;
  }

  const size_t max_cost_;
  std::vector<Open> open_;
};

}  // namespace

Json Request::json_body() const {
  BodyShape shape(kMaxBodyCostFactor * body.size() + kBodyCostFloor);
  if (!Json::sax_parse(body, &shape) || shape.too_large) throw BadRequest("the body is not JSON");
  // The body itself stays held beside what is built from it.
  if (memory && !memory->hold_at_least(body.capacity() + shape.cost)) throw HttpStatus(503);
  // The second pass builds the value in time linear in its size, each
  // container sized once from the first pass's counts.
  Json value;
  if (!parse_json_linear(body, value, nullptr, &shape.sizes)) throw BadRequest("the body is not JSON");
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
                     Handler handler, Lane lane, BodyLimit limit) {
  for (const Route& r : routes_) {
    if (r.endpoint != endpoint) continue;
    // One endpoint may be registered once per method, so that its methods can
    // run in different lanes (a page that a GET serves, a POST that waits on a
    // database) and read different bodies.
    for (const std::string& m : methods) {
      if (r.pattern != pattern || std::find(r.methods.begin(), r.methods.end(), m) != r.methods.end())
        throw std::logic_error("duplicate endpoint " + endpoint);
    }
  }
  routes_.push_back(Route{std::move(methods), std::move(pattern), std::move(endpoint), std::move(handler), lane,
                          limit});
}

void RouteTable::add(std::vector<std::string> methods, std::string pattern, std::string endpoint,
                     Handler handler, Lane lane) {
  // GET and DELETE carry no body; a route that takes any other method takes
  // a small form unless it says otherwise.
  const bool takes_body = std::any_of(methods.begin(), methods.end(),
                                      [](const std::string& m) { return m != "GET" && m != "DELETE"; });
  const BodyLimit limit{takes_body ? kDefaultPostBodyBytes : 0};
  add(std::move(methods), std::move(pattern), std::move(endpoint), std::move(handler), lane, limit);
}

void RouteTable::add(std::vector<std::string> methods, std::string pattern, std::string endpoint,
                     Handler handler, BodyLimit limit) {
  add(std::move(methods), std::move(pattern), std::move(endpoint), std::move(handler), Lane::general, limit);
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
