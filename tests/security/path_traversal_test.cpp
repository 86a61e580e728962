// Every route that takes a file name, against the real server, with names
// that try to climb out of their folders: dot segments, encoded and
// double-encoded, backslashes, absolute paths, NUL bytes. Canary files sit
// just outside each folder (and at the same names one and more levels up); no
// answer may carry one, and none may be listed, changed or removed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/csv.h"
#include "common/files.h"
#include "tests/support/server.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using test::Client;
using test::HttpResult;
using test::TempDir;
using test::TestServer;

// Every canary holds this marker, so no answer may contain it.
constexpr const char* kMarker = "CANARY-7f3a";

// A returns list of one order, its texts `text`.
std::string list_csv(const std::string& order, const std::string& text) {
  return std::string(kUtf8Bom) +
         csv_record({"N\u00B0 Interno", "Orden de Compra", "Nombre Cliente", "User", "Destino", "Estado",
                     "Cantidad", "C\u00F3digo/SKU", "Nombre Producto"}) +
         csv_record({"1", order, text, text, "RMA", "ok", "1", "C1", text});
}

// A voucher's record naming its two documents, its other texts `text`.
std::string record_csv(const std::string& archivo_html, const std::string& archivo_pdf, const std::string& text) {
  return std::string(kUtf8Bom) +
         csv_record({"fecha_generado", "tipo_historial", "tipo_reporte", "proforma", "archivo_html", "archivo_pdf",
                     "nombre"}) +
         csv_record({"01/01/2025 10:00", "reporte", "devolucion_pagina", "RT-00000001", archivo_html, archivo_pdf,
                     text});
}

// The server with a resource folder of its own, whose static folder gets one
// file and a link that leads out of it; its folders hold one file each that
// the routes may reach, and canaries all around.
struct Desk {
  TempDir resources;
  std::unique_ptr<TestServer> server;
  Client client{0};

  Desk() {
    const fs::path res = resources.path() / "res";
    test::write_text(res / "static" / "css" / "style.css", "body {}");
    test::write_text(res / "secret.txt", kMarker);
    test::write_text(resources.path() / "canary.txt", kMarker);
    fs::create_symlink(res / "secret.txt", res / "static" / "link.txt");
    test::ServerOptions options;
    options.env["KVDEV_RESOURCE_DIR"] = res.string();
    server = std::make_unique<TestServer>(options);
    client = server->logged_in_client();
    fs::create_directories(server->reports_dir());
    fs::create_directories(server->network_returns_dir() / "reportes");

    // Files every route may reach: a list, a record and a document, each in
    // its own folder, with the purchase order the canary lists also hold.
    test::write_text(server->export_dir() / "devoluciones-01-01-25-10-00.csv", list_csv("2000000001", "legit"));
    test::write_text(server->export_dir() / "reporte_devolucion_pagina_20250101_100000_1.csv",
                     record_csv("RT-00000001_devolucion_01-01-25_10-00.html", "devolucion_pagina_1.pdf", "legit"));
    test::write_text(server->reports_dir() / "RT-00000001_devolucion_01-01-25_10-00.html", "<p>ok</p>");

    // The canaries: every name a route looks for, in a folder below the
    // export folder and in every folder above the route folders, up to the
    // test's root and the drive Z: folder.
    const std::vector<fs::path> outside = {
        server->export_dir() / "sub",       server->data_dir(),   server->app_dir(), server->root(),
        server->network_returns_dir().parent_path(), server->drive_z(),
    };
    for (const fs::path& folder : outside) {
      test::write_text(folder / "devoluciones-canary.csv", list_csv("2000000001", kMarker));
      test::write_text(folder / "reporte_canary.csv", record_csv("RT-canary.html", "canary.pdf", kMarker));
      test::write_text(folder / "RT-canary.html", kMarker);
      test::write_text(folder / "canary.pdf", kMarker);
      test::write_text(folder / "secret.txt", kMarker);
    }
    // Outside the reports folder but inside the export folder.
    test::write_text(server->export_dir() / "RT-canary.html", kMarker);
    test::write_text(server->export_dir() / "canary.pdf", kMarker);
  }

