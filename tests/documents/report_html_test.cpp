/*
 * Checks the HTML proforma renderer `_report_html` and its saving counterpart `_save_report_html`
 * by rendering pages from JSON data and reading them back with regular expressions. `tables_of`
 * and `section_headings` turn a page into nested cell texts and `<h2>` texts, so tests compare the
 * page's structure instead of whole strings. Every render uses the fixed moment `kAt`, which keeps
 * the day-of-issue fallback and the saved file name predictable. The cases cover layout and order,
 * fallback keys, escaping of every value, and where the page is saved.
 */
#include "documents/report_html.h"

#include <gtest/gtest.h>

#include <regex>

#include "common/text.h"
#include "tests/documents/voucher_support.h"

namespace kv {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// 13/12/2024 16:45:12 local time: it shows up as "13/12/2024" when no date is given and as
// "13-12-24_16-45" in the saved name, with the seconds dropped.
const TimePoint kAt = from_local(2024, 12, 13, 16, 45, 12);

// The tables of the page, each as rows of cell texts (as written, escaped).
std::vector<Rows> tables_of(const std::string& html) {
  // `[\s\S]` is used because `.` in std::regex does not match line breaks, and the lazy `*?` ends
  // each match at the nearest closing tag, so consecutive tables stay apart.
  static const std::regex table_re("<table>([\\s\\S]*?)</table>");
  static const std::regex row_re("<tr>([\\s\\S]*?)</tr>");
  // `t[hd]` reads header and data cells alike, so a header row compares as an ordinary row of
  // texts.
  static const std::regex cell_re("<t[hd]>([\\s\\S]*?)</t[hd]>");
  std::vector<Rows> tables;
  for (auto t = std::sregex_iterator(html.begin(), html.end(), table_re); t != std::sregex_iterator(); ++t) {
    // The captured body is copied into a named string so the inner iterator's begin and end both
    // refer to one live object.
    const std::string body = (*t)[1];
    Rows rows;
    for (auto r = std::sregex_iterator(body.begin(), body.end(), row_re); r != std::sregex_iterator(); ++r) {
      const std::string row = (*r)[1];
      std::vector<std::string> cells;
      for (auto c = std::sregex_iterator(row.begin(), row.end(), cell_re); c != std::sregex_iterator(); ++c)
        cells.push_back((*c)[1]);
      // A row with no cells is still kept, as an empty vector.
      rows.push_back(cells);
    }
    tables.push_back(rows);
  }
  return tables;
}

std::vector<std::string> section_headings(const std::string& html) {
  // `[^<]*` skips any heading that holds markup.
  static const std::regex h2("<h2>([^<]*)</h2>");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), h2); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1]);
  return out;
}

