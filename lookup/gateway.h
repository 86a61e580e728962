// The client of the company's catalogue gateway: an outside HTTPS service that
// answers the product catalogue, product queries by marketplace item id or by
// text, and the components of combo products, as JSON, for an access key.
//
// Every gateway call of every thread runs behind one process-wide lock
// (`_saas_lock`), its retries and waits included. The catalogue is kept in a
// process-wide cache once an answer yields products.
//
// Settings, read from the environment at each call: API_BASE_URL (the
// address of the catalogue resource, ".../productos"; the other resources sit
// beside it) and IUE (the access key, sent as the query parameter `iue`).
// The key never appears in a failure text: addresses in messages show
// "iue=***".
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"

namespace kv {

// Sent as the query parameter `appname`.
inline constexpr const char* APP_NAME = "viva";

// Query parameters in the order they are sent.
using QueryParams = std::vector<std::pair<std::string, std::string>>;

// Every failure of the client: transport, status, body, the gateway's own
// `error`, the settings.
struct GatewayError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// GETs `url` with `params` (form-encoded, in order; 20 s to connect and to
// read; certificates verified) and returns the parsed JSON body of the first
// answer that is neither a transport failure, nor a status of 400 or more,
// nor a body that is not JSON. Up to `attempts` tries (at least one):
//  - 429: waits the Retry-After seconds (digits only), else the body's
//    `retry_after_seconds`, else 2^attempt up to 12 s; at least 1 s, at most
//    60 s; the wait also follows the last attempt.
//  - other failures: waits 2^attempt up to 8 s while attempts remain; the
//    failure of the last attempt is thrown as it is.
// When the attempts end on a 429, throws "No se pudo consultar SAAS despues
// de <attempts> intentos: " with the last non-429 failure of the call (or the
// 429 itself when every attempt was one). Holds `_saas_lock` throughout.
Json get_json_with_retry(const std::string& url, const QueryParams& params, int attempts = 5);

// get_json_with_retry on the gateway base (API_BASE_URL without its last
// segment) + `path`, with `iue` = IUE appended when `params` lack it.
Json saas_get(const std::string& path, const QueryParams& params);

// The catalogue (an array of GatewayProduct records, in the gateway's order)
// when `query` is empty; otherwise the products whose lower-cased `codigo`,
// `nombre`, `codigo_proveedor` or `sku` contains the lower-cased, trimmed
// query. Fetches the catalogue while the cache is empty; the first answer
// with products fills it for the life of the process. Throws GatewayError
// with the gateway's `message` (else `error`) when the answer carries an
// `error`, and when the answer is not a JSON object.
Json fetch_catalog(const std::string& query = "");

// A gateway product record as a GatewayProduct: every value text, in the
// order codigo, nombre, codigo_proveedor (else `codigoproveedor`), precio
// (else "0"), preciofinal (else "0"), sku, mlid (`ML_item_id`, else `mlid`),
// combo (else "0"); a source that is absent, null, 0, false or empty falls
// through to the next.
Json normalize_product(const Json& record);

// The product of a marketplace item id: the first catalogue product whose
// `mlid` equals the id, both without one leading "MLA" in any case (a failure
// to get the catalogue is ignored); else the first record of the gateway's
// product query by item id as the gateway gives it; else nothing. Failures
// of that query are thrown.
std::optional<Json> first_gateway_by_mlid(const std::string& item_id);

// The first product for a text: among the catalogue matches of fetch_catalog,
// the first whose lower-cased `codigo` equals the lower-cased text, else the
// first match; without matches, the first record of the gateway's product
// query by text as the gateway gives it; else nothing. Failures are thrown.
std::optional<Json> first_gateway_by_search(const std::string& text);

// The component records (`codigo`, `cantidad`) of a combo: the `composicion`
// of the combo call's `resultados` when that is a non-empty array, else an
// empty array. Transport and status failures are thrown.
Json combo_components(const std::string& codigo);

// Adds the items of a gateway product met while an order's items are built
// to `items` (see add_resolved_item), for an order line of `quantity`. A
// product whose `combo` is "1" gives its own item; when its `nombre` holds
// "PCA " or "PCA* " that item is marked `estado` "PC" and nothing more is
// added; otherwise each component adds the product first_gateway_by_search
// finds for its `codigo` (the component record itself when none is found),
// with `quantity` times the component's `cantidad`. Gateway failures are
// thrown.
void add_gateway_item(Json& items, const Json& product, long long quantity);

// What the client reads from its surroundings, replaceable so that tests run
// against a stand-in without waiting for real. An empty function keeps the
// default (platform::env, and sleeping the thread).
struct GatewayHooks {
  std::function<std::string(const char* name)> env;
  std::function<void(double seconds)> sleep;
};
// Installs `hooks` and returns the ones they replace.
GatewayHooks set_gateway_hooks(GatewayHooks hooks);

// Empties the catalogue cache. For tests only: the running program never
// clears it.
void clear_catalog_cache_for_testing();

}  // namespace kv