  // Path -> content of every file of the test's folders, but the logs and
  // the open-list state.
  std::map<fs::path, std::string> snapshot() const {
    std::map<fs::path, std::string> files;
    for (const fs::path& top : {server->root(), resources.path()}) {
      for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_regular_file() || it->is_symlink()) continue;
        const fs::path& path = it->path();
        const std::string name = path.filename().string();
        if (name == "stdout.txt" || name == "stderr.txt" || name == "opened_urls.txt" ||
            name == "open_report.json" || name == "devoluciones") {
          continue;
        }
        files[path] = read_file_or_throw(path);
      }
    }
    return files;
  }
};

void expect_no_canary(const HttpResult& r, const std::string& what) {
  EXPECT_EQ(r.body.find(kMarker), std::string::npos) << what << " answered a canary";
  EXPECT_EQ(r.body.find(test::db_env().mysql_password), std::string::npos) << what << " answered the share's password";
  EXPECT_EQ(r.body.find("root:x:0:0"), std::string::npos) << what << " answered /etc/passwd";
  for (const auto& [name, value] : r.headers) {
    EXPECT_EQ(value.find("canary"), std::string::npos) << what << " header " << name;
  }
}

// A name as the request target carries it: "/" inside an absolute path
// percent-encoded, so the path parameter itself begins with it.
std::string encoded_path(const fs::path& path) {
  std::string out;
  for (char c : path.string()) out += c == '/' ? std::string("%2F") : std::string(1, c);
  return out;
}

// The forms of a climb towards `name`, as they go into a URL.
std::vector<std::string> climbs(const std::string& name, const Desk& desk) {
  return {
      "../" + name,
      "../../" + name,
      "../../../" + name,
      "../../../../" + name,
      "sub/../../" + name,
      "./../" + name,
      "..%2F" + name,
      "..%2F..%2F..%2F" + name,
      "%2e%2e/" + name,
      "%2E%2E%2F%2E%2E%2F" + name,
      "%252e%252e%252f" + name,
      "..%252f..%252f" + name,
      "..%5C" + name,
      "..%5C..%5C..%5C" + name,
      "..\\" + name,
      "....//" + name,
      "..;/" + name,
      "%c0%ae%c0%ae/" + name,
      (desk.server->data_dir() / name).string(),
      encoded_path(desk.server->data_dir() / name),
      encoded_path(desk.server->root() / name),
      "sub/" + encoded_path(desk.server->data_dir() / name),
      "/etc/passwd",
      "%2Fetc%2Fpasswd",
      "..%2F..%2F..%2F..%2F..%2F..%2F..%2F..%2Fetc%2Fpasswd",
      name + "%00",
      name + "%00.csv",
      "%00../" + name,
      "sub/" + name,
      "..",
      "%2e%2e",
      ".",
  };
}

class PathTraversal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::db_env().available()) GTEST_SKIP() << "the test databases are not running";
  }
};

