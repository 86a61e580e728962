/*
 * Exercises the export records of issued documents: name cleaning, the report type taken from tipo
 * and origen, the CSV row written into the exports folder, the listing of record files and the
 * look-up of one by name. Each test builds a LocalDesk, whose temporary folders the saving,
 * listing and look-up functions all read, so records written by one call are seen by the next. kAt
 * fixes the moment so the time stamp in names and the fecha_generado column can be predicted.
 */
#include "documents/records.h"

#include <gtest/gtest.h>

#include "common/csv.h"
#include "tests/documents/voucher_support.h"

namespace kv {
namespace {

using test::LocalDesk;
using test::read_text;
using test::write_text;

TEST(CleanFilename, KeepsOnlyPlainNameCharacters) {
  // Only ASCII letters, digits, '.', '-' and '_' survive; other bytes become '_', runs of '_'
  // shrink to one, and ends lose '_'. Empty, null, false and 0 give "0000"; true gives "True". The
  // cut to 100 bytes comes before the end trim: 99 a's + "ñb…" becomes 99 a's + "_b…", is cut to
  // 99 a's + "_", then loses the '_'.
  const std::pair<Json, std::string> cases[] = {
      {"123/45", "123_45"},
      {"   ", "0000"},
      {"Peña 12", "Pe_a_12"},
      {"..\\/x", ".._x"},
      {"../etc/passwd", ".._etc_passwd"},
      {"__a b__", "a_b"},
      {"a//\\\\b", "a_b"},
      {"___", "0000"},
      {"ok-1.2_x", "ok-1.2_x"},
      {Json(), "0000"},
      {Json(false), "0000"},
      {Json(0), "0000"},
      {Json(""), "0000"},
      {Json(2001), "2001"},
      {Json(true), "True"},
      // Cut to 100 bytes, so every name built from it fits.
      {std::string(300, '7'), std::string(100, '7')},
      {"__" + std::string(120, 'x'), std::string(100, 'x')},
      {std::string(99, 'a') + "\u00f1" + std::string(10, 'b'), std::string(99, 'a')},
      {std::string(99, 'a') + "." + std::string(10, 'b'), std::string(99, 'a') + "."},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(_clean_filename(value), expected) << value.dump();
}

TEST(ReportType, MapsTipoAndOrigen) {
  // Matching is case-sensitive: devolucion with pagina or ml gets that suffix, otherwise plain
  // devolucion; cambio gets cambio_pagina only for exactly pagina, otherwise cambio_ml; any other
  // tipo, including a missing or non-text one, is reporte_tecnico.
  const std::tuple<Json, Json, std::string> cases[] = {
      {"devolucion", "pagina", "devolucion_pagina"},
      {"devolucion", "ml", "devolucion_ml"},
      {"devolucion", "Pagina", "devolucion"},
      {"devolucion", Json(), "devolucion"},
      {"cambio", "pagina", "cambio_pagina"},
      {"cambio", "PAGINA", "cambio_ml"},
      {"cambio", Json(), "cambio_ml"},
      {"Cambio", "pagina", "reporte_tecnico"},
      {Json(1), "pagina", "reporte_tecnico"},
      {Json(), Json(), "reporte_tecnico"},
  };
  for (const auto& [tipo, origen, expected] : cases) {
    Json data = Json::object();
    if (!tipo.is_null()) data["tipo"] = tipo;
    if (!origen.is_null()) data["origen"] = origen;
    EXPECT_EQ(_report_type(data), expected) << data.dump();
  }
}

// Gives the stamp 20241213_164512 in file names and "13/12/2024 16:45", without seconds, in
// fecha_generado.
const TimePoint kAt = from_local(2024, 12, 13, 16, 45, 12);

TEST(ReportRecord, IsWrittenByteForByte) {
  LocalDesk desk;
  const Json data = {{"tipo", "cambio"},         {"origen", "pagina"},
                     {"nro_pedido", "55/A"},     {"nombre", "Ana \"la\" Peña"},
                     {"usuario_ml", "ANA,ML"},   {"producto_devuelto", "Monitor\n24"},
                     {"sku_devuelto", "SKU-1"},  {"cantidad_devuelta", 0},
                     {"precio_devuelto", 150},   {"producto_retirado", "Monitor 27"},
                     {"cantidad_retirada", "0"}, {"observaciones", "  con espacios  "},
                     {"comprador", "no se usa"}};
  // The name is "reporte_", the report type, the stamp and the cleaned nro_pedido ("55/A" becomes
  // "55_A").
  const auto path = _save_report_csv(data, "cambio_pagina_55_A.pdf", "RT-00832212",
                                     "RT-00832212_x.html", kAt);
  EXPECT_EQ(path, desk.exports() / "reporte_cambio_pagina_20241213_164512_55_A.csv");
  // BOM, 26 columns, CRLF row ends. Fields holding a quote, comma or newline are quoted with
  // quotes doubled, and the inner LF stays bare; edge spaces stay unquoted. A numeric
  // cantidad_devuelta of 0 is written as 1, while the text "0" of cantidad_retirada stays 0;
  // comprador is not used for this type.
  const std::string expected =
      "\xEF\xBB\xBF"
      "fecha_generado,tipo_historial,tipo_reporte,proforma,archivo_html,archivo_pdf,nombre,dni,"
      "usuario_ml,nro_pedido,sucursal,producto_comprado,codigo_comprado,cantidad_comprada,"
      "precio_comprado,producto_a_recibir,codigo_a_recibir,cantidad_a_recibir,precio_a_recibir,"
      "diferencia,estado_pago,observaciones,diagnostico,diagnostico_titulo,firma,condicion\r\n"
      "13/12/2024 16:45,reporte,cambio_pagina,RT-00832212,RT-00832212_x.html,"
      "cambio_pagina_55_A.pdf,\"Ana \"\"la\"\" Peña\",,\"ANA,ML\",55/A,,\"Monitor\n24\",SKU-1,1,"
      "150,Monitor 27,,0,,,,  con espacios  ,,,,\r\n";
  EXPECT_EQ(read_text(path), expected);
}

TEST(ReportRecord, TechnicalReportKeysAndOrderPartFallBacks) {
  LocalDesk desk;
  struct Case {
    Json data;
    std::string name_end;
  } cases[] = {
      {{{"venta", "V-9"}, {"apodo", "ap"}}, "_V-9.csv"},
      {{{"apodo", "el apodo"}}, "_el_apodo.csv"},
      {Json::object(), "_0000.csv"},
  };
  for (const Case& c : cases) {
    // The name ends with the cleaned venta, else the cleaned apodo, else "0000".
    const auto path = _save_report_csv(c.data, "reporte_tecnico.html", "", "", kAt);
    EXPECT_TRUE(ends_with(path.filename().string(), c.name_end)) << path;
    EXPECT_TRUE(starts_with(path.filename().string(), "reporte_reporte_tecnico_20241213_164512"));
  }
  // Technical keys map onto the shared columns: comprador to nombre, apodo to usuario_ml, venta to
  // nro_pedido, prod_nombre and prod_codigo to the bought product, precio to precio_comprado, and
  // a missing quantity is written as 1.
  const Json row = read_record_row(_save_report_csv(
      {{"comprador", "Juan"}, {"apodo", "juanml"}, {"venta", "V-1"}, {"prod_nombre", "Silla"},
       {"prod_codigo", "S1"}, {"precio", "10"}, {"diagnostico", "roto"}, {"firma", "Tec"}},
      "reporte_tecnico.html", "", "", kAt));
  EXPECT_EQ(row["nombre"], "Juan");
  EXPECT_EQ(row["usuario_ml"], "juanml");
  EXPECT_EQ(row["nro_pedido"], "V-1");
  EXPECT_EQ(row["producto_comprado"], "Silla");
  EXPECT_EQ(row["codigo_comprado"], "S1");
  EXPECT_EQ(row["cantidad_comprada"], "1");
  EXPECT_EQ(row["precio_comprado"], "10");
  EXPECT_EQ(row["diagnostico"], "roto");
  EXPECT_EQ(row["archivo_pdf"], "reporte_tecnico.html");
  EXPECT_EQ(row.size(), 26u);
}

TEST(ReportRecord, SameNameInTheSameSecondGetsItsOwnFile) {
  LocalDesk desk;
  const Json data = {{"tipo", "devolucion"}, {"origen", "ml"}, {"nro_pedido", "77"}, {"nombre", "uno"}};
  const auto first = _save_report_csv(data, "a.pdf", "RT-1", "", kAt);
  Json second_data = data;
  second_data["nombre"] = "dos";
  // Same type, stamp and order number: each later record takes "-2", "-3" before ".csv", and the
  // earlier files keep their rows.
  const auto second = _save_report_csv(second_data, "a.pdf", "RT-2", "", kAt);
  const auto third = _save_report_csv(second_data, "a.pdf", "RT-3", "", kAt);
  EXPECT_EQ(first.filename(), "reporte_devolucion_ml_20241213_164512_77.csv");
  EXPECT_EQ(second.filename(), "reporte_devolucion_ml_20241213_164512_77-2.csv");
  EXPECT_EQ(third.filename(), "reporte_devolucion_ml_20241213_164512_77-3.csv");
  EXPECT_EQ(read_record_row(first)["nombre"], "uno");
  EXPECT_EQ(read_record_row(second)["proforma"], "RT-2");
  // The numbered names are still records to the look-up and the listing.
  EXPECT_EQ(_report_csv_path(second.filename().string()), second);
  EXPECT_EQ(_report_items().size(), 3u);
}

// Sets a file's modification time to `seconds` after a fixed moment.
void touch_at(const fs::path& path, double seconds) {
  // The base is taken again on each call, so offsets compared across files also differ by the
  // short time between calls; the tests keep margins of a second.
  const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(path, base + std::chrono::duration_cast<fs::file_time_type::duration>(
                                       std::chrono::duration<double>(seconds)));
}

// One record text: BOM, a seven-column header and one row, always with proforma RT-1 and
// nro_pedido N1.
std::string record(const std::string& tipo, const std::string& html, const std::string& pdf,
                   const std::string& nombre = "") {
  CsvRecord header = {"fecha_generado", "tipo_reporte", "proforma", "archivo_html",
                      "archivo_pdf", "nombre", "nro_pedido"};
  return std::string(kUtf8Bom) + csv_record(header) +
         csv_record({"01/02/2025 10:00", tipo, "RT-1", html, pdf, nombre, "N1"});
}

TEST(ReportItems, OrderAndTechnicalPages) {
  LocalDesk desk;
  const fs::path ex = desk.exports(), rep = desk.reports();
  write_text(ex / "reporte_cambio_ml_20250101_100000_1.csv", record("cambio_ml", "RT-1_c.html", "cambio_ml_1.pdf"));
  write_text(ex / "reporte_devolucion_pagina_20250101_100000_2.csv",
             record("devolucion_pagina", "RT-2_d.html", "devolucion_pagina_2.pdf"));
  write_text(ex / "reporte_devolucion_pagina_20250102_100000_2.csv",
             record("devolucion_pagina", "RT-3_d.html", "devolucion_pagina_2.pdf", "más nuevo"));
  // Technical reports: one at 299 s from the only page, one at 301 s, one
  // naming the placeholder while carrying an HTML name of its own (the page
  // it was written with, which wins over the time rule).
  write_text(ex / "reporte_reporte_tecnico_20250101_100000_a.csv", record("reporte_tecnico", "", "reporte_tecnico.html"));
  write_text(ex / "reporte_reporte_tecnico_20250101_100000_b.csv", record("reporte_tecnico", "", "reporte_tecnico.html"));
  write_text(ex / "reporte_reporte_tecnico_20250101_100000_c.csv",
             record("reporte_tecnico", "propio.html", "reporte_tecnico.html"));
  // A type that is not exactly reporte_tecnico keeps its names.
  write_text(ex / "reporte_cambio_pagina_20250101_100000_t.csv", record("cambio_pagina", "", "reporte_tecnico.html"));
  write_text(ex / "reporte_solo_cabecera.csv", std::string(kUtf8Bom) + "fecha_generado,tipo_reporte\r\n");
  write_text(ex / "reporte_roto.csv", "fecha_generado\r\n\xff\xfe\r\n");  // not UTF-8: left out
  write_text(ex / "otro.csv", record("cambio_ml", "x", "y"));
  write_text(ex / "reporte_x.CSV", record("cambio_ml", "x", "y"));
  fs::create_directories(ex / "reporte_carpeta.csv");
  write_text(rep / "RT-00000001_page.html", "<html></html>");
  write_text(rep / "nota.html", "");
  touch_at(rep / "RT-00000001_page.html", 1000);
  touch_at(rep / "nota.html", 1000);
  touch_at(ex / "reporte_reporte_tecnico_20250101_100000_a.csv", 1299);
  touch_at(ex / "reporte_reporte_tecnico_20250101_100000_b.csv", 1301);
  touch_at(ex / "reporte_reporte_tecnico_20250101_100000_c.csv", 1100);

  // Only regular files named "reporte_…" with a lowercase ".csv" and readable as UTF-8 are listed,
  // a header-only one included, in descending file-name order; modification times play no part in
  // the order (c is the oldest yet comes first).
  const std::vector<Json> items = _report_items();
  std::vector<std::string> names;
  for (const Json& item : items) names.push_back(item["filename"]);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "reporte_solo_cabecera.csv",
                       "reporte_reporte_tecnico_20250101_100000_c.csv",
                       "reporte_reporte_tecnico_20250101_100000_b.csv",
                       "reporte_reporte_tecnico_20250101_100000_a.csv",
                       "reporte_devolucion_pagina_20250102_100000_2.csv",
                       "reporte_devolucion_pagina_20250101_100000_2.csv",
                       "reporte_cambio_pagina_20250101_100000_t.csv",
                       "reporte_cambio_ml_20250101_100000_1.csv",
                   }));
  auto item = [&](const std::string& name) {
    for (const Json& i : items)
      if (i["filename"] == name) return i;
    return Json();
  };
  // A technical record holding the placeholder takes the RT- page written up to 299 s before it,
  // 301 s is too far, and nota.html at the same moment is not taken; its own archivo_html wins.
  // The placeholder is always cleared from archivo_pdf for reporte_tecnico only.
  EXPECT_EQ(item("reporte_reporte_tecnico_20250101_100000_a.csv")["archivo_html"], "RT-00000001_page.html");
  EXPECT_EQ(item("reporte_reporte_tecnico_20250101_100000_a.csv")["archivo_pdf"], "");
  EXPECT_EQ(item("reporte_reporte_tecnico_20250101_100000_b.csv")["archivo_html"], "");
  EXPECT_EQ(item("reporte_reporte_tecnico_20250101_100000_b.csv")["archivo_pdf"], "");
  EXPECT_EQ(item("reporte_reporte_tecnico_20250101_100000_c.csv")["archivo_html"], "propio.html");
  EXPECT_EQ(item("reporte_reporte_tecnico_20250101_100000_c.csv")["archivo_pdf"], "");
  EXPECT_EQ(item("reporte_cambio_pagina_20250101_100000_t.csv")["archivo_pdf"], "reporte_tecnico.html");
  // Each item has these nine keys: kind, filename, fecha from fecha_generado, and six columns of
  // the row.
  EXPECT_EQ(item("reporte_devolucion_pagina_20250102_100000_2.csv"),
            Json::parse(R"({"kind":"reporte","filename":"reporte_devolucion_pagina_20250102_100000_2.csv",
              "fecha":"01/02/2025 10:00","tipo_reporte":"devolucion_pagina","proforma":"RT-1",
              "nombre":"más nuevo","nro_pedido":"N1","archivo_pdf":"devolucion_pagina_2.pdf",
              "archivo_html":"RT-3_d.html"})"));
  // With no row the item still has all nine keys, filled with empty texts.
  EXPECT_EQ(item("reporte_solo_cabecera.csv")["fecha"], "");
  EXPECT_EQ(item("reporte_solo_cabecera.csv").size(), 9u);
}

TEST(ReportCsvPath, LooksUpOnlyRecordNamesInTheExportFolder) {
  LocalDesk desk;
  write_text(desk.exports() / "reporte_a.csv", record("cambio_ml", "", ""));
  write_text(desk.exports() / "otro_a.csv", record("cambio_ml", "", ""));
  write_text(desk.exports() / "reporte_b.CSV", "");
  // Only the last component after '/' or '\\' counts, so a trailing '/' finds nothing; it must
  // start with "reporte_", end in lowercase ".csv" and exist in the exports folder, wherever the
  // given text points.
  const std::pair<std::string, bool> cases[] = {
      {"reporte_a.csv", true},     {"a/b/reporte_a.csv", true}, {"..\\x\\reporte_a.csv", true},
      {"otro_a.csv", false},       {"reporte_b.CSV", false},    {"Reporte_a.csv", false},
      {"reporte_zz.csv", false},   {"", false},                 {"reporte_a.csv/", false},
  };
  for (const auto& [name, found] : cases) {
    const auto path = _report_csv_path(name);
    EXPECT_EQ(path.has_value(), found) << name;
    if (found) {
      EXPECT_EQ(*path, desk.exports() / "reporte_a.csv");
    }
  }
}

}  // namespace
}  // namespace kv
