// The technical report: its page as a pure function, and the route over HTTP
// on the real binary (numbering, the page file, the record).
#include "documents/technical_report.h"
#include "documents/numbers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>

#include "common/csv.h"
#include "common/files.h"
#include "common/text.h"
#include "tests/documents/voucher_support.h"

namespace kv {
namespace {

using test::Client;
using test::HttpResult;
using test::read_text;
using test::TestServer;
using test::write_text;

// All pure-function tests render at this moment. It appears as "Fecha: 13-12-2024" on the page and
// as "13-12-24_16-45" in the file name, with the seconds dropped.
const TimePoint kAt = from_local(2024, 12, 13, 16, 45, 12);

// The four fields the route refuses to go without, as the rejected-body cases show: each missing
// one gives its own "Falta" error.
const Json kMinimal = {{"comprador", "Ana"}, {"precio", "1500"}, {"prod_nombre", "Silla"},
                       {"prod_codigo", "S-1"}};

// A shallow merge: keys of more overwrite the same keys of data, which is taken by value so the
// caller's object stays unchanged. For example, with(kMinimal, {{"venta", "V-9"}}) is kMinimal
// plus venta.
Json with(Json data, const Json& more) {
  for (auto it = more.begin(); it != more.end(); ++it) data[it.key()] = it.value();
  return data;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The text of every <p> of the diagnosis box, in order.
std::vector<std::string> paragraphs(const std::string& html) {
  std::vector<std::string> out;
  // [^<]* matches only paragraphs whose text holds no tag. Escaped values such as &lt;c&gt;
  // contain no '<', so they still match. The signature line is a <p> too, and always comes last.
  static const std::regex p_re("<p>([^<]*)</p>");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), p_re); it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1]);
  }
  return out;
}

// An absent or empty title, or the default text in another case with surrounding whitespace, gives
// the default two-line title. Newlines become <br> and markup is escaped. Whitespace alone trims
// to an empty title rather than the default, and a number is printed as its text.
TEST(TechnicalReportHtml, TitleForms) {
  const std::pair<Json, std::string> cases[] = {
      {Json(), "REPORTE TECNICO<br>COTIZACION"},
      {"", "REPORTE TECNICO<br>COTIZACION"},
      {"  reporte Tecnico cotizacion\n", "REPORTE TECNICO<br>COTIZACION"},
      {"Presupuesto\nde reparación", "Presupuesto<br>de reparación"},
      {"<b>A & B</b>", "&lt;b&gt;A &amp; B&lt;/b&gt;"},
      {"   ", ""},
      {Json(42), "42"},
  };
  for (const auto& [titulo, shown] : cases) {
    Json data = kMinimal;
    // The null case leaves titulo out of the data entirely.
    if (!titulo.is_null()) data["titulo"] = titulo;
    const std::string html = technical_report_html(data, 901, kAt);
    EXPECT_TRUE(contains(html, "<span class=\"doc-title\">" + shown + "</span><br>")) << titulo.dump();
  }
}

TEST(TechnicalReportHtml, NumberDateAndFixedTexts) {
  // Number 901 is padded to eight digits, giving RT-00000901. The date uses a four-digit year on
  // the page and a two-digit one in the file name.
  const std::string html = technical_report_html(kMinimal, 901, kAt);
  EXPECT_TRUE(starts_with(html, "<!DOCTYPE html>\n<html lang=\"es\">"));
  EXPECT_TRUE(contains(html, "<meta charset=\"utf-8\">"));
  EXPECT_TRUE(contains(html, "<title>Reporte Tecnico RT-00000901</title>"));
  EXPECT_TRUE(contains(html, "N° RT-00000901<br>Fecha: 13-12-2024<br>CUIT: "));
  EXPECT_TRUE(contains(html, "@page { size: A4 portrait; margin: 10mm; }"));
  EXPECT_TRUE(contains(html, "onload=\"window.print()\""));
  EXPECT_TRUE(contains(html, "N° venta / referencia:"));
  EXPECT_TRUE(contains(html, "Documento oficial generado por el Servicio Tecnico de Korvane Computacion"));
  // A nine-digit number is printed in full.
  EXPECT_TRUE(contains(technical_report_html(kMinimal, 123456789, kAt), "N° RT-123456789<br>"));
  EXPECT_EQ(technical_report_filename(901, kAt), "RT-00000901_13-12-24_16-45.html");
}