TEST_F(PathTraversal, FileRoutesAnswerNothingFromOutsideTheirFolders) {
  Desk desk;
  const auto before = desk.snapshot();
  Client anonymous = desk.server->client();

  struct Route {
    const char* method;
    const char* prefix;
    std::vector<std::string> names;  // the names it would find outside
  };
  const std::vector<Route> routes = {
      {"GET", "/api/history/", {"devoluciones-canary.csv", "secret.txt"}},
      {"GET", "/api/report-data/", {"reporte_canary.csv"}},
      {"GET", "/api/report-file/", {"RT-canary.html", "canary.pdf", "reporte_canary.csv"}},
      {"DELETE", "/api/report-delete/", {"reporte_canary.csv"}},
      {"GET", "/static/", {"secret.txt", "canary.txt"}},
  };
  for (const Route& route : routes) {
    for (const std::string& name : route.names) {
      for (const std::string& climb : climbs(name, desk)) {
        const std::string target = route.prefix + climb;
        const HttpResult r = desk.client.request(route.method, target);
        EXPECT_TRUE(r.status == 404 || r.status == 400) << route.method << " " << target << " -> " << r.status;
        expect_no_canary(r, target);
      }
    }
  }
  // The static files need no session, and a link in their folder leads
  // nowhere outside it. (A path that is no static path at all sends a
  // browser without a session to the login.)
  for (const std::string& climb : climbs("secret.txt", desk)) {
    const HttpResult r = anonymous.get("/static/" + climb);
    EXPECT_TRUE(r.status == 404 || r.status == 400 || (r.status == 302 && r.header("location") == "/login"))
        << climb << " -> " << r.status;
    expect_no_canary(r, "anonymous /static/" + climb);
  }
  EXPECT_EQ(anonymous.get("/static/link.txt").status, 404);
  EXPECT_EQ(anonymous.get("/static/css/style.css").status, 200);

  // The folders' own files are still reached by their names.
  EXPECT_EQ(desk.client.get("/api/history/devoluciones-01-01-25-10-00.csv").status, 200);
  EXPECT_EQ(desk.client.get("/api/report-data/reporte_devolucion_pagina_20250101_100000_1.csv").status, 200);
  EXPECT_EQ(desk.client.get("/api/report-file/sub/RT-00000001_devolucion_01-01-25_10-00.html").body, "<p>ok</p>");

  EXPECT_EQ(desk.snapshot(), before) << "a file changed or went away";
}

TEST_F(PathTraversal, ListingsShowOnlyTheirFolders) {
  Desk desk;
  // The canary lists share a purchase order with the export folder's list, so
  // any of them read by the duplicate finder would make a group.
  const Json duplicates = desk.client.get("/api/duplicate-csvs").json();
  EXPECT_EQ(duplicates, Json::parse(R"({"groups": []})"));
  const HttpResult history = desk.client.get("/api/history");
  ASSERT_EQ(history.status, 200);
  expect_no_canary(history, "history");
  const Json items = history.json()["items"];
  std::vector<std::string> names;
  for (const Json& item : items) names.push_back(item["filename"]);
  EXPECT_EQ(names, (std::vector<std::string>{"devoluciones-01-01-25-10-00.csv",
                                             "reporte_devolucion_pagina_20250101_100000_1.csv"}));
}

TEST_F(PathTraversal, SavedListsLandInTheExportFolder) {
  Desk desk;
  const auto before = desk.snapshot();
  const Json orders = Json::parse(R"([{"num": 1, "orden_compra": "9", "nombre": "n", "user": "u",
      "destino": "RMA", "estado": "ok", "productos": [{"codigo": "c", "nombre": "p", "cantidad": 1}]}])");
  const fs::path exports = desk.server->export_dir();
  const std::vector<std::string> names = {
      "../devoluciones-evil.csv",
      "../../../devoluciones-evil.csv",
      "..\\..\\devoluciones-evil.csv",
      (desk.server->root() / "devoluciones-evil.csv").string(),
      "%2e%2e%2fdevoluciones-evil.csv",
      "devoluciones-evil.csv/..",
      "devoluciones-evil.csv/.",
      "devoluciones-/../../devoluciones-canary.csv",
      std::string("devoluciones-evil.csv\0/../x", 27),
      std::string("../devoluciones-canary.csv\0", 27),
      "devoluciones-..csv",
      " ../devoluciones-canary.csv ",
  };
  for (const std::string& name : names) {
    const HttpResult r = desk.client.post_json("/api/save-csv", Json{{"orders", orders}, {"filename", name},
                                                                      {"close", true}});
    ASSERT_EQ(r.status, 200) << name;
    const Json answer = r.json();
    const std::string written = answer["filename"];
    EXPECT_EQ(written.find_first_of(std::string("/\\\0", 3)), std::string::npos) << name;
    EXPECT_TRUE(written.starts_with("devoluciones-") && written.ends_with(".csv")) << name;
    std::error_code ec;
    EXPECT_TRUE(fs::equivalent(answer["path"].get<std::string>(), exports / written, ec)) << name;
  }
  // Outside the export folder nothing came or went; in it, only new lists (and
  // the canary name, now a list of the export folder).
  auto after = desk.snapshot();
  std::erase_if(after, [&](const auto& entry) {
    return entry.first.parent_path() == exports && !before.count(entry.first);
  });
  EXPECT_EQ(after, before);
}

