// Reprint and delete of issued documents: the document search in-process,
// and both routes over HTTP on the real binary.
#include "documents/reprint.h"

#include <gtest/gtest.h>

#include <set>

#include "common/csv.h"
#include "common/files.h"
#include "common/text.h"
#include "tests/documents/voucher_support.h"

namespace kv {
namespace {

using test::Client;
using test::HttpResult;
using test::LocalDesk;
using test::read_text;
using test::TestServer;
using test::write_text;

// Builds a record file's text: a UTF-8 BOM, the header line, and one row whose type, copy name and
// PDF name vary while the date and proforma stay fixed.
std::string record(const std::string& tipo, const std::string& html, const std::string& pdf) {
  return std::string(kUtf8Bom) + csv_record({"fecha_generado", "tipo_reporte", "proforma", "archivo_html", "archivo_pdf"}) +
         csv_record({"01/02/2025 10:00", tipo, "RT-1", html, pdf});
}

// Sets a file's modification time to `seconds` after a moment an hour ago.
void touch_at(const fs::path& path, double seconds) {
  // Anchored an hour in the past so the offsets below set a known order of modification times;
  // fractional seconds are converted to the filesystem clock's own tick.
  const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(path, base + std::chrono::duration_cast<fs::file_time_type::duration>(
                                       std::chrono::duration<double>(seconds)));
}

fs::path network_reports(const LocalDesk& desk) { return desk.drive_z() / "POSTVENTA" / "Devoluciones" / "reportes"; }

TEST(ReportFilePath, FollowsRecordsAndSearchesBothFolders) {
  LocalDesk desk;
  const fs::path ex = desk.exports(), rep = desk.reports(), net = network_reports(desk);
  write_text(ex / "reporte_cambio_ml_1.csv", record("cambio_ml", "RT-00000001_copia.html", "cambio_ml_1.pdf"));
  // The backslash sub-folder is ignored: only the final component, devolucion_ml_2.pdf, is looked
  // up.
  write_text(ex / "reporte_devolucion_ml_2.csv", record("devolucion_ml", "", "sub\\devolucion_ml_2.pdf"));
  // The copy is missing but the PDF exists; the expected result is still nothing.
  write_text(ex / "reporte_cambio_ml_3.csv", record("cambio_ml", "falta.html", "cambio_ml_1.pdf"));
  // Types "reporte_tecnico" and "cambio_pagina" name the fixed "reporte_tecnico.html" instead of a
  // real page.
  write_text(ex / "reporte_reporte_tecnico_4.csv", record("reporte_tecnico", "", "reporte_tecnico.html"));
  write_text(ex / "reporte_reporte_tecnico_5.csv", record("reporte_tecnico", "", "reporte_tecnico.html"));
  write_text(ex / "reporte_cambio_pagina_6.csv", record("cambio_pagina", "", "reporte_tecnico.html"));
  // The two records name each other, so following them must stop instead of looping.
  write_text(ex / "reporte_bucle_a.csv", record("cambio_ml", "reporte_bucle_b.csv", "cambio_ml_1.pdf"));
  write_text(ex / "reporte_bucle_b.csv", record("cambio_ml", "a/reporte_bucle_a.csv", "cambio_ml_1.pdf"));
  write_text(ex / "reporte_propio.csv", record("cambio_ml", "reporte_propio.csv", ""));
  // "../" is stripped and the named record is followed on to its copy.
  write_text(ex / "reporte_cadena.csv", record("cambio_ml", "../reporte_cambio_ml_1.csv", ""));
  write_text(ex / "reporte_vacio.csv", record("cambio_ml", "", ""));
  // A header with no data row gives nothing.
  write_text(ex / "reporte_cabecera.csv", std::string(kUtf8Bom) + "fecha_generado,archivo_pdf\r\n");
  // No BOM and an invalid 0xFF byte: this record is unreadable and yields nothing.
  write_text(ex / "reporte_roto.csv", "archivo_pdf\r\ncambio_ml_1.pdf\xff\r\n");
  write_text(ex / "reporte_red.csv", record("devolucion_ml", "", "solo_red.pdf"));
  // ".." and a path leading upward must reach nothing, not the data folder's config.
  write_text(ex / "reporte_fuera.csv", record("cambio_ml", "..", "../../config.json"));
  for (const char* name : {"RT-00000001_copia.html", "RT-00000005_tec.html", "RT-00000009_nueva.html",
                           "devolucion_ml_2.pdf", "cambio_ml_1.pdf", "ambos.pdf", "reporte_suelto.csv"}) {
    write_text(rep / name, name);
  }
  for (const char* name : {"solo_red.pdf", "ambos.pdf", "RT-99999999_red.html"}) write_text(net / name, name);
  // Pages at 0, 1000 and 2000 s; record 4 at 1010 s is 10 s from the 1000 s page, so that page is
  // its match.
  touch_at(rep / "RT-00000001_copia.html", 0);
  touch_at(rep / "RT-00000005_tec.html", 1000);
  touch_at(rep / "RT-00000009_nueva.html", 2000);
  touch_at(net / "RT-99999999_red.html", 3000);
  touch_at(ex / "reporte_reporte_tecnico_4.csv", 1010);
  // Record 5 at 5000 s is 3000 s from the newest page, so it falls back to RT-00000009; the
  // network page at 3000 s is not taken while the reports folder has pages.
  touch_at(ex / "reporte_reporte_tecnico_5.csv", 5000);  // no page within 300 s

  // "AMBOS.pdf" finds nothing although ambos.pdf exists: names must match exactly, case included.
  const std::pair<std::string, fs::path> cases[] = {
      // archivo_html wins over archivo_pdf, and a missing copy is not replaced by the PDF.
      {"reporte_cambio_ml_1.csv", rep / "RT-00000001_copia.html"},
      {"a/b/reporte_cambio_ml_1.csv", rep / "RT-00000001_copia.html"},
      {"..\\reporte_cambio_ml_1.csv", rep / "RT-00000001_copia.html"},
      {"reporte_devolucion_ml_2.csv", rep / "devolucion_ml_2.pdf"},
      {"reporte_cambio_ml_3.csv", {}},
      // A technical report: its page by time, else the newest page of the reports folder.
      {"reporte_reporte_tecnico_4.csv", rep / "RT-00000005_tec.html"},
      {"reporte_reporte_tecnico_5.csv", rep / "RT-00000009_nueva.html"},
      {"reporte_cambio_pagina_6.csv", rep / "RT-00000009_nueva.html"},
      {"reporte_tecnico.html", rep / "RT-00000009_nueva.html"},
      // Records leading to records.
      {"reporte_cadena.csv", rep / "RT-00000001_copia.html"},
      {"reporte_bucle_a.csv", {}},
      {"reporte_propio.csv", {}},
      {"reporte_vacio.csv", {}},
      {"reporte_cabecera.csv", {}},
      {"reporte_roto.csv", {}},
      {"reporte_red.csv", net / "solo_red.pdf"},
      // A record name that is no record is a plain file name.
      {"reporte_suelto.csv", rep / "reporte_suelto.csv"},
      // Plain names: the reports folder first, then the network folder.
      {"ambos.pdf", rep / "ambos.pdf"},
      {"x/y/ambos.pdf", rep / "ambos.pdf"},
      {"solo_red.pdf", net / "solo_red.pdf"},
      {"RT-00000005_tec.html", rep / "RT-00000005_tec.html"},
      {"AMBOS.pdf", {}},
      {"nada.pdf", {}},
      // Nothing outside the two folders, whatever the name.
      {"reporte_fuera.csv", {}},
      {"", {}},
      {".", {}},
      {"..", {}},
      {"reportes/..", {}},
      {"../../config.json", {}},
      {"/etc/passwd", {}},
  };
  // `value_or(fs::path())` lets an empty result compare equal to the `{}` expectations.
  for (const auto& [name, expected] : cases) {
    const auto found = _report_file_path(name);
    EXPECT_EQ(found.value_or(fs::path()), expected) << name;
  }
}

// `read_document` returns a falsy error_code on success and fills `bytes`; on failure it returns
// the OS errno in the generic category.
TEST(ReadDocument, GivesTheOperatingSystemsError) {
  std::string bytes;
  // The kernel refuses reads at offset 0 of a process's own memory file.
  EXPECT_EQ(read_document("/proc/self/mem", bytes), std::error_code(EIO, std::generic_category()));
  EXPECT_EQ(read_document("/nonexistent/roto.pdf", bytes), std::error_code(ENOENT, std::generic_category()));
  test::TempDir dir;
  test::write_text(dir.path() / "ok.pdf", "%PDF");
  // Cleared so the check below sees only what the successful read wrote.
  bytes.clear();
  EXPECT_FALSE(read_document(dir.path() / "ok.pdf", bytes));
  EXPECT_EQ(bytes, "%PDF");
}

TEST(ReportFilePath, PlaceholderFallsBackToTheNetworkFolder) {
  LocalDesk desk;
  const fs::path rep = desk.reports(), net = network_reports(desk);
  // With both folders empty there is no page to fall back to.
  EXPECT_FALSE(_report_file_path("reporte_tecnico.html"));
  write_text(net / "RT-00000002_b.html", "b");
  write_text(net / "RT-00000003_c.html", "c");
  write_text(net / "otro.html", "o");
  touch_at(net / "RT-00000002_b.html", 200);
  touch_at(net / "RT-00000003_c.html", 100);
  // otro.html is the newest but is not an RT- page, so RT-00000002_b (200 s) beats RT-00000003_c
  // (100 s).
  touch_at(net / "otro.html", 900);
  // notas.html is not an RT- page either, so the reports folder holds no page and the network
  // folder is searched.
  write_text(rep / "notas.html", "not a page");
  EXPECT_EQ(_report_file_path("reporte_tecnico.html"), net / "RT-00000002_b.html");
  // A file of that very name in the reports folder is taken when it holds no page.
  write_text(rep / "reporte_tecnico.html", "literal");
  EXPECT_EQ(_report_file_path("reporte_tecnico.html"), rep / "reporte_tecnico.html");
}

// ---- The routes over HTTP ------------------------------------------------

const std::string kNotFound =
    "No se pudo reimprimir: la unidad de reportes no esta disponible en este momento. "
    "Verifica que Z:\\POSTVENTA\\Devoluciones\\reportes este conectado y volve a intentar.";

// One server is started for the whole suite; each test begins with the export and network folders
// emptied, no reports folder at all, and a new logged-in client.
class ReportRoutes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new TestServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    for (const fs::path& folder : {server_->export_dir(), network()}) {
      for (const fs::path& file : list_files(folder)) fs::remove(file);
    }
    // The whole reports folder is removed, which is why a test that adds a link there first
    // creates the folder.
    fs::remove_all(server_->reports_dir());
    client_.emplace(server_->logged_in_client());
  }
  static fs::path exports() { return server_->export_dir(); }
  static fs::path reports() { return server_->reports_dir(); }
  static fs::path network() { return server_->drive_z() / "POSTVENTA" / "Devoluciones" / "reportes"; }
  Client& client() { return *client_; }

