// The HTTP routes of this subsystem: each handler reads the request, calls
// the subsystem's free functions and shapes the answer.
#include <algorithm>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/text.h"
#include "web/frame.h"
#include "lookup/routes.h"
#include "lookup/logistics.h"
#include "lookup/order_products.h"
#include "lookup/products.h"

namespace kv {

namespace {

// A whole number without bounds: digits beyond the integer range stand for
// "as many as there are" (or none, when negative) rather than an error.
std::optional<long long> read_limit(const std::string& text) {
  if (std::optional<long long> value = parse_int(text)) return value;
  const std::string t = trim(text);
  std::string_view digits = t;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return negative ? 0 : std::numeric_limits<long long>::max();
}

// What one product or row of a search answer costs, as the JSON value its
// source gave and as the answer's text.
constexpr size_t kAnswerRowBytes = 1024;

// The rows of a search are in; before its answer is built beside them, the
// request holds both from the memory budget, or ends with the server's 503.
void hold_rows_or_refuse(Request& request, size_t rows) {
  if (request.memory && !request.memory->hold_at_least(2 * rows * kAnswerRowBytes)) throw HttpStatus(503);
}

// The product search box: the database first, the desk's own CSV files only
// when the database found nothing (never instead of an unreachable database).
Response api_catalog(Request& request) {
  const std::string q = trim(request.query_value("q"));
  long long limit = q.empty() ? 200 : 30;
  if (request.has_query("limit")) {
    std::optional<long long> given = read_limit(request.query_value("limit"));
    if (!given) throw std::runtime_error("limit is not a whole number");
    // A negative count would reach the database as an invalid LIMIT.
    limit = std::max<long long>(*given, 0);
  }
  std::vector<Json> products = _db_products(q, limit);
  if (products.empty()) products = _csv_products(q, limit);
  if (static_cast<long long>(products.size()) > limit) products.resize(limit);
  hold_rows_or_refuse(request, products.size());

  Json answer = Json::object();
  answer["products"] = Json::array();
  for (Json& product : products) answer["products"].push_back(std::move(product));
  answer["count"] = answer["products"].size();
  return Response::json(answer);
}

Json search_answer(Json items, const std::string& query) {
  Json answer = Json::object();
  const size_t count = items.size();
  answer["items"] = std::move(items);
  answer["count"] = count;
  answer["query"] = query;
  return answer;
}

Response api_order_products(Request& request) {
  const std::string reference = trim(request.query_value("order"));
  if (reference.empty()) return Response::error(kMissingOrderReference, 400);
  const OrderLookupAnswer answer = order_products(reference);
  return Response::json(answer.body, answer.status);
}

Response pedido_id_view(Request& request) {
  const std::string q = trim(request.query_value("q"));
  if (q.empty()) return Response::error("Falta busqueda", 400);
  Json items = search_pedido_ids(q);
  hold_rows_or_refuse(request, items.size());
  return Response::json(search_answer(std::move(items), q));
}

Response product_sales_view(Request& request) {
  const std::string q = trim(request.query_value("q"));
  if (q.empty()) return Response::error("Falta producto, SKU o codigo", 400);
  Json items = search_product_sales(q);
  hold_rows_or_refuse(request, items.size());
  return Response::json(search_answer(std::move(items), q));
}

}  // namespace

void register_lookup_routes(RouteTable& table) {
  // The product search waits on the sales database, within its time-outs.
  table.add({"GET"}, "/api/catalog", "api_catalog", api_catalog, Lane::sales_db);
  // The order look-up's last stage reads the logistics database, whose
  // statements have no time-out: it waits beside the logistics searches.
  table.add({"GET"}, "/api/order-products", "api_order_products", api_order_products, Lane::slow_backend);
  // These two connect to the logistics database without a time-out.
  table.add({"GET"}, "/api/pedido-id", "pedido_id_view", pedido_id_view, Lane::slow_backend);
  table.add({"GET"}, "/api/product-sales", "product_sales_view", product_sales_view, Lane::slow_backend);
}

}  // namespace kv