TEST(TechnicalReportHtml, DefaultsAndBlankValues) {
  // The first case shows the defaults. The second shows blanks trimmed to nothing. In the third,
  // destino is trimmed while apodo and comprador keep their spaces, a numeric precio prints as "$
  // 1500.5", and firma is escaped.
  struct Case {
    Json extra;
    std::vector<std::string> parts;
  } cases[] = {
      {Json::object(),
       {"Para: MERCADO LIBRE<br>", "<span class=\"normal\">Condicion:</span><br>Cotizacion de reemplazo<br>",
        "<h3>DIAGNOSTICO Y REPORTE TECNICO OFICIAL</h3>",
        "<p>Firma responsable: Servicio Tecnico, Korvane Computacion.</p>",
        // No `cantidad`: the "Cant." cell stays empty.
        "<tr><td>S-1</td><td></td><td><strong>Silla</strong></td>"}},
      // Blanks alone are a value: trimmed to nothing, not replaced by the default.
      {{{"destino", "   "}, {"condicion", "\t"}, {"firma", " "}, {"diagnostico_titulo", "  "}},
       {"Para: <br>", "Condicion:</span><br><br>", "<h3></h3>", "<p>Firma responsable: </p>"}},
      {{{"destino", " Sucursal Centro "}, {"cantidad", 2}, {"apodo", " ana_ml "}, {"venta", "V-9"},
        {"precio", 1500.5}, {"firma", "Juan <Tec>"}},
       {"Para: Sucursal Centro<br>", "Apodo / usuario:  ana_ml </span>",
        "referencia:</span><br>V-9</div>", "<td>S-1</td><td>2</td>",
        "<td class=\"right\">$ 1500.5</td><td class=\"right\">$ 1500.5</td>",
        "Subtotal: $ 1500.5", "TOTAL: $ 1500.5", "<p>Firma responsable: Juan &lt;Tec&gt;</p>"}},
  };
  for (const Case& c : cases) {
    // Each case is merged onto kMinimal, and every listed part must appear somewhere in the page.
    const std::string html = technical_report_html(with(kMinimal, c.extra), 901, kAt);
    for (const std::string& part : c.parts) EXPECT_TRUE(contains(html, part)) << c.extra.dump() << " -> " << part;
  }
}

TEST(TechnicalReportHtml, DiagnosisParagraphsAtEveryLineBoundary) {
  // Three lines with an empty one between the first two.
  EXPECT_EQ(paragraphs(technical_report_html(with(kMinimal, {{"diagnostico", " uno \n\n dos\r\ntres "}}), 1, kAt)),
            (std::vector<std::string>{"uno", "dos", "tres", "Firma responsable: Servicio Tecnico, Korvane Computacion."}));
  // Each of these sequences must split the text into exactly two diagnosis paragraphs, whatever
  // its byte length.
  const char* boundaries[] = {"\n",           "\r",           "\r\n",         "\x0b",
                              "\x0c",         "\x1c",         "\x1d",         "\x1e",
                              "\xc2\x85",     "\xe2\x80\xa8", "\xe2\x80\xa9"};
  for (const char* boundary : boundaries) {
    const Json data = with(kMinimal, {{"diagnostico", std::string("a & b") + boundary + "<c>"}});
    const auto ps = paragraphs(technical_report_html(data, 1, kAt));
    // Three paragraphs means the two pieces plus the signature. The first two also show that both
    // pieces are escaped.
    ASSERT_EQ(ps.size(), 3u) << Json(boundary).dump();
    EXPECT_EQ(ps[0], "a &amp; b");
    EXPECT_EQ(ps[1], "&lt;c&gt;");
  }
  // A tab or a no-break space is not a line boundary.
  EXPECT_EQ(paragraphs(technical_report_html(with(kMinimal, {{"diagnostico", "a\tb\xc2\xa0" "c"}}), 1, kAt)).front(),
            "a\tb\xc2\xa0" "c");
}