  static TestServer* server_;
  std::optional<Client> client_;
};
// Static member definition; it is set in `SetUpTestSuite` before any test runs.
TestServer* ReportRoutes::server_ = nullptr;

TEST_F(ReportRoutes, ReprintAnswers) {
  // Invalid UTF-8 in an HTML copy is served with each bad byte replaced by U+FFFD (EF BF BD), so
  // 0xFF 0xFE becomes two replacement characters.
  write_text(reports() / "RT-00000001_x.HTML", "<p>Peña \xff\xfe fin</p>");
  // The length 18 keeps the embedded NUL: 8 bytes for "%PDF-1.4", one NUL, one 0xFF and 8 for "
  // binario".
  write_text(reports() / "DEVOLUCION_ML_1.PDF", std::string("%PDF-1.4\0\xff binario", 18));
  write_text(reports() / "nota.txt", "hola");
  write_text(reports() / "copia 1.pdf", "%PDF");
  write_text(network() / "red.pdf", "%PDF red");
  // Reprinting this record serves the PDF under its final component; "a/b/" is dropped.
  write_text(exports() / "reporte_cambio_ml_1.csv", record("cambio_ml", "", "a/b/DEVOLUCION_ML_1.PDF"));
  struct Case {
    std::string target;
    std::string content_type, disposition, body;
  } cases[] = {
      {"RT-00000001_x.HTML", "text/html; charset=utf-8", "", "<p>Peña \xEF\xBF\xBD\xEF\xBF\xBD fin</p>"},
      {"DEVOLUCION_ML_1.PDF", "application/pdf", "inline; filename=DEVOLUCION_ML_1.PDF",
       std::string("%PDF-1.4\0\xff binario", 18)},
      {"reporte_cambio_ml_1.csv", "application/pdf", "inline; filename=DEVOLUCION_ML_1.PDF",
       std::string("%PDF-1.4\0\xff binario", 18)},
      {"nota.txt", "text/plain; charset=utf-8", "inline; filename=nota.txt", "hola"},
      // A name that is no plain token is quoted (the test client reads the
      // percent escapes of filename* back decoded).
      {"carpeta/copia%201.pdf", "application/pdf",
       "inline; filename=\"copia 1.pdf\"; filename*=UTF-8''copia 1.pdf", "%PDF"},
      {"red.pdf", "application/pdf", "inline; filename=red.pdf", "%PDF red"},
  };
  for (const Case& c : cases) {
    // Targets go into the URL as written; "%20" arrives as a space and "carpeta/" is dropped.
    const HttpResult r = client().get("/api/report-file/" + c.target);
    ASSERT_EQ(r.status, 200) << c.target;
    EXPECT_EQ(r.header("content-type"), c.content_type) << c.target;
    EXPECT_EQ(r.header("content-disposition"), c.disposition) << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
  }
}

