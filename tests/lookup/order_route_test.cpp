// GET /api/order-products through the real server against the seeded test
// databases (tests/fixtures/*/20_orders.sql), with a stand-in order API and,
// where a test needs to break the sales database at a chosen moment, a proxy
// in front of it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "common/text.h"
#include "tests/lookup/order_support.h"
#include "tests/lookup/secret_support.h"
#include "tests/support/server.h"

namespace kv {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using test::Client;
using test::HttpResult;
using test::ServerOptions;
using test::TestServer;

constexpr const char* kMissing = R"({"error":"Ingresa una orden de compra, shipping ID o pedido interno."})";
constexpr const char* kStageOneWarning = "WARNING:app:No se pudo consultar tb_ventas directamente: ";
constexpr const char* kSalesQuery = "SELECT * FROM tb_ventas WHERE CAST(id AS CHAR)=?";

size_t occurrences(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

std::string mysql_share(int port) {
  const test::DbEnv& e = test::db_env();
  return "<?php\n$host = '" + e.mysql_host + "';\n$port = " + std::to_string(port) + ";\n$user = '" +
         e.mysql_user + "';\n$pass = '" + e.mysql_password + "';\n$db_name = '" + e.mysql_database +
         "';\n";
}

// The answer of a look-up as compact JSON text, so that key order counts.
std::string lookup(Client& client, const std::string& encoded_reference, int expected_status = 200) {
  HttpResult r = client.get("/api/order-products?order=" + encoded_reference);
  EXPECT_EQ(r.status, expected_status) << encoded_reference << ": " << r.body;
  return r.status == 500 ? r.body : r.json().dump();
}

std::string compact(const char* json) { return Json::parse(json).dump(); }

class OrderRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::db_env().available()) GTEST_SKIP() << "the test databases are not running";
  }
};

// A server whose sales database is reached through a proxy, logged in.
struct ProxiedServer {
  explicit ProxiedServer(std::map<std::string, std::string> env = {})
      : mysql(test::db_env().mysql_port, test::Wire::mysql),
        server([&] {
          ServerOptions options;
          options.share_files["mysql.php"] = mysql_share(mysql.port());
          options.env = std::move(env);
          return options;
        }()),
        client(server.logged_in_client()) {}
  test::DbProxy mysql;
  TestServer server;
  Client client;
};

TEST_F(OrderRoute, EmptyReferenceIsRefusedWithoutAQuery) {
  ProxiedServer s;
  s.mysql.reset_counts();
  for (const char* target : {"/api/order-products", "/api/order-products?order=",
                             "/api/order-products?order=%20%20", "/api/order-products?order=%09%20%0A"}) {
    HttpResult r = s.client.get(target);
    EXPECT_EQ(r.status, 400) << target;
    EXPECT_EQ(r.json().dump(), compact(kMissing)) << target;
  }
  EXPECT_EQ(s.mysql.connections(), 0);
}

