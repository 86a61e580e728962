// Symbolic links planted in the folders the server reads: a link whose real
// path leaves its folder (to a file, or a whole folder that is a link) is
// treated as absent by every route that reads a file by name and skipped by
// every listing, so no answer ever carries the target's bytes. Links that
// stay inside their folder keep working.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/csv.h"
#include "tests/returns/list_text.h"
#include "tests/support/server.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using test::HttpResult;
using test::TestServer;

constexpr const char* kMarker = "LINKED-TARGET-5b1e";

// A list whose customer name is the marker; its purchase order is the one
// the legitimate lists hold too, so a grouping that read it would show it.
std::string marked_list() {
  return test::list_text({std::string("1,3000000001,") + kMarker + "," + kMarker + ",RMA,bien,1,M1," + kMarker});
}

std::string record_text(const std::string& html, const std::string& pdf, const std::string& name) {
  return std::string(kUtf8Bom) +
         csv_record({"fecha_generado", "tipo_historial", "tipo_reporte", "proforma", "archivo_html", "archivo_pdf",
                     "nombre"}) +
         csv_record({"01/01/2025 10:00", "reporte", "devolucion_pagina", "RT-00000001", html, pdf, name});
}

class SymbolicLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::db_env().available()) GTEST_SKIP() << "the test databases are not running";
  }
};

void expect_clean(const HttpResult& r, const std::string& what) {
  EXPECT_EQ(r.body.find(kMarker), std::string::npos) << what << " answered the link's target: " << r.body.substr(0, 300);
  EXPECT_EQ(r.body.find("link"), std::string::npos) << what << " names a link: " << r.body.substr(0, 300);
}

// Links to single files, planted next to legitimate files in the export
// folder, the reports folder and both drive Z: folders.
TEST_F(SymbolicLinks, FileLinksLeavingTheirFolderAreAbsent) {
  TestServer server;
  test::Client client = server.logged_in_client();
  const fs::path exports = server.export_dir(), reports = server.reports_dir();
  const fs::path z_lists = server.network_returns_dir(), z_reports = z_lists / "reportes";
  const fs::path outside = server.root() / "outside";
  for (const fs::path& f : {exports, reports, z_lists, z_reports, outside}) fs::create_directories(f);

  test::write_text(outside / "secret.pdf", kMarker);
  test::write_text(outside / "RT-99999999_01-01-30_10-00.html", kMarker);
  test::write_text(outside / "list.csv", marked_list());
  test::write_text(outside / "record.csv", record_text("RT-00000001_a.html", "devolucion_pagina_1.pdf", kMarker));

  // The legitimate files the routes may answer.
  test::write_text(exports / "devoluciones-01-01-25-10-00.csv", test::list_text({"1,3000000001,Ana,ana,RMA,bien,1,A1,Mouse"}));
  test::write_text(exports / "reporte_devolucion_pagina_20250101_100000_1.csv",
                   record_text("RT-00000001_a.html", "devolucion_pagina_1.pdf", "Ana"));
  test::write_text(reports / "RT-00000001_a.html", "<p>pagina</p>");
  test::write_text(reports / "devolucion_pagina_1.pdf", "%PDF-legit");
  // A link that stays inside its folder is an ordinary file.
  fs::create_symlink(reports / "devolucion_pagina_1.pdf", reports / "alias.pdf");

  // Links that leave their folder, by absolute and by relative targets.
  fs::create_symlink(outside / "secret.pdf", reports / "passwd-link.pdf");
  fs::create_symlink("../../../../outside/secret.pdf", reports / "relative-link.pdf");
  fs::create_symlink(outside / "RT-99999999_01-01-30_10-00.html", reports / "RT-99999999_link.html");
  fs::create_symlink(outside / "secret.pdf", z_reports / "zlink.pdf");
  fs::create_symlink(outside / "RT-99999999_01-01-30_10-00.html", z_reports / "RT-99999998_link.html");
  fs::create_symlink(outside / "list.csv", exports / "devoluciones-link.csv");
  fs::create_symlink(outside / "list.csv", z_lists / "devoluciones-zlink.csv");
  fs::create_symlink(outside / "record.csv", exports / "reporte_devolucion_pagina_20250101_100000_link.csv");
  // A link out of the reports folder into the export folder leaves its folder too.
  fs::create_symlink(exports / "devoluciones-01-01-25-10-00.csv", reports / "list-link.pdf");
  // The network reports folder holds the newest page only through a link.
  fs::last_write_time(outside / "RT-99999999_01-01-30_10-00.html",
                      fs::file_time_type::clock::now() + std::chrono::hours(24));

  struct Case {
    const char* target;
    int status;
  };
  const std::vector<Case> absent = {
      {"/api/report-file/passwd-link.pdf", 404},
      {"/api/report-file/relative-link.pdf", 404},
      {"/api/report-file/list-link.pdf", 404},
      {"/api/report-file/zlink.pdf", 404},
      {"/api/report-file/RT-99999999_link.html", 404},
      {"/api/report-file/RT-99999998_link.html", 404},
      {"/api/report-file/reporte_devolucion_pagina_20250101_100000_link.csv", 404},
      {"/api/history/devoluciones-link.csv", 404},
      {"/api/report-data/reporte_devolucion_pagina_20250101_100000_link.csv", 404},
      {"/api/report-delete/reporte_devolucion_pagina_20250101_100000_link.csv", 404},
  };
  for (const Case& c : absent) {
    const std::string target = c.target;
    const bool del = target.starts_with("/api/report-delete/");
    const HttpResult r = del ? client.del(target) : client.get(target);
    EXPECT_EQ(r.status, c.status) << target << ": " << r.body.substr(0, 200);
    expect_clean(r, target);
  }
  // The placeholder of technical reports stands for the newest page: only
  // real pages of the folders count.
  HttpResult r = client.get("/api/report-file/reporte_tecnico.html");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "<p>pagina</p>");

  // Listings skip the links.
  for (const char* target : {"/api/history", "/api/history?kind=devoluciones", "/api/history?kind=reportes",
                             "/api/search-history?q=3000000001", "/api/duplicate-csvs",
                             "/api/catalog?q=LINKED-TARGET-5b1e"}) {
    r = client.get(target);
    EXPECT_EQ(r.status, 200) << target;
    expect_clean(r, target);
  }
  EXPECT_EQ(client.get("/api/duplicate-csvs").json(), Json::parse(R"({"groups": []})"));
  // A merge naming the links reads nothing from them.
  r = client.post_json("/api/duplicate-csvs/resolve",
                       Json::parse(R"({"merge": ["devoluciones-link.csv", "devoluciones-zlink.csv",
                                                 "devoluciones-01-01-25-10-00.csv"],
                                       "delete": ["devoluciones-link.csv", "devoluciones-zlink.csv"]})"));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["deleted"], Json::array());
  const size_t merged_lists = r.json()["merged"].size();
  const Json merged = r.json()["merged"];
  for (const Json& name : merged) {
    expect_clean(client.get("/api/history/" + name.get<std::string>()), "merged list");
  }
  EXPECT_TRUE(fs::exists(outside / "list.csv"));
  EXPECT_TRUE(fs::is_symlink(exports / "devoluciones-link.csv"));

  // The legitimate files still answer, links inside the folder included.
  r = client.get("/api/report-file/alias.pdf");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "%PDF-legit");
  EXPECT_EQ(client.get("/api/report-file/reporte_devolucion_pagina_20250101_100000_1.csv").body, "<p>pagina</p>");
  EXPECT_EQ(client.get("/api/history/devoluciones-01-01-25-10-00.csv").status, 200);
  EXPECT_EQ(client.get("/api/report-data/reporte_devolucion_pagina_20250101_100000_1.csv").status, 200);
  const Json items = client.get("/api/history").json()["items"];
  EXPECT_EQ(items.size(), 2u + merged_lists) << items;
}