// The logo URL and CUIT come from the environment when the page is rendered. They are set just
// before the call and removed right after, so later tests see the defaults.
TEST(TechnicalReportHtml, EveryValueIsEscaped) {
  ::setenv("REPORT_LOGO_URL", "https://cdn.example/logo.png?a=1&b=\"2\"", 1);
  ::setenv("COMPANY_CUIT", "30-1<2>", 1);
  const Json data = {{"comprador", " O'Brien & <Co> "}, {"precio", "<1>"}, {"prod_nombre", "\"Silla\""},
                     {"prod_codigo", "S&1"}, {"apodo", "<a>"}, {"venta", "'v'"}, {"cantidad", "<2>"},
                     {"condicion", "<x>"}, {"diagnostico_titulo", "<y>"}};
  const std::string html = technical_report_html(data, 1, kAt);
  ::unsetenv("REPORT_LOGO_URL");
  ::unsetenv("COMPANY_CUIT");
  // Apostrophes become &#x27; and double quotes &quot;. Comprador keeps its leading and trailing
  // spaces, and the URL's & and quotes are escaped inside the attribute.
  for (const char* part : {"src=\"https://cdn.example/logo.png?a=1&amp;b=&quot;2&quot;\"", "CUIT: 30-1&lt;2&gt;</div>",
                           "Comprador Original:  O&#x27;Brien &amp; &lt;Co&gt; </span>",
                           "<td>S&amp;1</td><td>&lt;2&gt;</td><td><strong>&quot;Silla&quot;</strong></td>",
                           "$ &lt;1&gt;", "Apodo / usuario: &lt;a&gt;", "<br>&#x27;v&#x27;</div>",
                           "<br>&lt;x&gt;<br>", "<h3>&lt;y&gt;</h3>"}) {
    EXPECT_TRUE(contains(html, part)) << part;
  }
  // None of the tagged values may survive unescaped anywhere in the page.
  for (const char* raw : {"<Co>", "<1>", "<a>", "<x>", "<y>", "<2>"}) EXPECT_FALSE(contains(html, raw)) << raw;
}

// ---- The route over HTTP -------------------------------------------------

std::set<std::string> matching(const fs::path& folder, const std::string& pattern) {
  std::set<std::string> out;
  for (const fs::path& p : list_files(folder))
    if (glob_match(pattern, p.filename().string(), false)) out.insert(p.filename().string());
  return out;
}

Json stored_counter(const TestServer& server) {
  // Unlike the stored-documents helper, this one expects config.json to exist. Each route test
  // writes that file first.
  return Json::parse(read_text(server.app_dir() / "config.json"))["reporte_counter"];
}

Json only_record(const TestServer& server, const std::string& pattern) {
  // Gives null unless exactly one file matches. Otherwise it pairs the CSV's header row with its
  // first data row, after dropping a byte-order mark, into one object.
  const auto names = matching(server.export_dir(), pattern);
  if (names.size() != 1) return Json();
  Json row = Json::object();
  const auto records = csv_parse(strip_bom(read_text(server.export_dir() / *names.begin())));
  for (size_t i = 0; i < records[0].size(); ++i) row[records[0][i]] = records[1][i];
  return row;
}

TEST(TechnicalReportRoute, RejectedBodiesTakeNoNumberAndWriteNothing) {
  TestServer server;
  // Counter preset to 900: every case below is refused, so it must still read 900 afterwards.
  write_text(server.app_dir() / "config.json", R"({"reporte_counter": 900})");
  Client client = server.logged_in_client();
  struct Case {
    std::string body;
    int status;
    // Whitespace alone, including a no-break space, counts as missing, and so does a numeric
    // precio of 0. A null or [] body is reported as missing comprador. [1] and a JSON string end
    // in 500, and malformed JSON in 400; those bodies are not compared.
    std::string error;
  } cases[] = {
      {R"({"prod_nombre":"x","prod_codigo":"y"})", 400, "Falta comprador"},
      {R"({"comprador":"  ","precio":"1","prod_nombre":"x","prod_codigo":"y"})", 400, "Falta comprador"},
      {R"({"comprador":"\u00a0","precio":"1","prod_nombre":"x","prod_codigo":"y"})", 400, "Falta comprador"},
      {R"({"comprador":"Ana","prod_nombre":"x","prod_codigo":"y"})", 400, "Falta precio"},
      {R"({"comprador":"Ana","precio":" \t","prod_nombre":"x","prod_codigo":"y"})", 400, "Falta precio"},
      {R"({"comprador":"Ana","precio":0,"prod_nombre":"x","prod_codigo":"y"})", 400, "Falta precio"},
      {R"({"comprador":"Ana","precio":"1","prod_nombre":null,"prod_codigo":"y"})", 400, "Falta prod_nombre"},
      {R"({"comprador":"Ana","precio":"1","prod_nombre":"x","prod_codigo":"\n"})", 400, "Falta prod_codigo"},
      {"null", 400, "Falta comprador"},
      {"[]", 400, "Falta comprador"},
      {"[1]", 500, ""},
      {"\"texto\"", 500, ""},
      {"{no es json", 400, ""},
  };
  for (const Case& c : cases) {
    const HttpResult r = client.post("/api/technical-report", c.body, "application/json");
    EXPECT_EQ(r.status, c.status) << c.body;
    if (!c.error.empty()) {
      EXPECT_EQ(r.json(), Json({{"error", c.error}})) << c.body;
    }
  }
  EXPECT_EQ(stored_counter(server), 900);
  EXPECT_TRUE(list_files(server.export_dir()).empty());
  EXPECT_TRUE(list_files(server.reports_dir()).empty());
}