TEST_F(OrderRoute, FirstStageAnswersFromTheSaleRows) {
  TestServer server;
  Client client = server.logged_in_client();
  // Every line of the cart, in the server's order; the reference trimmed.
  EXPECT_EQ(lookup(client, "%202000000100%20"), compact(R"({
    "order": "2000000100", "searched_reference": "2000000100",
    "items": [
      {"codigo": "2OR-101", "nombre": "Notebook Lenovo", "cantidad": 1, "sku": "2OR-101",
       "codigo_proveedor": "2OR-101", "ean": "2OR-101", "estado": "entregado", "electro_mueble": false},
      {"codigo": "2OR-103-A", "nombre": "Licuadora Tucan", "cantidad": 3, "sku": "2OR-103-A",
       "codigo_proveedor": "2OR-103", "ean": "2OR-103", "estado": "OK", "electro_mueble": true},
      {"codigo": "", "nombre": "TV 4K", "cantidad": 2, "sku": "", "codigo_proveedor": "", "ean": "",
       "estado": "OK", "electro_mueble": false},
      {"codigo": "2OR-104", "nombre": "TV 4K", "cantidad": 1, "sku": "2OR-104",
       "codigo_proveedor": "2OR-104", "ean": "2OR-104", "estado": "OK", "electro_mueble": false},
      {"codigo": "2OR-105", "nombre": "Tucan Parlante Bluetooth", "cantidad": 1, "sku": "2OR-105",
       "codigo_proveedor": "PRV-2005", "ean": "2OR-105", "estado": "OK", "electro_mueble": false}],
    "count": 5,
    "customer": {"user": "tucan_nick", "nombre": "tucan_nick"},
    "customer_source": "mysql"})"));

  // The order number and the buyer come from the first row found.
  struct Case {
    const char* reference;
    const char* order;
    const char* customer;
  } cases[] = {
      {"2000000103", "2000000100", R"({"user": "otro_nick", "nombre": "Otro Nombre"})"},
      {"2002", "2000000100", R"({"user": "otro_nick", "nombre": "Otro Nombre"})"},
      {"2000000110", "2010", R"({"user": "nick_2010", "nombre": ""})"},  // a name of blanks
      {"2000000111", "2011", R"({"user": "", "nombre": "Nora Cero"})"},
      {"2000000112", "2012", R"({"user": "", "nombre": ""})"},  // no other source is asked
      {"2000000114", "2000000113", R"({"user": "", "nombre": ""})"},
  };
  for (const Case& c : cases) {
    const Json answer = Json::parse(lookup(client, c.reference));
    EXPECT_EQ(answer["order"], c.order) << c.reference;
    EXPECT_EQ(answer["searched_reference"], c.reference);
    EXPECT_EQ(answer["count"], answer["items"].size());
    EXPECT_EQ(answer["customer"].dump(), compact(c.customer)) << c.reference;
    EXPECT_EQ(answer["customer_source"], "mysql");
  }
  EXPECT_THAT(server.stderr_text(), Not(HasSubstr("WARNING:app:")));
}

TEST_F(OrderRoute, FirstStageFailureGivesTheSecondStageAnswer) {
  ProxiedServer s;
  // The first stage reads the rows, then loses the connection of its first
  // product search; the second stage runs whole.
  s.mysql.plan("pd");
  EXPECT_EQ(lookup(s.client, "2000000200"), compact(R"({
    "order": "2000000200",
    "customer": {"user": "", "nombre": "Gina Garantia"},
    "items": [
      {"codigo": " 2OR-103 ", "nombre": "Tucan Licuadora 600W", "cantidad": "2,5", "sku": " 2OR-103 ",
       "codigo_proveedor": "", "ean": " 2OR-103 ", "estado": "OK", "rubro": "", "electro_mueble": true},
      {"codigo": "2OR-120", "nombre": "Tucan Estante", "cantidad": "1", "sku": "2OR-120",
       "codigo_proveedor": "", "ean": "2OR-120", "estado": "demorado", "rubro": "Muebles de living",
       "electro_mueble": true}]})"));
  EXPECT_EQ(occurrences(s.server.stderr_text(), kStageOneWarning), 1u);

  // A product search failing in both stages ends in the server's 500.
  s.mysql.plan("pdpd");
  HttpResult r = s.client.get("/api/order-products?order=2000000200");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(occurrences(s.server.stderr_text(), kStageOneWarning), 2u);

  // Nothing failing: the first stage's answer, its buyer as the row has it.
  EXPECT_EQ(lookup(s.client, "2000000200"), compact(R"({
    "order": "2030", "searched_reference": "2000000200",
    "items": [
      {"codigo": "2OR-103-A", "nombre": "Tucan Licuadora 600W", "cantidad": 2, "sku": "2OR-103-A",
       "codigo_proveedor": "2OR-103", "ean": "2OR-103", "estado": "OK", "electro_mueble": true},
      {"codigo": "2OR-120", "nombre": "Tucan Estante", "cantidad": 1, "sku": "2OR-120",
       "codigo_proveedor": "2OR-120", "ean": "2OR-120", "estado": "demorado", "electro_mueble": true}],
    "count": 2, "customer": {"user": "", "nombre": ""}, "customer_source": "mysql"})"));
}