TEST(ReportHtml, ExchangeCopy) {
  // The expected tables show how prices are formatted: " 150 " is trimmed and becomes "$ 150",
  // "$200" is kept as given, and the number 50 becomes "$ 50".
  const Json data = {{"fecha", "01/12/2024"},       {"nro_pedido", "2000123"},
                     {"nombre", "Ana Peña"},        {"dni", "30111222"},
                     {"sku_devuelto", "SKU-1"},     {"producto_devuelto", "Monitor 24"},
                     {"precio_devuelto", " 150 "},  {"sku_retirado", "SKU-2"},
                     {"precio_retirado", "$200"},   {"diferencia", 50},
                     {"pago_estado", "PENDIENTE"},  {"observaciones", "Caja abierta"}};
  // Arguments are the data, the document title, the proforma number, the note and the moment; the
  // `<title>` puts the number before the title.
  const std::string html = _report_html(data, "Comprobante de Cambio - Venta de Pagina", "RT-00000901",
                                        "Firmar y pegar copia con el producto devuelto.", kAt);
  EXPECT_TRUE(starts_with(html, "<!doctype html>\n<html lang=\"es\">"));
  EXPECT_NE(html.find("<meta charset=\"utf-8\">"), std::string::npos);
  EXPECT_NE(html.find("<title>RT-00000901 - Comprobante de Cambio - Venta de Pagina</title>"), std::string::npos);
  EXPECT_NE(html.find("<img src=\"/static/proforma_logo.png\""), std::string::npos);
  EXPECT_NE(html.find("<h1>Comprobante de Cambio - Venta de Pagina</h1>\n<div>RT-00000901</div>"), std::string::npos);
  EXPECT_EQ(section_headings(html), (std::vector<std::string>{"DATOS", "PRODUCTOS", "OBSERVACION", "CONTROL"}));
  // With no quantity key, the returned product shows "1" but the product to receive shows "-", as
  // does its missing name.
  EXPECT_EQ(tables_of(html),
            (std::vector<Rows>{
                {{"Fecha", "01/12/2024"},
                 {"Proforma", "RT-00000901"},
                 {"Pedido", "2000123"},
                 {"Cliente", "Ana Peña"},
                 {"Usuario/DNI", "30111222"}},
                {{"Tipo", "Codigo", "Producto", "Cantidad", "Precio"},
                 {"Producto entregado/devuelto", "SKU-1", "Monitor 24", "1", "$ 150"},
                 {"Producto a recibir", "SKU-2", "-", "-", "$200"}},
                {{"Caja abierta"}},
                {{"Diferencia", "$ 50"}, {"Estado", "PENDIENTE"}},
            }));
  // Note, disclaimer, signatures and footer, in that order.
  const size_t note = html.find("<p class=\"note\">Firmar y pegar copia con el producto devuelto.</p>");
  const size_t disclaimer = html.find("<p>Este documento constituye un comprobante de cambio");
  const size_t signatures = html.find(">Firma cliente</div>\n<div class=\"firma\">Firma sucursal</div>");
  const size_t footer = html.find(">COMPROBANTE EMITIDO POR EL SECTOR DE POSTVENTA - KORVANE CENTRAL VALTIERA</div>");
  // A missing paragraph would yield npos, the largest value; the note is asserted here and the
  // footer below, because `EXPECT_LT(x, npos)` would pass silently.
  ASSERT_NE(note, std::string::npos);
  EXPECT_LT(note, disclaimer);
  EXPECT_LT(disclaimer, signatures);
  EXPECT_LT(signatures, footer);
  // Needed because a missing footer (npos) would still satisfy the ordering check above it.
  EXPECT_NE(footer, std::string::npos);
}

TEST(ReportHtml, FallBacksOfAReturnOrTechnicalBody) {
  struct Case {
    Json data;
    Rows datos;
    Rows productos;
    Rows control;
  } cases[] = {
      // No date: the day of issue; nothing for the second product.
      {{{"nro_pedido", "55"}, {"usuario_ml", "ML1"}, {"dni", "1"}, {"sku", "S"}, {"producto", "Silla"}},
       {{"Fecha", "13/12/2024"}, {"Proforma", "RT-1"}, {"Pedido", "55"}, {"Cliente", "-"}, {"Usuario/DNI", "ML1"}},
       {{"Tipo", "Codigo", "Producto", "Cantidad", "Precio"}, {"Producto entregado/devuelto", "S", "Silla", "1", "-"}},
       {{"Diferencia", "-"}, {"Estado", "-"}}},
      // The technical report's keys as later fall-backs.
      {{{"venta", "V-9"}, {"comprador", "Juan"}, {"apodo", "juanml"}, {"prod_codigo", "P1"},
        {"cantidad", 3}, {"precio", "99"}},
       {{"Fecha", "13/12/2024"}, {"Proforma", "RT-1"}, {"Pedido", "V-9"}, {"Cliente", "Juan"}, {"Usuario/DNI", "juanml"}},
       {{"Tipo", "Codigo", "Producto", "Cantidad", "Precio"}, {"Producto entregado/devuelto", "P1", "-", "3", "$ 99"}},
       {{"Diferencia", "-"}, {"Estado", "-"}}},
      // Nothing at all: no product rows.
      {Json::object(),
       {{"Fecha", "13/12/2024"}, {"Proforma", "RT-1"}, {"Pedido", "-"}, {"Cliente", "-"}, {"Usuario/DNI", "-"}},
       {{"Tipo", "Codigo", "Producto", "Cantidad", "Precio"}},
       {{"Diferencia", "-"}, {"Estado", "-"}}},
      // Only the new product given.
      {{{"producto_retirado", "Mesa"}},
       {{"Fecha", "13/12/2024"}, {"Proforma", "RT-1"}, {"Pedido", "-"}, {"Cliente", "-"}, {"Usuario/DNI", "-"}},
       {{"Tipo", "Codigo", "Producto", "Cantidad", "Precio"}, {"Producto a recibir", "-", "Mesa", "-", "-"}},
       {{"Diferencia", "-"}, {"Estado", "-"}}},
  };
  // The note is empty in every case, so no note paragraph may appear.
  for (const Case& c : cases) {
    const std::string html = _report_html(c.data, "Comprobante de Devolucion - Mercado Libre", "RT-1", "", kAt);
    const std::vector<Rows> tables = tables_of(html);
    // Asserted first so the indexing below stays in range.
    ASSERT_EQ(tables.size(), 4u);
    EXPECT_EQ(tables[0], c.datos) << c.data.dump();
    EXPECT_EQ(tables[1], c.productos) << c.data.dump();
    // With no "observaciones" key, the observation table holds a single "-" cell.
    EXPECT_EQ(tables[2], Rows{{"-"}}) << c.data.dump();
    EXPECT_EQ(tables[3], c.control) << c.data.dump();
    EXPECT_EQ(html.find("class=\"note\""), std::string::npos);
  }
}