TEST_F(ReportRoutes, ReprintFailuresArePlainText) {
  write_text(exports() / "reporte_sin_documento.csv", record("cambio_ml", "borrado.html", "x.pdf"));
  write_text(exports() / "reporte_ilegible.csv", record("cambio_ml", "", "roto.pdf"));
  fs::create_directories(reports());
  // A document the system cannot read: the kernel refuses reads at offset 0 of
  // a process's own memory file. Reached through a link that leads out of the
  // reports folder, it counts as absent, like any file outside the folder.
  fs::create_symlink("/proc/self/mem", reports() / "roto.pdf");
  struct Case {
    std::string target;
    int status;
    std::string body;
  } cases[] = {
      {"nada.pdf", 404, kNotFound},
      {"reporte_sin_documento.csv", 404, kNotFound},
      {"reporte_no_existe.csv", 404, kNotFound},
      {"..%2F..%2F..%2Fconfig.json", 404, kNotFound},
      {"..", 404, kNotFound},
      {"a/b/roto.pdf", 404, kNotFound},
      {"reporte_ilegible.csv", 404, kNotFound},
  };
  for (const Case& c : cases) {
    const HttpResult r = client().get("/api/report-file/" + c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    // Every failure, whatever its cause, answers in plain text with the same message.
    EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8") << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
  }
}

TEST_F(ReportRoutes, TechnicalReportIsReprintedByItsRecord) {
  const Json body = {{"comprador", "Ana"}, {"precio", "10"}, {"prod_nombre", "Silla"}, {"prod_codigo", "S1"},
                     {"venta", "77"}};
  // Issuing a technical report writes its record to the export folder and returns the page's
  // bytes.
  const HttpResult issued = client().post_json("/api/technical-report", body);
  ASSERT_EQ(issued.status, 200) << issued.body;
  std::string record_name;
  // The export folder was emptied in SetUp, so the last file listed is this report's record.
  for (const fs::path& p : list_files(exports())) record_name = p.filename().string();
  ASSERT_TRUE(glob_match("reporte_reporte_tecnico_*_77.csv", record_name, false)) << record_name;
  // Another page, newer but farther in time from the record, does not take its place.
  write_text(reports() / "RT-99999999_otro.html", "otro");
  // 200 s after the record, while the issued page was written at about the record's own time, so
  // the issued page is still the closer one.
  fs::last_write_time(reports() / "RT-99999999_otro.html",
                      fs::last_write_time(exports() / record_name) + std::chrono::seconds(200));
  // Both the record name and the page name from `x-report-filename` must serve the same bytes as
  // the issue.
  for (const std::string& name : {record_name, issued.header("x-report-filename")}) {
    const HttpResult r = client().get("/api/report-file/" + name);
    EXPECT_EQ(r.status, 200) << name;
    EXPECT_EQ(r.body, issued.body) << name;
  }
  // The fixed placeholder name alone gives the newest page, here "otro".
  EXPECT_EQ(client().get("/api/report-file/reporte_tecnico.html").body, "otro");
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const fs::path& p : list_files(folder)) names.insert(p.filename().string());
  return names;
}