TEST_F(OrderRoute, DatabaseDownGivesOneWarningThen500) {
  test::OrderApiStandIn api;
  ProxiedServer s({{"PEDIDO_API_URL", api.url()}});
  s.mysql.stop_listening();
  HttpResult r = s.client.get("/api/order-products?order=2000000100");
  EXPECT_EQ(r.status, 500);
  const std::string log = s.server.stderr_text();
  EXPECT_EQ(occurrences(log, kStageOneWarning), 1u);
  EXPECT_THAT(log, Not(HasSubstr("Cliente de orden")));
  EXPECT_TRUE(api.calls().empty());
}

TEST_F(OrderRoute, NoSaleRowHandsOverToTheFallBackSources) {
  ProxiedServer s;
  // Nothing anywhere: the sales query twice, then every source and buyer
  // look-up finds nothing.
  s.mysql.reset_counts();
  EXPECT_EQ(lookup(s.client, "2000000999"), compact(R"({
    "order": "2000000999", "searched_reference": "2000000999", "items": [], "count": 0,
    "customer": {"nombre": "", "user": ""}, "customer_source": ""})"));
  const std::vector<std::string> texts = s.mysql.texts();
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                          [](const std::string& t) { return t.starts_with(kSalesQuery); }),
            2);
  EXPECT_THAT(s.server.stderr_text(),
              HasSubstr("INFO:app:Cliente de orden 2000000999: source=no_encontrado nombre=False "
                        "user=False\n"));

  // The sales table by its pack column; the order is the sale's id; the
  // buyer from the sales database.
  EXPECT_EQ(lookup(s.client, "2000000700"), compact(R"({
    "order": "2020", "searched_reference": "2000000700",
    "items": [{"codigo": "2OR-701", "nombre": "Tucan Batidora", "cantidad": 2, "sku": "2OR-701",
               "codigo_proveedor": "PRV-701", "ean": "2OR-701 PRV-701", "estado": "OK"}],
    "count": 1, "customer": {"nombre": "", "user": "mysql_nick"}, "customer_source": "mysql"})"));
  EXPECT_THAT(s.server.stderr_text(),
              HasSubstr("INFO:app:Cliente de orden 2000000700: source=mysql nombre=False user=True\n"));

  // Nothing in the sales table: the logistics lines and their buyer.
  const Json logistics = Json::parse(lookup(s.client, "2000000601"));
  EXPECT_EQ(logistics["order"], "2000000601");
  EXPECT_EQ(logistics["count"], 5);
  EXPECT_EQ(logistics["items"][1]["nombre"], "Producto no identificado");
  EXPECT_EQ(logistics["customer"].dump(), compact(R"({"nombre": "", "user": "paulapg"})"));
  EXPECT_EQ(logistics["customer_source"], "postgresql");
}

// The logistics database's order ids are numbers: a reference it cannot read
// as one (a typo, a "#", an item id, more digits than the type holds) is never
// compared with them, so it is looked up like any other and found or not,
// instead of failing the whole look-up with the database's own words.
TEST_F(OrderRoute, ReferencesThatAreNotNumbersAreLookedUpNotFailed) {
  TestServer server;
  Client client = server.logged_in_client();
  struct Case {
    const char* encoded;
    const char* reference;
  } cases[] = {
      {"%239200000001", "#9200000001"},
      {"MLA9900001", "MLA9900001"},
      {"12345678901234567890", "12345678901234567890"},
      {"-9223372036854775809", "-9223372036854775809"},
      {"TUCAN-SIN-NUMERO", "TUCAN-SIN-NUMERO"},
  };
  for (const Case& c : cases) {
    HttpResult r = client.get(std::string("/api/order-products?order=") + c.encoded);
    ASSERT_EQ(r.status, 200) << c.reference << ": " << r.body;
    const Json answer = r.json();
    EXPECT_EQ(answer["searched_reference"], c.reference);
    EXPECT_EQ(answer["items"], Json::array()) << c.reference;
    EXPECT_EQ(answer["count"], 0);
    EXPECT_THAT(server.stderr_text(), HasSubstr(std::string("INFO:app:Cliente de orden ") + c.reference +
                                                ": source=no_encontrado"));
  }
  const std::string log = server.stderr_text();
  EXPECT_THAT(log, Not(HasSubstr("WARNING:app:")));
  EXPECT_THAT(log, Not(HasSubstr("bigint")));

  // Numbers are still compared with the order id and the internal order
  // number, the largest order id the type holds included.
  for (const char* number : {"2000000601", "2601", "+2000000601", "9223372036854775807"}) {
    const Json answer = Json::parse(lookup(client, number[0] == '+' ? "%2B2000000601" : number));
    EXPECT_EQ(answer["count"], number[0] == '9' ? 0 : 5) << number;
  }
  EXPECT_THAT(server.stderr_text(), Not(HasSubstr("WARNING:app:")));
}