TEST(ReportHtml, EscapesEveryValue) {
  const std::string nasty = "<script>alert(\"x\")</script> & 'y'";
  const Json data = {{"fecha", nasty}, {"nro_pedido", nasty}, {"nombre", nasty}, {"usuario_ml", nasty},
                     {"sku_devuelto", nasty}, {"producto_devuelto", nasty}, {"cantidad_devuelta", nasty},
                     {"precio_devuelto", nasty}, {"sku_retirado", nasty}, {"producto_retirado", nasty},
                     {"cantidad_retirada", nasty}, {"precio_retirado", nasty}, {"diferencia", nasty},
                     {"pago_estado", nasty}, {"observaciones", nasty}};
  const std::string html = _report_html(data, "Título <i>", "RT-\"1\"", nasty, kAt);
  // Each field holds the same markup, so one raw `<script` anywhere would mean an unescaped value.
  EXPECT_EQ(html.find("<script"), std::string::npos);
  // Single quotes are escaped too, not only `<`, `>`, `&` and `"`.
  EXPECT_EQ(html.find("'y'"), std::string::npos);
  EXPECT_EQ(html.find("<i>"), std::string::npos);
  const std::string escaped = html_escape(nasty);
  size_t count = 0;
  // The search advances by one character, so occurrences that sit close together are each counted.
  for (size_t p = html.find(escaped); p != std::string::npos; p = html.find(escaped, p + 1)) ++count;
  // Every field above once, the note once; the prices carry "$ " before it.
  EXPECT_EQ(count, 16u);
  // The title and the number are escaped inside `<title>` as well; `"` becomes `&quot;`.
  EXPECT_NE(html.find("<title>RT-&quot;1&quot; - Título &lt;i&gt;</title>"), std::string::npos);
}

TEST(ReportHtml, SavedUnderNumberTitleAndMinute) {
  // `LocalDesk` provides the reports folder that `desk.reports()` names below.
  test::LocalDesk desk;
  const Json data = {{"nombre", "Ana"}};
  const auto path = _save_report_html(data, "Comprobante de Cambio - Mercado Libre", "RT-00832212", "", kAt);
  // The name is the number, then the lower-cased title with spaces turned into underscores
  // (hyphens kept), then `kAt` as dd-mm-yy_HH-MM.
  EXPECT_EQ(path, desk.reports() / "RT-00832212_comprobante_de_cambio_-_mercado_libre_13-12-24_16-45.html");
  // The saved file holds exactly what `_report_html` renders for the same arguments.
  EXPECT_EQ(test::read_text(path),
            _report_html(data, "Comprobante de Cambio - Mercado Libre", "RT-00832212", "", kAt));
}

}  // namespace
}  // namespace kv
