// The catalogue gateway client against a stand-in gateway served on loopback
// by the test itself; waits are recorded through the injected sleep.
#include "lookup/gateway.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "lookup/resolved_items.h"
#include "tests/lookup/secret_support.h"
#include "tests/support/server.h"

namespace kv {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kKey = "Q7w3E9r1T5y2U8i4O6p0";
constexpr const char* kCatalogPath = "/kvapi/roriradozaz.php/productos";

struct Canned {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

Canned json_answer(const Json& body) { return {200, body.dump(), {}}; }

struct Seen {
  std::string kind;
  std::string target;  // path and query exactly as sent
};

// The gateway as far as the client sees it. Calls are sorted into the four
// kinds the client makes; each kind answers its queue in order, the last
// answer repeating, and 404 when nothing is queued.
class GatewayStandIn {
 public:
  explicit GatewayStandIn(
      std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>(),
      std::string scheme = "http")
      : server_(std::move(server)), scheme_(std::move(scheme)) {
    server_->Get(".*",
                 [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
  }
  ~GatewayStandIn() {
    server_->stop();
    thread_.join();
  }

  std::string origin() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }

  void answer(const std::string& kind, std::vector<Canned> answers) {
    std::lock_guard<std::mutex> lock(mutex_);
    queues_[kind] = std::deque<Canned>(answers.begin(), answers.end());
  }

  std::vector<Seen> seen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  size_t count(const std::string& kind) const {
    size_t n = 0;
    for (const Seen& s : seen()) n += s.kind == kind;
    return n;
  }

 private:
  static std::string kind_of(const httplib::Request& req) {
    if (req.path.find("/combos/") != std::string::npos) return "combo";
    if (req.has_param("ML_item_id")) return "by_id";
    if (req.has_param("busqueda")) return "by_text";
    return "catalog";
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string kind = kind_of(req);
    seen_.push_back({kind, req.target});
    auto& queue = queues_[kind];
    if (queue.empty()) {
      res.status = 404;
      return;
    }
    const Canned canned = queue.front();
    if (queue.size() > 1) queue.pop_front();
    res.status = canned.status;
    for (const auto& [name, value] : canned.headers) res.set_header(name, value);
    res.set_content(canned.body, "application/json");
  }

  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, std::deque<Canned>> queues_;
  std::vector<Seen> seen_;
};

// Points the client at `origin`, records its waits instead of sleeping and
// starts every test with an empty catalogue cache.
class GatewayClientSetup {
 public:
  explicit GatewayClientSetup(const std::string& origin) {
    env_["API_BASE_URL"] = origin + kCatalogPath;
    env_["IUE"] = kKey;
    clear_catalog_cache_for_testing();
    previous_ = set_gateway_hooks({
        [this](const char* name) {
          std::lock_guard<std::mutex> lock(mutex_);
          auto it = env_.find(name);
          return it == env_.end() ? std::string() : it->second;
        },
        [this](double seconds) {
          std::lock_guard<std::mutex> lock(mutex_);
          waits_.push_back(seconds);
        },
    });
  }
  ~GatewayClientSetup() {
    set_gateway_hooks(previous_);
    clear_catalog_cache_for_testing();
  }
  void set_env(const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    env_[name] = value;
  }
  std::vector<double> waits() {
    std::lock_guard<std::mutex> lock(mutex_);
    return waits_;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> env_;
  std::vector<double> waits_;
  GatewayHooks previous_;
};

class GatewayTest : public ::testing::Test {
 protected:
  GatewayStandIn gateway_;
  GatewayClientSetup client_{gateway_.origin()};