TEST_F(OrderRoute, OrderApiComesFirstAndCarriesTheBuyer) {
  test::OrderApiStandIn api;
  const std::string key = "Q9-clave&secreta";
  ServerOptions options;
  options.env = {{"PEDIDO_API_URL", api.url()}, {"PEDIDO_API_KEY", key}};
  TestServer server(options);
  Client client = server.logged_in_client();

  api.answer("2000000501", 200, R"([
    {"ean": "2OR-501 PRV-501 extra", "nombre": "Tucan Microondas", "cantidad": "2,7",
     "cliente_nombre": "Ana Api", "cliente_user": "ana_api"},
    7,
    {"ean": "", "codigo": "MLA2000502", "cantidad": 0, "estado": "RETENIDO"}])");
  EXPECT_EQ(lookup(client, "2000000501"), compact(R"({
    "order": "2000000501", "searched_reference": "2000000501",
    "items": [
      {"codigo": "2OR-501", "nombre": "Tucan Microondas", "cantidad": 2, "sku": "2OR-501",
       "codigo_proveedor": "PRV-501", "ean": "2OR-501 PRV-501 extra", "estado": "OK"},
      {"codigo": "", "nombre": "", "cantidad": 1, "sku": "", "codigo_proveedor": "", "ean": "",
       "estado": "RETENIDO"}],
    "count": 2, "customer": {"nombre": "Ana Api", "user": "ana_api"},
    "customer_source": "microcontrolador"})"));
  EXPECT_THAT(server.stderr_text(),
              HasSubstr("INFO:app:Cliente de orden 2000000501: source=microcontrolador nombre=True "
                        "user=True\n"));

  // Only non-objects: no items and no database source, but the buyer
  // look-ups run (the pack row names its buyer).
  api.answer("2000000700", 200, R"([1, "x", null])");
  const Json none = Json::parse(lookup(client, "2000000700"));
  EXPECT_EQ(none["items"], Json::array());
  EXPECT_EQ(none["count"], 0);
  EXPECT_EQ(none["order"], "2020");
  EXPECT_EQ(none["customer"]["user"], "mysql_nick");
  EXPECT_EQ(none["customer_source"], "mysql");

  // An empty array: the database sources, as without the API; the buyer
  // cache, once filled for a reference, answers its later look-ups until the
  // API names another buyer.
  struct Step {
    const char* api_answer;
    size_t items;
    const char* customer;
    const char* source;
  } steps[] = {
      {"[]", 5, R"({"nombre": "", "user": "paulapg"})", "postgresql"},
      {R"([{"ean": "2OR-601", "cliente_nombre": "Cache Uno", "cliente_user": "cache_uno"}])", 1,
       R"({"nombre": "Cache Uno", "user": "cache_uno"})", "microcontrolador"},
      {"[]", 5, R"({"nombre": "Cache Uno", "user": "cache_uno"})", "microcontrolador"},
      {R"([{"cliente_user": "cache_dos"}])", 1, R"({"nombre": "", "user": "cache_dos"})",
       "microcontrolador"},
  };
  for (const Step& step : steps) {
    api.answer("2000000601", 200, step.api_answer);
    const Json answer = Json::parse(lookup(client, "2000000601"));
    EXPECT_EQ(answer["items"].size(), step.items) << step.api_answer;
    EXPECT_EQ(answer["customer"].dump(), compact(step.customer)) << step.api_answer;
    EXPECT_EQ(answer["customer_source"], step.source) << step.api_answer;
  }

  // Every call posts the key and the searched reference, in that order; the
  // key is never written to the log.
  for (const test::ApiCall& call : api.calls()) {
    EXPECT_EQ(call.body, "apikey=Q9-clave%26secreta&pedido=" + call.pedido);
  }
  EXPECT_EQ(api.calls().size(), 6u);
  EXPECT_THAT(server.stderr_text(), Not(HasSubstr(key)));
}