// Deleting a record removes the documents it names from the reports folder, unless another record
// still names them; copies in the network folder are left alone.
TEST_F(ReportRoutes, DeleteRemovesTheRecordAndItsDocuments) {
  const Json ok = {{"status", "ok"}};
  // Two issues of one order share the PDF name.
  write_text(exports() / "reporte_cambio_ml_20250101_100000_7.csv", record("cambio_ml", "RT-00000001_a.html", "cambio_ml_7.pdf"));
  write_text(exports() / "reporte_cambio_ml_20250102_100000_7.csv", record("cambio_ml", "RT-00000002_b.html", "x/cambio_ml_7.pdf"));
  write_text(exports() / "reporte_otro.csv", record("cambio_ml", "", ""));
  // The copy's name points at another record and the PDF's at a file two levels up; neither may be
  // touched.
  write_text(exports() / "reporte_fuera.csv", record("cambio_ml", "..\\reporte_otro.csv", "../../canario.txt"));
  write_text(server_->data_dir() / "canario.txt", "sigue");
  write_text(exports() / "reporte_tecnico_1.csv", record("reporte_tecnico", "", "reporte_tecnico.html"));
  for (const char* name : {"RT-00000001_a.html", "RT-00000002_b.html", "cambio_ml_7.pdf", "RT-00000003_tec.html"}) {
    write_text(reports() / name, name);
  }
  write_text(network() / "cambio_ml_7.pdf", "red");

  auto del = [&](const std::string& name) { return client().del("/api/report-delete/" + name); };
  HttpResult r = del("reporte_cambio_ml_20250101_100000_7.csv");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.json(), ok);
  // Its copy is gone; the PDF stays while the other issue still names it.
  EXPECT_EQ(names_in(reports()), (std::set<std::string>{"RT-00000002_b.html", "cambio_ml_7.pdf", "RT-00000003_tec.html"}));
  EXPECT_FALSE(fs::exists(exports() / "reporte_cambio_ml_20250101_100000_7.csv"));

  r = del("a/b/reporte_cambio_ml_20250102_100000_7.csv");
  EXPECT_EQ(r.json(), ok);
  EXPECT_EQ(names_in(reports()), std::set<std::string>{"RT-00000003_tec.html"});
  // The second delete emptied the reports folder of both documents, but the network copy of
  // cambio_ml_7.pdf remains.
  EXPECT_EQ(names_in(network()), std::set<std::string>{"cambio_ml_7.pdf"});

  // Names read from a record reach nothing outside the reports folder.
  EXPECT_EQ(del("reporte_fuera.csv").json(), ok);
  EXPECT_TRUE(fs::exists(exports() / "reporte_otro.csv"));
  EXPECT_EQ(read_text(server_->data_dir() / "canario.txt"), "sigue");

  // Documents already gone, or none named: the record still goes.
  EXPECT_EQ(del("reporte_otro.csv").json(), ok);
  // A technical report's page is found by time, not named: it stays.
  EXPECT_EQ(del("reporte_tecnico_1.csv").json(), ok);
  // All four remaining records are gone.
  EXPECT_TRUE(names_in(exports()).empty());
  EXPECT_EQ(names_in(reports()), std::set<std::string>{"RT-00000003_tec.html"});
}