// Whole folders that are links leading out of where they belong: the
// reports folder out of the export folder, and the drive Z: folders out of
// the drive.
TEST_F(SymbolicLinks, FolderLinksLeavingTheirPlaceAreAbsent) {
  TestServer server;
  test::Client client = server.logged_in_client();
  const fs::path exports = server.export_dir();
  const fs::path outside = server.root() / "outside";
  fs::create_directories(exports);
  fs::create_directories(server.drive_z() / "POSTVENTA");
  test::write_text(outside / "reportes" / "secret.pdf", kMarker);
  test::write_text(outside / "reportes" / "RT-00000001_x.html", kMarker);
  test::write_text(outside / "Devoluciones" / "devoluciones-z.csv", marked_list());
  test::write_text(outside / "Devoluciones" / "reportes" / "zsecret.pdf", kMarker);
  test::write_text(exports / "devoluciones-01-01-25-10-00.csv", test::list_text({"1,3000000001,Ana,ana,RMA,bien,1,A1,Mouse"}));
  test::write_text(exports / "reporte_reporte_tecnico_20250101_100000_1.csv",
                   record_text("", "reporte_tecnico.html", "Ana"));

  fs::create_symlink(outside / "reportes", server.reports_dir());
  fs::create_symlink(outside / "Devoluciones", server.network_returns_dir());

  for (const char* target : {"/api/report-file/secret.pdf", "/api/report-file/zsecret.pdf",
                             "/api/report-file/RT-00000001_x.html", "/api/report-file/reporte_tecnico.html",
                             "/api/report-file/reporte_reporte_tecnico_20250101_100000_1.csv"}) {
    const HttpResult r = client.get(target);
    EXPECT_EQ(r.status, 404) << target;
    expect_clean(r, target);
  }
  for (const char* target : {"/api/history", "/api/duplicate-csvs"}) {
    const HttpResult r = client.get(target);
    EXPECT_EQ(r.status, 200) << target;
    expect_clean(r, target);
  }
  EXPECT_EQ(client.get("/api/duplicate-csvs").json(), Json::parse(R"({"groups": []})"));
}

}  // namespace
}  // namespace kv