// What the operator reads when a source fails: the reference and the source
// in words, then the failure's own text, as the log has it.
std::string failure_answer(const std::string& reference, const std::string& source, const std::string& text) {
  return Json({{"error", "No se pudieron traer los productos de «" + reference + "» (" + source + "): " + text}})
      .dump();
}

TEST_F(OrderRoute, OrderApiFailuresAre502WithTheirOwnText) {
  test::OrderApiStandIn api;
  const std::string key = "Q9-clave&secreta";
  TestServer server([&] {
    ServerOptions options;
    // An address that carries the key too: it is shown with the key masked.
    options.env = {{"PEDIDO_API_URL", api.url() + "?origen=kv&apikey=Q9-clave%26secreta"},
                   {"PEDIDO_API_KEY", key}};
    return options;
  }());
  const std::string url = api.url() + "?origen=kv&apikey=***";
  Client client = server.logged_in_client();
  struct Case {
    int status;
    const char* body;
    std::string error;
  } cases[] = {
      {200, R"({"error": "no existe"})", R"({"error":"no existe"})"},
      {200, R"("pedido inexistente")", "pedido inexistente"},
      {200, "  <html>fallo</html>\n", "<html>fallo</html>"},
      {200, "", "Respuesta invalida del microcontrolador."},
      {404, R"({"error": "pedido no encontrado"})",
       "404 Client Error: Not Found for url: " + url + R"(; respuesta: {"error":"pedido no encontrado"})"},
      {404, "pedido no encontrado\n", "404 Client Error: Not Found for url: " + url + "; respuesta: pedido no encontrado"},
      {403, "apikey Q9-clave&secreta vencida", "403 Client Error: Forbidden for url: " + url + "; respuesta: apikey *** vencida"},
      {500, "", "500 Server Error: Internal Server Error for url: " + url},
  };
  // The pack reference has products in the sales table: a failing API must
  // keep them out.
  for (const Case& c : cases) {
    api.answer("2000000700", c.status, c.body);
    HttpResult r = client.get("/api/order-products?order=2000000700");
    EXPECT_EQ(r.status, 502) << c.body;
    EXPECT_EQ(r.json().dump(), failure_answer("2000000700", "servicio de pedidos", c.error));
    EXPECT_THAT(server.stderr_text(),
                HasSubstr("WARNING:app:No se pudieron traer los productos de la orden 2000000700 "
                          "(servicio de pedidos): " + c.error + "\n"));
  }
  EXPECT_THAT(server.stderr_text(), Not(HasSubstr("Cliente de orden")));
  EXPECT_THAT(server.stderr_text(), Not(HasSubstr(key)));
  EXPECT_THAT(server.stderr_text(), Not(HasSubstr("Q9-clave%26secreta")));
  EXPECT_EQ(api.calls().size(), std::size(cases));
  for (const test::ApiCall& call : api.calls()) EXPECT_EQ(call.body, "apikey=Q9-clave%26secreta&pedido=2000000700");
}