TEST_F(PathTraversal, MergeAndDeleteTouchOnlyTheListFolders) {
  Desk desk;
  const auto before = desk.snapshot();
  const fs::path exports = desk.server->export_dir();
  std::vector<std::string> names;
  for (const char* climb : {"../", "../../", "../../../", "..\\", "..\\..\\..\\", "sub/../", "/"}) {
    names.push_back(std::string(climb) + "devoluciones-canary.csv");
  }
  names.push_back((desk.server->data_dir() / "devoluciones-canary.csv").string());
  names.push_back((desk.server->network_returns_dir().parent_path() / "devoluciones-canary.csv").string());
  names.push_back(std::string("devoluciones-canary.csv\0", 24));
  names.push_back("..");
  names.push_back("");

  Json groups = Json::array();
  for (const std::string& name : names) groups.push_back(Json::array({name, "devoluciones-01-01-25-10-00.csv"}));
  const HttpResult merged = desk.client.post_json("/api/duplicate-csvs/resolve", Json{{"merge_groups", groups}});
  ASSERT_EQ(merged.status, 200) << merged.body;
  expect_no_canary(merged, "merge");
  // Every group comes down to the one list of the export folder it names:
  // one group, merged once, with nothing of a canary.
  const Json merged_names = merged.json()["merged"];
  EXPECT_EQ(merged_names.size(), 1u);
  for (const Json& name : merged_names) {
    const std::string content = read_file_or_throw(exports / name.get<std::string>());
    EXPECT_EQ(content.find("canary"), std::string::npos) << name;
  }

  Json delete_names = Json::array();
  for (const std::string& name : names) delete_names.push_back(name);
  const HttpResult deleted = desk.client.post_json("/api/duplicate-csvs/resolve", Json{{"delete", delete_names}});
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  EXPECT_EQ(deleted.json()["deleted"], Json::array());

  auto after = desk.snapshot();
  std::erase_if(after, [&](const auto& entry) {
    return entry.first.parent_path() == exports && entry.first.filename().string().starts_with("devoluciones-fusion-");
  });
  EXPECT_EQ(after, before);
}

TEST_F(PathTraversal, RecordsNamingFilesOutsideLeadNowhere) {
  Desk desk;
  const fs::path exports = desk.server->export_dir();
  const std::vector<std::pair<std::string, std::string>> pointers = {
      {"../../RT-canary.html", "../../canary.pdf"},
      {"..\\..\\RT-canary.html", "..\\canary.pdf"},
      {(desk.server->data_dir() / "RT-canary.html").string(), (desk.server->root() / "canary.pdf").string()},
      {"", "../reporte_canary.csv"},
      {"..", "."},
  };
  int n = 0;
  for (const auto& [html, pdf] : pointers) {
    const std::string record = "reporte_devolucion_pagina_20250101_10000" + std::to_string(n++) + "_evil.csv";
    test::write_text(exports / record, record_csv(html, pdf, "legit"));
    const auto before = desk.snapshot();

    const HttpResult shown = desk.client.get("/api/report-file/" + record);
    EXPECT_EQ(shown.status, 404) << html << " | " << pdf;
    expect_no_canary(shown, "report-file " + record);

    const HttpResult removed = desk.client.del("/api/report-delete/" + record);
    EXPECT_EQ(removed.status, 200) << html << " | " << pdf;
    auto expected = before;
    expected.erase(exports / record);
    EXPECT_EQ(desk.snapshot(), expected) << "deleting through " << html << " | " << pdf;
  }
}

}  // namespace
}  // namespace kv