// Only a lower-case "reporte_" name in the export folder counts as a record; anything else answers
// 404 and removes nothing, and an unreadable record answers 500.
TEST_F(ReportRoutes, DeleteOfAnythingButARecordRemovesNothing) {
  write_text(exports() / "reporte_a.csv", record("cambio_ml", "RT-00000001_a.html", "cambio_ml_1.pdf"));
  // The capital R keeps this from counting as a record.
  write_text(exports() / "Reporte_b.csv", record("cambio_ml", "", "cambio_ml_1.pdf"));
  write_text(exports() / "reporte_roto.csv", "archivo_pdf\r\ncambio_ml_1.pdf\xff\r\n");
  write_text(reports() / "RT-00000001_a.html", "a");
  write_text(reports() / "cambio_ml_1.pdf", "p");
  write_text(reports() / "reporte_c.csv", "c");
  const std::pair<std::string, int> cases[] = {
      {"cambio_ml_1.pdf", 404}, {"RT-00000001_a.html", 404}, {"reporte_tecnico.html", 404},
      {"Reporte_b.csv", 404},   {"reporte_c.csv", 404},      {"reporte_nada.csv", 404},
      {"..", 404},              {"reporte_a.csv%2F", 404},   {"reporte_roto.csv", 500},
  };
  for (const auto& [name, status] : cases) {
    const HttpResult r = client().del("/api/report-delete/" + name);
    EXPECT_EQ(r.status, status) << name;
    // Only the 404 answers are checked for their JSON body.
    if (status == 404) {
      EXPECT_EQ(r.json(), Json({{"error", "Reporte no encontrado"}})) << name;
    }
  }
  EXPECT_EQ(names_in(exports()), (std::set<std::string>{"reporte_a.csv", "Reporte_b.csv", "reporte_roto.csv"}));
  EXPECT_EQ(names_in(reports()), (std::set<std::string>{"RT-00000001_a.html", "cambio_ml_1.pdf", "reporte_c.csv"}));
}

}  // namespace
}  // namespace kv