// A failing order API that repeats the key, spelled in any of the ways it
// travels, and addresses that carry it: the 502 and the warning give the
// failure's text with every spelling of the key masked, also where the
// service's message is cut short.
TEST_F(OrderRoute, TheOrderApiKeyNeverShowsInAFailure) {
  test::OrderApiStandIn api;
  // Thirty characters, reserved bytes and two blanks among them.
  const std::string key = "Kv7/ab+c&d=e%f  g?h#i;j:k@l,mN";
  const std::string upper = "Kv7%2Fab%2Bc%26d%3De%25f%20%20g%3Fh%23i%3Bj%3Ak%40l%2CmN";
  const std::string lower = "Kv7%2fab%2bc%26d%3de%25f%20%20g%3fh%23i%3bj%3ak%40l%2cmN";
  const std::string form = "Kv7%2Fab%2Bc%26d%3De%25f++g%3Fh%23i%3Bj%3Ak%40l%2CmN";
  const std::string mixed = "Kv7%2fab%2Bc%26d%3de%25f+%20g%3Fh%23i%3bj%3Ak%40l%2cmN";
  const std::string closed = "127.0.0.1:" + std::to_string(test::free_port());
  const std::string x270(270, 'x');
  const std::string x285(285, 'x');
  struct Case {
    const char* what;
    std::string url;
    int status;
    std::string body;
    std::string shown;  // expected in the error: the mask where the key stood
  } cases[] = {
      {"key after 270 characters", api.url(), 403, x270 + " apikey=" + key, "apikey=***"},
      {"key after 285 characters", api.url(), 403, x285 + " apikey=" + key, "apikey=***"},
      {"form-encoded key after 270 characters", api.url(), 401, x270 + " apikey=" + form, "apikey=***"},
      {"lower-case escapes", api.url(), 401, "apikey=" + lower + " rechazada", "apikey=*** rechazada"},
      {"mixed escapes", api.url(), 500, R"({"error": "apikey=)" + mixed + R"("})", "apikey=***"},
      {"blanks as given", api.url(), 403, R"("clave «)" + key + R"(» vencida")", "clave «***» vencida"},
      {"line ends in a page", api.url(), 200, "<pre>clave\n" + key + "\n</pre>", "clave ***"},
      {"key in the address, lower-case escapes", api.url() + "?apikey=" + lower, 404, "",
       "/api/pedido.php?apikey=***"},
      {"key as the password, nobody listening", "http://kv:" + lower + "@" + closed + "/api?apikey=" + mixed, 0,
       "", "Connection error for url: http://kv:***@" + closed + "/api?apikey=***"},
      {"key in the address, nobody listening", "http://" + closed + "/api?k=" + lower + "&apikey=" + upper, 0,
       "", "Connection error for url: http://" + closed + "/api?k=***&apikey=***"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.status != 0) api.answer("2000000700", c.status, c.body);
    TestServer server([&] {
      ServerOptions options;
      options.env = {{"PEDIDO_API_URL", c.url}, {"PEDIDO_API_KEY", key}};
      return options;
    }());
    Client client = server.logged_in_client();
    HttpResult r = client.get("/api/order-products?order=2000000700");
    ASSERT_EQ(r.status, 502) << r.body;
    const std::string error = r.json().value("error", "");
    EXPECT_THAT(error, HasSubstr(c.shown));
    EXPECT_THAT(test::key_pieces_in(error, key), ::testing::IsEmpty()) << error;
    const std::string log = server.stderr_text();
    EXPECT_THAT(log, HasSubstr("WARNING:app:No se pudieron traer los productos de la orden 2000000700"));
    EXPECT_THAT(test::key_pieces_in(log, key), ::testing::IsEmpty()) << log;
    // Cut after the mask: never inside it.
    EXPECT_THAT(error, Not(::testing::ContainsRegex("[^*]\\*{1,2}…"))) << error;
  }
}