  std::string catalog_url() const { return gateway_.origin() + kCatalogPath; }
  void catalog(const Json& records) {
    gateway_.answer("catalog", {json_answer({{"resultados", records}})});
  }
};

// The message of what `call` throws; fails the test when it returns.
template <typename Call>
std::string failure_of(Call&& call) {
  try {
    call();
  } catch (const GatewayError& e) {
    return e.what();
  }
  ADD_FAILURE() << "no failure";
  return {};
}

std::vector<std::string> codes(const Json& products) {
  std::vector<std::string> out;
  for (const Json& p : products) out.push_back(p.value("codigo", ""));
  return out;
}

TEST(NormalizeProduct, TakesEachKeyFromItsFirstGivenSource) {
  struct Case {
    Json record;
    Json expected;  // codigo, nombre, codigo_proveedor, precio, preciofinal, sku, mlid, combo
  };
  const Case cases[] = {
      {Json::object(), {"", "", "", "0", "0", "", "", "0"}},
      {{{"codigo", "NB-1"},
        {"nombre", "Notebook"},
        {"codigo_proveedor", "PV-1"},
        {"codigoproveedor", "other"},
        {"precio", 1500.5},
        {"preciofinal", 1815},
        {"sku", "S1"},
        {"ML_item_id", "MLA1"},
        {"mlid", "other"},
        {"combo", 1},
        {"extra", "dropped"}},
       {"NB-1", "Notebook", "PV-1", "1500.5", "1815", "S1", "MLA1", "1"}},
      // Absent, null, zero, false and empty all fall through.
      {{{"codigo", nullptr},
        {"codigo_proveedor", ""},
        {"codigoproveedor", "PV-2"},
        {"precio", 0},
        {"preciofinal", false},
        {"ML_item_id", nullptr},
        {"mlid", "MLA2"},
        {"combo", 0}},
       {"", "", "PV-2", "0", "0", "", "MLA2", "0"}},
      {{{"codigo", 77}, {"precio", "0"}, {"combo", "1"}}, {"77", "", "", "0", "0", "", "", "1"}},
  };
  const char* keys[] = {"codigo", "nombre", "codigo_proveedor", "precio", "preciofinal", "sku",
                        "mlid",   "combo"};
  for (const Case& c : cases) {
    Json product = normalize_product(c.record);
    ASSERT_EQ(product.size(), 8u) << c.record;
    size_t i = 0;
    for (auto it = product.begin(); it != product.end(); ++it, ++i) {
      EXPECT_EQ(it.key(), keys[i]);
      EXPECT_EQ(it.value(), c.expected[i]) << c.record << " key " << keys[i];
    }
  }
}

TEST(ResolvedItems, KeysByCodeElseSkuAndSumsQuantities) {
  Json items = Json::object();
  add_resolved_item(
      items, {{"codigo", "A1"}, {"nombre", "Notebook"}, {"sku", "S1"}, {"codigo_proveedor", "PV"}},
      2);
  add_resolved_item(items, {{"codigo", ""}, {"sku", "S2"}, {"nombre", nullptr}}, 1);
  add_resolved_item(items, {{"codigo", ""}, {"codigo_proveedor", "PV3"}, {"sku", "S3"}}, 1);
  add_resolved_item(items, {{"nombre", "sin codigo ni sku"}}, 4);  // no key: dropped
  add_resolved_item(items, {{"codigo", "A1"}, {"nombre", "otro nombre"}}, 3);

  EXPECT_EQ(items, Json::parse(R"({
    "A1": {"codigo": "A1", "nombre": "Notebook", "cantidad": 5, "sku": "S1", "codigo_proveedor": "PV", "ean": "A1 PV", "estado": "OK"},
    "S2": {"codigo": "", "nombre": "", "cantidad": 1, "sku": "S2", "codigo_proveedor": "", "ean": "", "estado": "OK"},
    "S3": {"codigo": "", "nombre": "", "cantidad": 1, "sku": "S3", "codigo_proveedor": "PV3", "ean": "PV3", "estado": "OK"}
  })"));
  // A sum past the integer range holds at its top instead of wrapping.
  add_resolved_item(items, {{"codigo", "A1"}}, std::numeric_limits<long long>::max());
  EXPECT_EQ(items["A1"]["cantidad"], std::numeric_limits<long long>::max());
}

TEST(ResolvedItems, ReadsQuantities) {
  const std::pair<Json, long long> cases[] = {
      {"2,7", 2},
      {2.9, 2},
      {" 4 ", 4},
      {7, 7},
      {"0", 1},
      {-3, 1},
      {"abc", 1},
      {nullptr, 1},
      {"", 1},
      {true, 1},
      {"inf", 1},
      {"nan", 1},
      {"1e30", std::numeric_limits<long long>::max()},
  };
  for (const auto& [value, expected] : cases)
    EXPECT_EQ(read_item_quantity(value), expected) << value;
}

TEST_F(GatewayTest, CatalogueIsFetchedOnceThenSearchedInTheCache) {
  catalog({{{"codigo", "ABC-1"}, {"nombre", "Notebook Lenovo"}, {"codigoproveedor", "LN-77"}},
           {{"codigo", "abc"}, {"nombre", "Mouse"}, {"sku", "SKU-9"}},
           5,  // not a record
           {{"codigo", "X9"}, {"nombre", "Heladera Ñandú No Frost"}}});

  EXPECT_THAT(codes(fetch_catalog()), ElementsAre("ABC-1", "abc", "X9"));
  const std::pair<std::string, std::vector<std::string>> queries[] = {
      {"  LENOVO ", {"ABC-1"}},         // trimmed, any case, in the name
      {"ln-7", {"ABC-1"}},              // supplier code
      {"sku-9", {"abc"}},               // sku
      {"ÑANDÚ", {"X9"}},                // Unicode case
      {"abc", {"ABC-1", "abc"}},        // cache order
      {"   ", {"ABC-1", "abc", "X9"}},  // blanks only match everything
      {"zzz", {}},
  };
  for (const auto& [query, expected] : queries) {
    EXPECT_THAT(codes(fetch_catalog(query)), ElementsAreArray(expected)) << query;
  }
  ASSERT_EQ(gateway_.seen().size(), 1u);
  EXPECT_EQ(gateway_.seen()[0].target,
            std::string(kCatalogPath) + "?iue=" + kKey + "&cantidad=completo&appname=viva");
}

TEST_F(GatewayTest, EmptyCatalogueIsFetchedAgainUntilItHasProducts) {
  gateway_.answer("catalog",
                  {json_answer({{"resultados", Json::array()}}), json_answer(Json::object()),
                   json_answer({{"resultados", {{{"codigo", "A1"}}}}}),
                   json_answer({{"resultados", {{{"codigo", "B2"}}}}})});
  EXPECT_TRUE(fetch_catalog().empty());
  EXPECT_TRUE(fetch_catalog("a").empty());
  EXPECT_THAT(codes(fetch_catalog()), ElementsAre("A1"));
  EXPECT_THAT(codes(fetch_catalog()), ElementsAre("A1"));  // never refreshed
  EXPECT_EQ(gateway_.count("catalog"), 3u);
  EXPECT_TRUE(client_.waits().empty());
}

TEST_F(GatewayTest, CatalogueErrorAnswersFailWithoutRetry) {
  const std::pair<Json, std::string> cases[] = {
      {{{"error", "IUE invalido"}, {"message", "Clave inexistente"}}, "Clave inexistente"},
      {{{"error", "IUE invalido"}, {"message", ""}}, "IUE invalido"},
      {{{"error", std::string("clave ") + kKey + " vencida"}}, "clave *** vencida"},
      {Json::array({{{"codigo", "A1"}}}), "objeto JSON"},  // not an object
  };
  size_t calls = 0;
  for (const auto& [body, message] : cases) {
    gateway_.answer("catalog", {json_answer(body)});
    EXPECT_THAT(failure_of([] { fetch_catalog(); }), HasSubstr(message)) << body;
    EXPECT_EQ(gateway_.count("catalog"), ++calls);
  }
  EXPECT_TRUE(client_.waits().empty());
}

TEST(GatewayRetry, WaitsBetweenAttempts) {
  const Canned too_many{429, "", {}};
  const Canned ok = json_answer({{"ok", 1}});
  const Canned broken{500, "", {}};
  const Canned html{200, "<html>mantenimiento</html>", {}};
  struct Case {
    const char* name;
    std::vector<Canned> answers;
    std::vector<double> waits;
    std::string failure;  // followed by the address shown; empty: the call answers {"ok": 1}
  };
  const Case cases[] = {
      {"429 bare", {too_many, ok}, {1}, ""},
      {"Retry-After 0", {{429, "", {{"Retry-After", "0"}}}, ok}, {1}, ""},
      {"Retry-After 3",
       {{429, R"({"retry_after_seconds": 9})", {{"Retry-After", "3"}}}, ok},
       {3},
       ""},
      {"Retry-After capped", {{429, "", {{"Retry-After", "86400"}}}, ok}, {60}, ""},
      {"Retry-After huge", {{429, "", {{"Retry-After", "99999999999999999999999"}}}, ok}, {60}, ""},
      {"Retry-After date, body wait",
       {{429, R"({"retry_after_seconds": 5})", {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}},
        ok},
       {5},
       ""},
      {"body wait under a second", {{429, R"({"retry_after_seconds": 0.25})", {}}, ok}, {1}, ""},
      {"body wait capped", {{429, R"({"retry_after_seconds": 7200})", {}}, ok}, {60}, ""},
      {"body wait not a number", {{429, R"({"retry_after_seconds": null})", {}}, ok}, {1}, ""},
      {"429 later doubles", {broken, broken, too_many, ok}, {1, 2, 4}, ""},
      {"500 then ok", {broken, ok}, {1}, ""},
      {"not JSON then ok", {html, ok}, {1}, ""},
      {"five 500", {broken}, {1, 2, 4, 8}, "500 Server Error: Internal Server Error for url: "},
      {"five not JSON", {html}, {1, 2, 4, 8}, "Respuesta no JSON (estado 200) de "},
      {"five 429",
       {too_many},
       {1, 2, 4, 8, 12},
       "No se pudo consultar SAAS despues de 5 intentos: 429 Client Error: Too Many Requests for "
       "url: "},
      {"429 after a failure",
       {{503, "", {}}, too_many},
       {1, 2, 4, 8, 12},
       "No se pudo consultar SAAS despues de 5 intentos: 503 Server Error: Service Unavailable for "
       "url: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GatewayStandIn gateway;
    GatewayClientSetup client(gateway.origin());
    gateway.answer("catalog", c.answers);
    const std::string url = gateway.origin() + kCatalogPath;
    const QueryParams params{{"iue", kKey}, {"cantidad", "completo"}};
    if (c.failure.empty()) {
      EXPECT_EQ(get_json_with_retry(url, params), Json({{"ok", 1}}));
      EXPECT_EQ(gateway.seen().size(), c.waits.size() + 1);
    } else {
      EXPECT_EQ(failure_of([&] { get_json_with_retry(url, params); }),
                c.failure + url + "?iue=***&cantidad=completo");
      EXPECT_EQ(gateway.seen().size(), 5u);
    }
    EXPECT_THAT(client.waits(), ElementsAreArray(c.waits));
  }
}

// A loopback port that refuses connections: bound, never listening.
class RefusingPort {
 public:
  RefusingPort() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~RefusingPort() { close(fd_); }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(GatewayTransport, FailuresWaitThenPassTheLastOneWithoutTheKey) {
  RefusingPort refusing;
  GatewayClientSetup client(refusing.origin());

  const std::string message = failure_of([] { fetch_catalog(); });
  EXPECT_THAT(message, HasSubstr("Connection"));
  EXPECT_THAT(message, HasSubstr(refusing.origin() + kCatalogPath +
                                 "?iue=***&cantidad=completo&appname=viva"));
  EXPECT_THAT(message, Not(HasSubstr(kKey)));
  EXPECT_THAT(client.waits(), ElementsAre(1, 2, 4, 8));

  // The look-up by item id ignores the catalogue's failure, not its own.
  const std::string by_id = failure_of([] { first_gateway_by_mlid("MLA5"); });
  EXPECT_THAT(by_id, HasSubstr("productos?ML_item_id=MLA5&iue=***"));
  EXPECT_THAT(by_id, Not(HasSubstr(kKey)));
}

TEST(GatewayTransport, MissingOrMalformedAddressFailsAtOnce) {
  GatewayClientSetup client("http://127.0.0.1:1");
  client.set_env("API_BASE_URL", "");
  EXPECT_EQ(failure_of([] { fetch_catalog(); }), "API_BASE_URL no está configurada");
  client.set_env("API_BASE_URL", "portal.example/kvapi/roriradozaz.php/productos");
  EXPECT_THAT(failure_of([] { combo_components("C1"); }), HasSubstr("no válida"));
  EXPECT_TRUE(client.waits().empty());
}

TEST_F(GatewayTest, FirstByItemIdPrefersTheCatalogue) {
  catalog({{{"codigo", "P0"}, {"mlid", ""}},
           {{"codigo", "P1"}, {"mlid", "MLA123"}},
           {{"codigo", "P2"}, {"ML_item_id", "mla777"}}});
  const Json remote = {{"codigo", "Z9"}, {"precio", 10}, {"extra", "kept"}};
  gateway_.answer("by_id", {json_answer({{"resultados", {remote, {{"codigo", "Z8"}}}}})});

  const std::pair<std::string, std::string> from_catalogue[] = {
      {"mla123", "P1"}, {"123", "P1"}, {"MLA777", "P2"}};
  for (const auto& [id, code] : from_catalogue) {
    auto found = first_gateway_by_mlid(id);
    ASSERT_TRUE(found) << id;
    EXPECT_EQ((*found)["codigo"], code);
  }
  EXPECT_EQ(gateway_.count("by_id"), 0u);

  // Not in the catalogue: the gateway's first record exactly as it came.
  EXPECT_EQ(first_gateway_by_mlid("MLA999"), remote);
  EXPECT_EQ(gateway_.seen().back().target,
            std::string(kCatalogPath) + "?ML_item_id=MLA999&iue=" + kKey);
  // An empty id matches no product without an id.
  EXPECT_EQ(first_gateway_by_mlid(""), remote);

  const Json nothing[] = {{{"resultados", Json::array()}},
                          Json::object(),
                          Json::array({remote}),
                          {{"resultados", "x"}}};
  for (const Json& answer : nothing) {
    gateway_.answer("by_id", {json_answer(answer)});
    EXPECT_EQ(first_gateway_by_mlid("MLA999"), std::nullopt) << answer;
  }
  EXPECT_EQ(gateway_.count("catalog"), 1u);
}

TEST_F(GatewayTest, FirstByItemIdIgnoresAFailingCatalogue) {
  gateway_.answer("catalog", {{500, "", {}}});
  gateway_.answer("by_id", {json_answer({{"resultados", {{{"codigo", "Z9"}}}}})});
  EXPECT_EQ(first_gateway_by_mlid("MLA5"), Json({{"codigo", "Z9"}}));
  EXPECT_THAT(client_.waits(), ElementsAre(1, 2, 4, 8));
}

TEST_F(GatewayTest, FirstBySearchPrefersTheExactCode) {
  catalog({{{"codigo", "ABC-1"}}, {{"codigo", "abc"}}, {{"codigo", "XABC"}}});
  const std::pair<std::string, std::string> cases[] = {
      {"abc", "abc"},
      {"ABC", "abc"},
      {"ab", "ABC-1"},
      {" abc", "ABC-1"},  // the search trims, the exact comparison does not
  };
  for (const auto& [text, code] : cases) {
    auto found = first_gateway_by_search(text);
    ASSERT_TRUE(found) << text;
    EXPECT_EQ((*found)["codigo"], code) << text;
  }
  EXPECT_EQ(gateway_.count("by_text"), 0u);

  const Json remote = {{"codigo", "HD-2"}, {"nombre", "Cable"}};
  gateway_.answer("by_text", {json_answer({{"resultados", {remote}}})});
  EXPECT_EQ(first_gateway_by_search("cable hdmi 2m/3m ñ"), remote);
  EXPECT_EQ(gateway_.seen().back().target,
            std::string(kCatalogPath) +
                "?cantidad=completo&appname=viva&busqueda=cable+hdmi+2m%2F3m+%C3%B1&iue=" + kKey);
  gateway_.answer("by_text", {json_answer({{"resultados", Json::array()}})});
  EXPECT_EQ(first_gateway_by_search("nada"), std::nullopt);
}

TEST_F(GatewayTest, ComboComponents) {
  const Json parts = {{{"codigo", "A"}, {"cantidad", 2}}};
  const std::pair<Json, Json> cases[] = {
      {{{"resultados", {{"composicion", parts}}}}, parts},
      {{{"resultados", {{"composicion", Json::array()}}}}, Json::array()},
      {{{"resultados", Json::array({{{"composicion", parts}}})}}, Json::array()},
      {{{"resultados", {{"composicion", "A"}}}}, Json::array()},
      {Json::array(), Json::array()},
  };
  for (const auto& [answer, expected] : cases) {
    gateway_.answer("combo", {json_answer(answer)});
    EXPECT_EQ(combo_components("CB-1"), expected) << answer;
  }
  EXPECT_EQ(gateway_.seen().back().target,
            std::string("/kvapi/roriradozaz.php/combos/CB-1?iue=") + kKey);

  // A code cannot step out of its path segment.
  combo_components("CB 1/../x?y");
  EXPECT_EQ(gateway_.seen().back().target,
            std::string("/kvapi/roriradozaz.php/combos/CB%201%2F..%2Fx%3Fy?iue=") + kKey);
}

TEST_F(GatewayTest, CombosExpandIntoTheirComponents) {
  catalog({{{"codigo", "C1"}, {"nombre", "Combo Notebook + Mouse"}, {"combo", "1"}},
           {{"codigo", "NB1"}, {"nombre", "Notebook"}, {"codigo_proveedor", "PV1"}},
           {{"codigo", "MS1"}, {"nombre", "Mouse"}}});
  gateway_.answer("combo", {json_answer({{"resultados",
                                          {{"composicion",
                                            {{{"codigo", "NB1"}, {"cantidad", "2,7"}},
                                             {{"codigo", "MS1"}},
                                             {{"codigo", "ZZ-404"}, {"cantidad", "x"}},
                                             {{"codigo", "MS1"}, {"cantidad", 0}},
                                             {{"cantidad", 5}}}}}}})});
  gateway_.answer("by_text", {json_answer({{"resultados", Json::array()}})});

  Json items = Json::object();
  add_gateway_item(items, fetch_catalog("C1").at(0), 3);
  EXPECT_EQ(items, Json::parse(R"({
    "C1": {"codigo": "C1", "nombre": "Combo Notebook + Mouse", "cantidad": 3, "sku": "C1", "codigo_proveedor": "", "ean": "C1", "estado": "OK"},
    "NB1": {"codigo": "NB1", "nombre": "Notebook", "cantidad": 6, "sku": "NB1", "codigo_proveedor": "PV1", "ean": "NB1 PV1", "estado": "OK"},
    "MS1": {"codigo": "MS1", "nombre": "Mouse", "cantidad": 6, "sku": "MS1", "codigo_proveedor": "", "ean": "MS1", "estado": "OK"},
    "ZZ-404": {"codigo": "ZZ-404", "nombre": "", "cantidad": 3, "sku": "ZZ-404", "codigo_proveedor": "", "ean": "ZZ-404", "estado": "OK"}
  })"));
  EXPECT_EQ(gateway_.seen().back().kind, "by_text");  // only ZZ-404 left the catalogue
  EXPECT_EQ(gateway_.count("by_text"), 1u);

  // A product that is not a combo adds only itself.
  add_gateway_item(items, {{"codigo", "NB1"}, {"combo", "0"}}, 1);
  EXPECT_EQ(items["NB1"]["cantidad"], 7);
  EXPECT_EQ(gateway_.count("combo"), 1u);
}

TEST_F(GatewayTest, AssembledPcCombosAreMarkedNotExpanded) {
  const std::pair<std::string, std::string> cases[] = {
      {"PCA Gamer Ryzen 5", "PC"}, {"Kit PCA* Oficina", "PC"}, {"PCA-Gamer", "OK"}};
  gateway_.answer("combo", {json_answer({{"resultados", {{"composicion", Json::array()}}}})});
  for (const auto& [nombre, estado] : cases) {
    Json items = Json::object();
    add_gateway_item(items, {{"codigo", "PC9"}, {"nombre", nombre}, {"combo", 1}}, 2);
    ASSERT_EQ(items.size(), 1u) << nombre;
    EXPECT_EQ(items["PC9"]["estado"], estado) << nombre;
    EXPECT_EQ(items["PC9"]["cantidad"], 2) << nombre;
  }
  EXPECT_EQ(gateway_.count("combo"), 1u);  // only the one without "PCA "
}

// HTTPS with the certificate checked against the trusted store that
// SSL_CERT_FILE names.
class GatewayHttpsTest : public ::testing::Test {
 protected:
  static void make_certificate(const std::filesystem::path& dir, const std::string& name) {
    const std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
        " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        (dir / (name + ".key")).string() + "' -out '" + (dir / (name + ".pem")).string() +
        "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  void SetUp() override {
    make_certificate(dir_.path(), "gateway");
    make_certificate(dir_.path(), "stranger");
    const char* before = std::getenv("SSL_CERT_FILE");
    if (before) saved_ = before;
  }
  void TearDown() override {
    if (saved_) {
      setenv("SSL_CERT_FILE", saved_->c_str(), 1);
    } else {
      unsetenv("SSL_CERT_FILE");
    }
  }
  test::TempDir dir_;
  std::optional<std::string> saved_;
};

TEST_F(GatewayHttpsTest, VerifiesTheGatewayCertificate) {
  const std::string cert = (dir_.path() / "gateway.pem").string();
  const std::string key = (dir_.path() / "gateway.key").string();
  GatewayStandIn gateway(std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str()), "https");
  gateway.answer("catalog", {json_answer({{"resultados", {{{"codigo", "S1"}}}}})});

  {
    GatewayClientSetup client(gateway.origin());
    setenv("SSL_CERT_FILE", (dir_.path() / "stranger.pem").c_str(), 1);
    const std::string message = failure_of([] { fetch_catalog(); });
    EXPECT_THAT(message, HasSubstr("SSLServerVerification"));
    EXPECT_THAT(message, Not(HasSubstr(kKey)));
    EXPECT_TRUE(gateway.seen().empty());
  }
  {
    GatewayClientSetup client(gateway.origin());
    setenv("SSL_CERT_FILE", cert.c_str(), 1);
    EXPECT_THAT(codes(fetch_catalog()), ElementsAre("S1"));
    EXPECT_TRUE(client.waits().empty());
  }
}

// The access key in every spelling a failure may carry it in: repeated by the
// gateway (escaped in either case, form-encoded, its blanks as given), in the
// configured address, and an address's password: none of it in the text.
TEST(GatewayTransport, TheKeyNeverShowsInAFailureInAnySpelling) {
  const std::string key = "Kv7/ab+c&d=e%f  g?h#i;j:k@l,mN";
  const std::string lower = "Kv7%2fab%2bc%26d%3de%25f%20%20g%3fh%23i%3bj%3ak%40l%2cmN";
  const std::string form = "Kv7%2Fab%2Bc%26d%3De%25f++g%3Fh%23i%3Bj%3Ak%40l%2CmN";
  GatewayStandIn gateway;
  struct Case {
    const char* what;
    std::string address;  // API_BASE_URL; the stand-in's own when empty
    Canned answer;
    std::string shown;
  } cases[] = {
      {"lower-case escapes", "", json_answer({{"error", "clave " + lower + " vencida"}}), "clave *** vencida"},
      {"form-encoded", "", json_answer({{"error", "1"}, {"message", "iue=" + form}}), "iue=***"},
      {"blanks as given", "", json_answer({{"error", "clave «" + key + "» vencida"}}), "clave «***» vencida"},
      {"line ends", "", json_answer({{"error", "clave\n" + key + "\n"}}), "clave\n***\n"},
      {"in the address", gateway.origin() + kCatalogPath + "?k=" + lower, {500, "", {}},
       kCatalogPath + std::string("?k=***&iue=***")},
      {"password in the address", "http://kv:" + lower + "@127.0.0.1:1" + kCatalogPath, {}, "http://kv:***@127.0.0.1:1"},
      {"another password", "http://kv:otra-clave-1234@127.0.0.1:1" + std::string(kCatalogPath), {},
       "http://kv:***@127.0.0.1:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GatewayClientSetup client(gateway.origin());
    client.set_env("IUE", key);
    if (!c.address.empty()) client.set_env("API_BASE_URL", c.address);
    gateway.answer("catalog", {c.answer});
    const std::string message = failure_of([] { fetch_catalog(); });
    EXPECT_THAT(message, HasSubstr(c.shown));
    EXPECT_THAT(test::key_pieces_in(message, key), ::testing::IsEmpty()) << message;
    EXPECT_THAT(message, Not(HasSubstr("otra-clave-1234")));
  }
}

}  // namespace
}  // namespace kv
