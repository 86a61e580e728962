#include "lookup/gateway.h"

#include <fmt/format.h>
#include <httplib.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "common/text.h"
#include "lookup/resolved_items.h"
#include "lookup/secret_text.h"
#include "platform/platform.h"

namespace kv {

namespace {

// One gateway call at a time, waits included: the gateway rations its clients
// and answers 429 when they crowd it.
std::mutex _saas_lock;

// The whole catalogue once a catalogue answer has yielded products. Its own
// mutex only keeps readers and the one writer apart; it is never held across
// a gateway call.
std::mutex catalog_mutex;
Json CATALOG_CACHE = Json::array();

std::mutex hooks_mutex;
GatewayHooks hooks;

constexpr long kTimeoutSeconds = 20;
// A wait a gateway asks for is honoured up to here: past it one answer would
// hold every other gateway call of the process behind the lock.
constexpr double kMaxServerWait = 60;

std::string read_env(const char* name) {
  std::function<std::string(const char*)> env;
  {
    std::lock_guard<std::mutex> lock(hooks_mutex);
    env = hooks.env;
  }
  return env ? env(name) : platform::env(name);
}

void wait_seconds(double seconds) {
  std::function<void(double)> sleep;
  {
    std::lock_guard<std::mutex> lock(hooks_mutex);
    sleep = hooks.sleep;
  }
  if (sleep) {
    sleep(seconds);
  } else {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }
}

std::string percent(unsigned char c) { return fmt::format("%{:02X}", c); }

// The configured path as it stands, except for bytes that cannot travel in a
// request line (blanks, controls, non-ASCII and the like).
std::string encode_configured_path(std::string_view text) {
  static constexpr std::string_view kUnsafe = "\"<>\\^`{|}";
  std::string out;
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7F || kUnsafe.find(static_cast<char>(c)) != std::string_view::npos) {
      out += percent(c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// One address, split the way the HTTP client takes it, with its query built
// twice: as sent and as shown in messages (the access key masked).
struct Target {
  std::string origin;  // scheme://host[:port]
  std::string sent;    // path?query
  std::string shown;   // origin + path?query with iue=***
  std::string key;     // the iue value, scrubbed from any text we pass on
};

Target make_target(const std::string& url, const QueryParams& params) {
  Target target;
  std::string sent_query;
  std::string shown_query;
  for (const auto& [name, value] : params) {
    const bool secret = name == "iue";
    if (secret) target.key = value;
    const char* joint = sent_query.empty() ? "" : "&";
    sent_query += joint + form_encode(name) + '=' + form_encode(value);
    shown_query +=
        joint + form_encode(name) + '=' + (secret ? std::string("***") : form_encode(value));
  }
  const std::string address = url.substr(0, url.find('#'));
  const auto scheme_end = address.find("://");
  const std::string scheme =
      scheme_end == std::string::npos ? "" : ascii_lower(address.substr(0, scheme_end));
  const auto host_begin = scheme_end == std::string::npos ? 0 : scheme_end + 3;
  const auto host_end = std::min(address.find_first_of("/?", host_begin), address.size());
  const std::string host = address.substr(host_begin, host_end - host_begin);
  if ((scheme != "http" && scheme != "https") || host.empty() ||
      host.find_first_of(" \t\r\n@") != std::string::npos) {
    throw GatewayError(fmt::format("Dirección del gateway no válida: '{}'", shown_address(url, target.key)));
  }

  std::string path = address.substr(host_end);
  if (path.empty() || path.front() == '?') path.insert(0, "/");
  const char* joint = path.find('?') == std::string::npos ? "?" : "&";
  target.origin = scheme + "://" + host;
  target.sent = encode_configured_path(path) + (sent_query.empty() ? "" : joint + sent_query);
  target.shown = target.origin + encode_configured_path(mask_secret(path, target.key)) +
                 (shown_query.empty() ? "" : joint + shown_query);
  return target;
}

std::string scrub(const std::string& text, const Target& target) { return mask_secret(text, target.key); }

// What one attempt gave.
struct Attempt {
  enum Kind { ok, too_many, failed } kind = failed;
  Json body;               // ok: the parsed body
  double server_wait = 0;  // too_many: what the gateway asked for (0: nothing usable)
  std::string failure;     // failed / too_many: the text passed on
};

// The Retry-After seconds when the header holds digits only.
std::optional<double> retry_after_header(const std::string& value) {
  if (value.empty() || !std::all_of(value.begin(), value.end(),
                                    [](unsigned char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // Anything past the cap needs no exact value (and may not fit an integer).
  if (value.size() > 6) return kMaxServerWait;
  return std::stod(value);
}

double retry_after_body(const std::string& body) {
  Json parsed = Json::parse(body, nullptr, false);
  if (!parsed.is_object()) return 0;
  const Json& value = get_or_null(parsed, "retry_after_seconds");
  if (!value.is_number()) return 0;
  double seconds = value.get<double>();
  return std::isnan(seconds) ? 0 : seconds;
}

Attempt attempt_once(const Target& target) {
  Attempt out;
  httplib::Client client(target.origin);
  client.set_connection_timeout(kTimeoutSeconds);
  client.set_read_timeout(kTimeoutSeconds);
  // The target is encoded here already; the client's own pass would turn the
  // '+' of the blanks into a literal plus.
  client.set_url_encode(false);
  client.enable_server_certificate_verification(true);

  httplib::Result result = client.Get(target.sent);
  if (!result) {
    std::string detail;
    if (result.error() == httplib::Error::SSLServerVerification) {
      if (long verify = client.get_openssl_verify_result(); verify != 0) {
        detail = fmt::format(" ({})", X509_verify_cert_error_string(verify));
      }
    }
    out.failure = fmt::format("{} error for url: {}{}", httplib::to_string(result.error()),
                              target.shown, detail);
    return out;
  }

  const httplib::Response& response = *result;
  if (response.status == 429) {
    out.kind = Attempt::too_many;
    auto header = retry_after_header(response.get_header_value("Retry-After"));
    out.server_wait = header ? *header : retry_after_body(response.body);
    out.failure =
        fmt::format("429 Client Error: {} for url: {}",
                    response.reason.empty() ? "Too Many Requests" : response.reason, target.shown);
    return out;
  }
  if (response.status >= 400) {
    out.failure =
        fmt::format("{} {} Error: {} for url: {}", response.status,
                    response.status < 500 ? "Client" : "Server", response.reason, target.shown);
    return out;
  }
  Json parsed = Json::parse(response.body, nullptr, false);
  if (parsed.is_discarded()) {
    out.failure = fmt::format("Respuesta no JSON (estado {}) de {}", response.status, target.shown);
    return out;
  }
  out.kind = Attempt::ok;
  out.body = std::move(parsed);
  return out;
}

// The configured address of the catalogue resource.
std::string catalog_url() {
  std::string url = read_env("API_BASE_URL");
  if (trim(url).empty()) throw GatewayError("API_BASE_URL no está configurada");
  return url;
}

// The gateway base: the catalogue address without its last segment
// ("productos"), keeping the slash before it.
std::string gateway_base() {
  const std::string url = catalog_url();
  const auto slash = url.rfind('/');
  const auto scheme = url.find("://");
  if (slash == std::string::npos || (scheme != std::string::npos && slash < scheme + 3))
    return url + "/";
  return url.substr(0, slash + 1);
}

Json cached_catalog() {
  std::lock_guard<std::mutex> lock(catalog_mutex);
  return CATALOG_CACHE;
}

// The value of `key` when it counts as given (not absent, null, 0, false or
// empty), as text.
std::optional<std::string> given_text(const Json& record, const char* key) {
  const Json& value = get_or_null(record, key);
  if (is_empty_value(value)) return std::nullopt;
  return value_text(value);
}

std::string strip_mla(const std::string& text) {
  if (text.size() >= 3 && ascii_lower(text.substr(0, 3)) == "mla") return text.substr(3);
  return text;
}

// The first record of a product query's `resultados`, or nothing.
std::optional<Json> first_result(const Json& answer) {
  const Json& results = get_or_null(answer, "resultados");
  if (!results.is_array() || results.empty() || !results.front().is_object()) return std::nullopt;
  return results.front();
}

bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

}  // namespace

GatewayHooks set_gateway_hooks(GatewayHooks replacement) {
  std::lock_guard<std::mutex> lock(hooks_mutex);
  std::swap(hooks, replacement);
  return replacement;
}

void clear_catalog_cache_for_testing() {
  std::lock_guard<std::mutex> lock(catalog_mutex);
  CATALOG_CACHE = Json::array();
}

Json get_json_with_retry(const std::string& url, const QueryParams& params, int attempts) {
  attempts = std::max(attempts, 1);
  // A malformed address is a setting to fix, not a passing fault: no retries.
  const Target target = make_target(url, params);

  std::lock_guard<std::mutex> lock(_saas_lock);
  std::string last_failure;
  std::string last_too_many;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    Attempt result = attempt_once(target);
    if (result.kind == Attempt::ok) return std::move(result.body);

    if (result.kind == Attempt::too_many) {
      double wait = std::min(result.server_wait, kMaxServerWait);
      if (wait == 0) wait = std::min(std::ldexp(1.0, attempt), 12.0);
      last_too_many = std::move(result.failure);
      wait_seconds(std::max(wait, 1.0));
      continue;
    }

    if (attempt == attempts - 1) throw GatewayError(scrub(std::move(result.failure), target));
    last_failure = std::move(result.failure);
    wait_seconds(std::min(std::ldexp(1.0, attempt), 8.0));
  }
  throw GatewayError(
      scrub(fmt::format("No se pudo consultar SAAS despues de {} intentos: {}", attempts,
                        last_failure.empty() ? last_too_many : last_failure),
            target));
}

Json saas_get(const std::string& path, const QueryParams& params) {
  QueryParams with_key = params;
  const bool has_key =
      std::any_of(params.begin(), params.end(), [](const auto& p) { return p.first == "iue"; });
  if (!has_key) with_key.emplace_back("iue", read_env("IUE"));
  return get_json_with_retry(gateway_base() + path, with_key);
}

Json normalize_product(const Json& record) {
  auto first_of = [&](std::initializer_list<const char*> keys, const char* fallback) {
    for (const char* key : keys) {
      if (auto text = given_text(record, key)) return *text;
    }
    return std::string(fallback);
  };
  Json product = Json::object();
  product["codigo"] = first_of({"codigo"}, "");
  product["nombre"] = first_of({"nombre"}, "");
  product["codigo_proveedor"] = first_of({"codigo_proveedor", "codigoproveedor"}, "");
  product["precio"] = first_of({"precio"}, "0");
  product["preciofinal"] = first_of({"preciofinal"}, "0");
  product["sku"] = first_of({"sku"}, "");
  product["mlid"] = first_of({"ML_item_id", "mlid"}, "");
  product["combo"] = first_of({"combo"}, "0");
  return product;
}

Json fetch_catalog(const std::string& query) {
  Json catalog = cached_catalog();
  if (catalog.empty()) {
    const std::string key = read_env("IUE");
    Json answer = get_json_with_retry(
        catalog_url(), {{"iue", key}, {"cantidad", "completo"}, {"appname", APP_NAME}});
    if (!answer.is_object()) {
      throw GatewayError("Respuesta invalida del catalogo SAAS: se esperaba un objeto JSON");
    }
    if (is_truthy(get_or_null(answer, "error"))) {
      const Json& message = get_or_null(answer, "message");
      std::string text = value_text(is_truthy(message) ? message : answer["error"]);
      throw GatewayError(mask_secret(text, key));
    }
    catalog = Json::array();
    const Json& records = get_or_null(answer, "resultados");
    if (records.is_array()) {
      for (const Json& record : records) {
        // Only objects are products; anything else in the list carries none.
        if (record.is_object()) catalog.push_back(normalize_product(record));
      }
    }
    if (!catalog.empty()) {
      std::lock_guard<std::mutex> lock(catalog_mutex);
      CATALOG_CACHE = catalog;
    }
  }

  if (query.empty()) return catalog;
  const std::string needle = trim(to_lower(query));
  Json matches = Json::array();
  for (const Json& product : catalog) {
    for (const char* key : {"codigo", "nombre", "codigo_proveedor", "sku"}) {
      if (contains(to_lower(value_text(get_or_null(product, key))), needle)) {
        matches.push_back(product);
        break;
      }
    }
  }
  return matches;
}

std::optional<Json> first_gateway_by_mlid(const std::string& item_id) {
  const std::string wanted = strip_mla(item_id);
  try {
    for (const Json& product : fetch_catalog()) {
      const std::string mlid = strip_mla(value_text(get_or_null(product, "mlid")));
      if (!mlid.empty() && mlid == wanted) return product;
    }
  } catch (const std::exception&) {
    // The product query below still answers for this id.
  }
  return first_result(saas_get("productos", {{"ML_item_id", item_id}}));
}

std::optional<Json> first_gateway_by_search(const std::string& text) {
  Json matches = fetch_catalog(text);
  if (!matches.empty()) {
    const std::string wanted = to_lower(text);
    for (const Json& product : matches) {
      if (to_lower(value_text(get_or_null(product, "codigo"))) == wanted) return product;
    }
    return matches.front();
  }
  return first_result(
      saas_get("productos", {{"cantidad", "completo"}, {"appname", APP_NAME}, {"busqueda", text}}));
}

Json combo_components(const std::string& codigo) {
  // The code stands as one path segment: nothing in it may add segments,
  // start a query or end the request line.
  Json answer = saas_get("combos/" + percent_encode(codigo), {});
  const Json& results = get_or_null(answer, "resultados");
  const Json& components = get_or_null(results, "composicion");
  if (results.is_object() && components.is_array() && !components.empty()) return components;
  return Json::array();
}

void add_gateway_item(Json& items, const Json& product, long long quantity) {
  add_resolved_item(items, product, quantity);
  if (value_text(get_or_null(product, "combo")) != "1") return;

  const std::string nombre = value_text(get_or_null(product, "nombre"));
  if (contains(nombre, "PCA ") || contains(nombre, "PCA* ")) {
    std::string codigo = value_text(get_or_null(product, "codigo"));
    if (codigo.empty()) codigo = given_text(product, "sku").value_or("");
    if (items.is_object() && items.contains(codigo)) items[codigo]["estado"] = "PC";
    return;
  }

  const std::string combo_code = value_text(get_or_null(product, "codigo"));
  // Without a code there is no combo resource to ask.
  if (combo_code.empty()) return;
  for (const Json& component : combo_components(combo_code)) {
    if (!component.is_object()) continue;
    const std::string code = value_text(get_or_null(component, "codigo"));
    // A component without a code names no product: searching for "" would
    // pick an arbitrary one out of the whole catalogue.
    std::optional<Json> found = code.empty() ? std::nullopt : first_gateway_by_search(code);
    const long long per_combo = read_item_quantity(get_or_null(component, "cantidad"));
    add_resolved_item(items, found ? *found : component, multiply_quantities(quantity, per_combo));
  }
}

}  // namespace kv