TEST_F(OrderRoute, LogisticsDatabaseDown) {
  ServerOptions options;
  options.share_files["postgresql.php"] = "<?php\n$hostpgl = '127.0.0.1';\n$port = " +
                                          std::to_string(test::free_port()) +
                                          ";\n$userpgl = 'kv';\n$passpgl = 'kvpass';\n$db = 'logistica';\n";
  TestServer server(options);
  Client client = server.logged_in_client();

  // Products from the sales table: the buyer look-up of the logistics
  // database fails, the sales database's decides.
  const Json answer = Json::parse(lookup(client, "2000000700"));
  EXPECT_EQ(answer["count"], 1);
  EXPECT_EQ(answer["customer_source"], "mysql");
  EXPECT_EQ(answer["customer"]["user"], "mysql_nick");
  EXPECT_EQ(occurrences(server.stderr_text(), "WARNING:app:No se pudo buscar cliente en PostgreSQL: "), 1u);

  // Products needed from the logistics database: 502 with the database
  // client's own words (a refused connection), as the log has them; a
  // reference that is not a number alike.
  for (const char* reference : {"2000000601", "#2000000601"}) {
    HttpResult r = client.get(std::string("/api/order-products?order=") +
                              (reference[0] == '#' ? "%232000000601" : reference));
    EXPECT_EQ(r.status, 502);
    const std::string error = r.json().value("error", "");
    const std::string frame = std::string("No se pudieron traer los productos de «") + reference + "» (base de logística): ";
    EXPECT_EQ(error.substr(0, frame.size()), frame) << error;
    EXPECT_THAT(error, HasSubstr("Connection refused"));
    EXPECT_THAT(error, Not(HasSubstr("\n")));
    EXPECT_THAT(server.stderr_text(),
                HasSubstr(std::string("WARNING:app:No se pudieron traer los productos de la orden ") +
                          reference + " (base de logística): "));
    EXPECT_THAT(server.stderr_text(), Not(HasSubstr(std::string("Cliente de orden ") + reference)));
  }
}

// The sales table's reading failing: 502 with the database client's own
// words, the same the log has.
TEST_F(OrderRoute, SalesTableFailureIs502WithTheDatabaseWording) {
  ProxiedServer s;
  // Connections: two sales queries, then the reading by every order-like
  // column, dropped here.
  s.mysql.plan("ppd");
  HttpResult r = s.client.get("/api/order-products?order=2000000700");
  ASSERT_EQ(r.status, 502) << r.body;
  const std::string error = r.json().value("error", "");
  const std::string frame = "No se pudieron traer los productos de «2000000700» (base de ventas): ";
  ASSERT_EQ(error.substr(0, std::min(error.size(), frame.size())), frame) << error;
  const std::string wording = error.substr(frame.size());
  EXPECT_FALSE(trim(wording).empty());
  EXPECT_THAT(s.server.stderr_text(),
              HasSubstr("WARNING:app:No se pudieron traer los productos de la orden 2000000700 (base de ventas): " +
                        wording));
}

TEST_F(OrderRoute, ResolutionAndBuyerFailuresAreWarnings) {
  ProxiedServer s;
  // Connections: two sales queries, the pack reading, its product search,
  // then the reference resolution, dropped here.
  s.mysql.plan("ppppd");
  Json answer = Json::parse(lookup(s.client, "2000000700"));
  EXPECT_EQ(answer["order"], "2000000700");
  EXPECT_EQ(answer["customer"]["user"], "mysql_nick");
  EXPECT_EQ(occurrences(s.server.stderr_text(),
                        "WARNING:app:No se pudo resolver la orden desde shipping ID: "),
            1u);

  // ... and the sales database's buyer look-up, dropped here.
  s.mysql.plan("pppppd");
  answer = Json::parse(lookup(s.client, "2000000700"));
  EXPECT_EQ(answer["order"], "2020");
  EXPECT_EQ(answer["customer"].dump(), compact(R"({"nombre": "", "user": ""})"));
  EXPECT_EQ(answer["customer_source"], "");
  EXPECT_EQ(answer["count"], 1);
  EXPECT_EQ(occurrences(s.server.stderr_text(), "WARNING:app:No se pudo buscar cliente en MySQL: "), 1u);
  EXPECT_THAT(s.server.stderr_text(),
              HasSubstr("INFO:app:Cliente de orden 2000000700: source=no_encontrado nombre=False "
                        "user=False\n"));
}

}  // namespace
}  // namespace kv