TEST(TechnicalReportRoute, PageFileAnswerAndRecord) {
  TestServer server(test::ServerOptions{.env = {{"REPORT_LOGO_URL", "https://cdn.example/l.png"},
                                                {"COMPANY_CUIT", "30-71234567-8"}}});
  // The counter is stored as the string "900". The route reads it as 900 and writes the next value
  // back as the number 901.
  write_text(server.app_dir() / "config.json", R"({"reporte_counter": "900"})");
  Client client = server.logged_in_client();
  const Json body = {{"comprador", "Ana Peña"}, {"precio", "1500"}, {"prod_nombre", "Silla"},
                     {"prod_codigo", "S-1"}, {"venta", "V/9"}, {"diagnostico", "uno\n\ndos"},
                     {"destino", "Sucursal"}, {"titulo", "Otro"}};
  // Any content type: the body is read as JSON all the same.
  const HttpResult r = client.post("/api/technical-report", body.dump(), "text/plain");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("content-type"), "text/html; charset=utf-8");
  const std::string name = r.header("x-report-filename");
  std::smatch m;
  // The server clock is not fixed here, so the date is taken from the file name. For example,
  // "RT-00000900_05-03-25_14-07.html" requires "Fecha: 05-03-2025<br>" on the page.
  ASSERT_TRUE(std::regex_match(name, m, std::regex(R"(RT-00000900_(\d\d)-(\d\d)-(\d\d)_\d\d-\d\d\.html)"))) << name;
  EXPECT_EQ(r.header("content-disposition"), "inline; filename=" + name);
  // The reports folder holds only this page, and its bytes are exactly the answer's body.
  EXPECT_EQ(matching(server.reports_dir(), "*"), std::set<std::string>{name});
  EXPECT_EQ(read_text(server.reports_dir() / name), r.body);
  EXPECT_TRUE(contains(r.body, "Fecha: " + m[1].str() + "-" + m[2].str() + "-20" + m[3].str() + "<br>"));
  EXPECT_TRUE(contains(r.body, "src=\"https://cdn.example/l.png\""));
  EXPECT_TRUE(contains(r.body, "CUIT: 30-71234567-8</div>"));
  EXPECT_EQ(stored_counter(server), 901);  // the report carried 900

  // The record keeps the request's values, not the page's defaults.
  const Json row = only_record(server, "reporte_reporte_tecnico_????????_??????_V_9.csv");
  ASSERT_TRUE(row.is_object());
  EXPECT_EQ(row["tipo_reporte"], "reporte_tecnico");
  EXPECT_EQ(row["proforma"], "");
  // The record names the page it was written with.
  EXPECT_EQ(row["archivo_html"], r.header("x-report-filename"));
  EXPECT_EQ(row["archivo_pdf"], "reporte_tecnico.html");
  EXPECT_EQ(row["nombre"], "Ana Peña");
  EXPECT_EQ(row["nro_pedido"], "V/9");
  EXPECT_EQ(row["producto_comprado"], "Silla");
  EXPECT_EQ(row["codigo_comprado"], "S-1");
  // With no cantidad the record stores "1", although the page's quantity cell stays empty.
  // Condicion and firma are likewise empty in the record though the page shows defaults.
  EXPECT_EQ(row["cantidad_comprada"], "1");
  EXPECT_EQ(row["precio_comprado"], "1500");
  EXPECT_EQ(row["diagnostico"], "uno\n\ndos");
  EXPECT_EQ(row["condicion"], "");
  EXPECT_EQ(row["firma"], "");
}

