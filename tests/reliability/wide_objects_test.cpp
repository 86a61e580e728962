// Objects of thousands of keys, where a client or a stray file can put them,
// are read in time linear in their size: a body of a hundred orders whose
// names are objects of 10,000 keys, and a report record whose header has
// 100,000 columns, are answered like any other request.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/support/server.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::Client;
using test::HttpResult;
using test::TestServer;

// The work itself takes a small part of this (see bench/); the rest is room
// for a loaded machine. Read key by key with a search for each key, the
// bodies below take several times as long.
constexpr auto kAnswered = 2s;

// {"k0":0,"k1":0,...}: `keys` keys, each once.
std::string wide_object(size_t keys) {
  std::string text = "{";
  for (size_t i = 0; i < keys; ++i) {
    if (i) text += ',';
    text += "\"k" + std::to_string(i) + "\":0";
  }
  return text + "}";
}

TEST(WideObjects, ListRoutesReadAHundredWideNamesInLinearTime) {
  TestServer server;
  Client client = server.logged_in_client();
  const std::string name = wide_object(10000);
  std::string orders = "[";
  for (int i = 1; i <= 100; ++i) {
    if (i > 1) orders += ',';
    orders += R"({"num":)" + std::to_string(i) + R"(,"nombre":)" + name +
              R"(,"user":"u","destino":"RMA","estado":"recibido bien","productos":[{"codigo":"A","nombre":"P","cantidad":1}]})";
  }
  orders += "]";
  const std::string body = R"({"orders":)" + orders + "}";

  for (const char* route : {"/api/report-text", "/api/report-text", "/api/save-csv", "/api/download-csv"}) {
    SCOPED_TRACE(route);
    const Clock::time_point start = Clock::now();
    const HttpResult answer = client.post(route, body, "application/json");
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    ASSERT_EQ(answer.status, 200) << answer.body.substr(0, 200);
    EXPECT_LT(took, kAnswered);
    if (std::string(route) == "/api/report-text") {
      // The name is shown as the object it is, keys in the order sent.
      const std::string text = answer.json().at("text").get<std::string>();
      EXPECT_NE(text.find("\n1- " + name + " (u) - RMA\n"), std::string::npos);
      EXPECT_NE(text.find("\n100- " + name + " (u) - RMA\n"), std::string::npos);
      EXPECT_NE(text.find("Cantidad total de productos devueltos: 100\n"), std::string::npos);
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
    Clock::time_point start = Clock::now();
    const HttpResult history = client.get("/api/history?kind=reportes");
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    ASSERT_EQ(history.status, 200);
    EXPECT_LT(took, kAnswered);
    const Json items = history.json().at("items");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].at("proforma"), "RT-00000001");
    EXPECT_EQ(items[0].at("nro_pedido"), "ANCHO-1");

    start = Clock::now();
    const HttpResult data = client.get("/api/report-data/" + filename);
    took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    ASSERT_EQ(data.status, 200);
    EXPECT_LT(took, kAnswered);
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
