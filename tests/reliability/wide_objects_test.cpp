// Objects of thousands of keys, where a client or a stray file can put them,
// are read in time linear in their size: a list body of fifty orders whose
// names are objects of 10,000 keys (as much as a list body may carry), and a
// report record whose header has 100,000 columns, are answered like any other
// request.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

#include "tests/support/server.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::Client;
using test::HttpResult;
using test::TestServer;

// A request is answered within this, or within three times what a body of
// the same size and the same number of values without keys takes on this
// machine at this moment, whichever is longer: room for a loaded machine.
// Read key by key with a search for each key, the bodies below take ten times
// as long as that.
constexpr auto kAnswered = 3s;

std::chrono::milliseconds time_of(const std::function<void()>& run) {
  const Clock::time_point start = Clock::now();
  run();
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// {"k0":0,"k1":0,...}: `keys` keys, each once; or, as `pairs`, the same texts
// and values in an array ["k0",0,"k1",0,...]: as many values to build, of
// the same size, and no key to look for.
std::string wide_object(size_t keys, bool pairs = false) {
  std::string text = pairs ? "[" : "{";
  for (size_t i = 0; i < keys; ++i) {
    if (i) text += ',';
    text += "\"k" + std::to_string(i) + (pairs ? "\",0" : "\":0");
  }
  return text + (pairs ? "]" : "}");
}

TEST(WideObjects, ListRoutesReadFiftyWideNamesInLinearTime) {
  TestServer server;
  Client client = server.logged_in_client();
  const std::string name = wide_object(10000);
  // The same orders with names of as many values and no keys.
  const std::string plain_name = wide_object(10000, true);
  auto body_with = [](const std::string& nombre) {
    std::string orders = "[";
    for (int i = 1; i <= 50; ++i) {
      if (i > 1) orders += ',';
      orders += R"({"num":)" + std::to_string(i) + R"(,"nombre":)" + nombre +
                R"(,"user":"u","destino":"RMA","estado":"recibido bien","productos":[{"codigo":"A","nombre":"P","cantidad":1}]})";
    }
    return R"({"orders":)" + orders + "]}";
  };
  const std::string body = body_with(name);
  const std::string plain = body_with(plain_name);

  for (const char* route : {"/api/report-text", "/api/save-csv", "/api/download-csv"}) {
    SCOPED_TRACE(route);
    const auto baseline = time_of([&] { EXPECT_EQ(client.post(route, plain, "application/json").status, 200); });
    HttpResult answer;
    const auto took = time_of([&] { answer = client.post(route, body, "application/json"); });
    ASSERT_EQ(answer.status, 200) << answer.body.substr(0, 200);
    EXPECT_LT(took, std::max<std::chrono::milliseconds>(kAnswered, 3 * baseline)) << "plain: " << baseline.count() << " ms";
    if (std::string(route) == "/api/report-text") {
      // The name is shown as the object it is, keys in the order sent.
      const std::string text = answer.json().at("text").get<std::string>();
      EXPECT_NE(text.find("\n1- " + name + " (u) - RMA\n"), std::string::npos);
      EXPECT_NE(text.find("\n50- " + name + " (u) - RMA\n"), std::string::npos);
      EXPECT_NE(text.find("Cantidad total de productos devueltos: 50\n"), std::string::npos);
    }
  }
}

TEST(WideObjects, HistoryReadsARecordOfAHundredThousandColumnsInLinearTime) {
  TestServer server;
  Client client = server.logged_in_client();
  // A record file whose header holds 100,000 stray columns before its own.
  std::string header, row;
  for (int i = 0; i < 100000; ++i) {
    header += "c" + std::to_string(i) + ",";
    row += "v,";
  }
  header += "tipo_reporte,proforma,nombre,nro_pedido,c7\r\n";
  row += "devolucion_pagina,RT-00000001,Ana,ANCHO-1,ultimo\r\n";
  const std::string filename = "reporte_devolucion_pagina_05-03-25_14-07-00_ANCHO-1.csv";
  test::write_text(server.export_dir() / filename, "\xEF\xBB\xBF" + header + row);

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    HttpResult history;
    EXPECT_LT(time_of([&] { history = client.get("/api/history?kind=reportes"); }), kAnswered);
    ASSERT_EQ(history.status, 200);
    const Json items = history.json().at("items");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].at("proforma"), "RT-00000001");
    EXPECT_EQ(items[0].at("nro_pedido"), "ANCHO-1");

    HttpResult data;
    EXPECT_LT(time_of([&] { data = client.get("/api/report-data/" + filename); }), kAnswered);
    ASSERT_EQ(data.status, 200);
    // Every column once, in the file's order; a repeated column keeps its
    // first place and takes the last value. (Read as text: this process's own
    // JSON reader would search key by key.)
    const std::string& text = data.body;
    EXPECT_NE(text.find(R"("row":{"c0":"v","c1":"v","c2":"v","c3":"v","c4":"v","c5":"v","c6":"v","c7":"ultimo","c8":"v",)"),
              std::string::npos);
    EXPECT_EQ(text.find(R"("c7":)"), text.rfind(R"("c7":)"));
    EXPECT_NE(text.find(R"("c99999":"v","tipo_reporte":"devolucion_pagina","proforma":"RT-00000001","nombre":"Ana","nro_pedido":"ANCHO-1"})"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace kv