TEST(TechnicalReportRoute, CounterAndRecordTypeAfterAVoucher) {
  TestServer server;
  write_text(server.app_dir() / "config.json", R"({"reporte_counter": 500})");
  Client client = server.logged_in_client();
  // One reading for every document: the voucher carries 500, the report
  // after it 501, and 502 is stored for the next document.
  ASSERT_EQ(client.post_json("/api/generate-pdf", {{"tipo", "cambio"}, {"nro_pedido", "7"}}).status, 200);
  const HttpResult report = client.post_json(
      "/api/technical-report", with(kMinimal, {{"tipo", "cambio"}, {"origen", "pagina"}}));
  ASSERT_EQ(report.status, 200) << report.body;
  EXPECT_TRUE(starts_with(report.header("x-report-filename"), "RT-00000501_"));
  // The voucher took 500 and the report 501, so 502 is left for the next document.
  EXPECT_EQ(stored_counter(server), 502);
  // The body's own voucher type names the record; without venta and apodo the
  // order part is 0000.
  const Json row = only_record(server, "reporte_cambio_pagina_*_0000.csv");
  ASSERT_TRUE(row.is_object());
  EXPECT_EQ(row["archivo_pdf"], "reporte_tecnico.html");
  EXPECT_EQ(row["nombre"], "Ana");
}

// Vouchers (V) and technical reports (T) in every order: each takes the
// stored value and stores the next, so the numbers run on without a gap or a
// repeat. A voucher's answer names its number in X-Proforma; a report's is
// the start of its page's name.
TEST(DocumentNumbersOverHttp, MixedSequencesAreConsecutiveAndUnique) {
  TestServer server;
  Client client = server.logged_in_client();
  // Each sequence resets the counter through /api/config and starts 100 higher than the last, so
  // the ranges never overlap: 500-501, 600-601, and so on.
  long long start = 500;
  for (const std::string sequence : {"VT", "TV", "TT", "VVT", "TVVT", "VTTV"}) {
    SCOPED_TRACE(sequence);
    ASSERT_EQ(client.post_json("/api/config", {{"reporte_counter", start}}).status, 200);
    std::vector<std::string> issued, expected;
    int k = 0;
    for (char kind : sequence) {
      // Order numbers such as "TVVT-3" make each document's record name unique.
      const std::string order = sequence + "-" + std::to_string(++k);
      if (kind == 'V') {
        const HttpResult r = client.post_json("/api/generate-pdf", {{"tipo", "devolucion"}, {"nro_pedido", order}});
        ASSERT_EQ(r.status, 200) << r.body;
        issued.push_back(r.header("x-proforma"));
        // The number in the header is the one the voucher's own record and
        // copy carry.
        const Json row = only_record(server, "reporte_devolucion_ml_*_" + order + ".csv");
        ASSERT_TRUE(row.is_object());
        EXPECT_EQ(row["proforma"], issued.back());
        EXPECT_TRUE(starts_with(row["archivo_html"].get<std::string>(), issued.back() + "_"));
      } else {
        const HttpResult r = client.post_json("/api/technical-report", with(kMinimal, {{"venta", order}}));
        ASSERT_EQ(r.status, 200) << r.body;
        // A report's number is the first 11 characters of its page name, "RT-" plus eight digits,
        // for example "RT-00000501".
        issued.push_back(r.header("x-report-filename").substr(0, 11));
      }
      // The k-th document of a sequence carries start + k - 1. For "VT" at 500, the voucher
      // expects the code for 500 and the report the code for 501.
      expected.push_back(_proforma_code(start + k - 1));
    }
    EXPECT_EQ(issued, expected);
    // After a sequence the stored value is one past the last number issued.
    EXPECT_EQ(stored_counter(server), start + static_cast<long long>(sequence.size()));
    start += 100;
  }
  // Every page and copy in the reports folder has a number of its own.
  std::set<std::string> numbers;
  size_t pages = 0;
  for (const std::string& name : matching(server.reports_dir(), "RT-*.html")) {
    numbers.insert(name.substr(0, 11));
    ++pages;
  }
  // As many distinct numbers as files means no two pages or copies, across all sequences, share a
  // number.
  EXPECT_EQ(numbers.size(), pages);
}

}  // namespace
}  // namespace kv
