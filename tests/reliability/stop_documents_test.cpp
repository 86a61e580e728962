// A stop that meets a document being written: the real binary on a drive
// that stalls (a preloaded stand-in holds the rename that publishes the
// voucher's PDF). Whatever the stop does, the operator's answer is true and
// the folders never hold a record that names a missing file; a document
// begun before the grace ran out is finished and answered as such when the
// drive comes back in time, and what a write cut short leaves is gone after
// the next start.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "documents/records.h"
#include "tests/support/server.h"
#include "tests/web/support.h"
#include "web/limits.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::RawAnswer;
using test::RawSocket;
using test::ServerOptions;
using test::TestServer;

std::string voucher_request(const std::string& cookie, const std::string& order) {
  const std::string body = Json({{"tipo", "devolucion"}, {"nro_pedido", order}, {"nombre", "Ana"}}).dump();
  return "POST /api/generate-pdf HTTP/1.1\r\nHost: x\r\nCookie: " + cookie +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The PDF name a marketplace return voucher of `order` is stored under.
std::string pdf_name(const std::string& order) { return "devolucion_ml_" + order + ".pdf"; }

bool wait_for_file(const fs::path& path, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!fs::exists(path)) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

void open_gate(const fs::path& gate, const std::string& name) { test::write_text(gate / (name + ".go"), ""); }

// A name our writes give a file only while it is being written: a dot, the
// file's name, ".tmp" and the writer's numbers.
bool looks_temporary(const std::string& name) {
  static const std::regex kTemporary(R"(^\..+\.tmp[0-9]+-[0-9]+-[0-9]+$)");
  return std::regex_match(name, kTemporary);
}

std::vector<std::string> temporary_files(const std::vector<fs::path>& folders) {
  std::vector<std::string> out;
  for (const fs::path& folder : folders) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      if (looks_temporary(it->path().filename().string())) out.push_back(it->path().string());
    }
  }
  return out;
}

struct Record {
  fs::path path;
  Json row;
};

std::vector<Record> records_in(const fs::path& exports) {
  std::vector<Record> out;
  std::error_code ec;
  for (auto it = fs::directory_iterator(exports, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("reporte_") && name.ends_with(".csv")) out.push_back({it->path(), read_record_row(it->path())});
  }
  return out;
}

// Every record names files that are there: the voucher's PDF and its copy.
void expect_records_name_existing_files(const TestServer& server) {
  for (const Record& record : records_in(server.export_dir())) {
    SCOPED_TRACE(record.path.filename().string());
    const std::string pdf = record.row.value("archivo_pdf", "");
    const std::string html = record.row.value("archivo_html", "");
    if (!pdf.empty() && pdf != "reporte_tecnico.html") {
      EXPECT_TRUE(fs::exists(server.reports_dir() / pdf)) << "the record names a missing " << pdf;
    }
    if (!html.empty()) {
      EXPECT_TRUE(fs::exists(server.reports_dir() / html)) << "the record names a missing " << html;
    }
  }
}

bool has_record_of(const TestServer& server, const std::string& proforma) {
  for (const Record& record : records_in(server.export_dir())) {
    if (record.row.value("proforma", "") == proforma) return true;
  }
  return false;
}

// The number a 503 of the stop names, "RT-" and eight digits; empty when it
// names none.
std::string number_named(const std::string& text) {
  static const std::regex kNumber(R"(RT-[0-9]{8})");
  std::smatch found;
  return std::regex_search(text, found, kNumber) ? found.str() : std::string();
}

// A second start on the first one's folders.
ServerOptions restart_options(const TestServer& first) {
  ServerOptions options;
  options.env["DATA_DIR"] = first.data_dir().string();
  options.env["CONFIG_PATH"] = (first.app_dir() / "config.json").string();
  return options;
}

// A voucher sent 1.5 s before SIGTERM, whose PDF cannot be published for a
// while. When the drive comes back within the stop's bound for documents,
// the voucher is finished and the operator gets its PDF; when it does not,
// the answer says which number was spent (never "try again"), no record
// names the missing PDF, and the next start removes the temporary file.
TEST(StopWithDocuments, AVoucherOnAStalledDriveEndsTrueEitherWay) {
  struct Case {
    const char* what;
    std::optional<std::chrono::milliseconds> drive_back_after;  // after the voucher was sent; none: never
  };
  const Case cases[] = {
      {"the drive comes back after 15 s", 15s},
      {"the drive never comes back", std::nullopt},
  };
  for (const Case& kase : cases) {
    SCOPED_TRACE(kase.what);
    test::TempDir gate;
    ServerOptions options;
    options.env = test::stalling_drive_env("*.pdf", 120'000, gate.path());
    TestServer server(options);
    const std::string cookie = server.logged_in_client().cookie_header();

    RawSocket voucher(server.port());
    const auto sent = Clock::now();
    ASSERT_TRUE(voucher.send(voucher_request(cookie, "4411")));
    ASSERT_TRUE(wait_for_file(gate.path() / (pdf_name("4411") + ".held"), 10s)) << "the PDF's rename never came";
    std::this_thread::sleep_until(sent + 1500ms);
    ASSERT_EQ(::kill(server.pid(), SIGTERM), 0);
    std::thread drive;
    if (kase.drive_back_after) {
      drive = std::thread([&] {
        std::this_thread::sleep_until(sent + *kase.drive_back_after);
        open_gate(gate.path(), pdf_name("4411"));
      });
    }
    // The grace, the bound for documents and the last answers, and room.
    const std::optional<RawAnswer> answer =
        test::read_answer(voucher, kStopGrace + kStopWriteWait + kStopAnswerTime + 10s);
    const int exit_status = server.wait_exit(30000);
    if (drive.joinable()) drive.join();
    ASSERT_TRUE(answer) << "the voucher was cut without an answer";
    EXPECT_EQ(exit_status, 0);

    if (kase.drive_back_after) {
      EXPECT_EQ(answer->status, 200) << answer->body;
      EXPECT_EQ(answer->header("content-type"), "application/pdf");
      EXPECT_TRUE(answer->body.starts_with("%PDF")) << answer->body.substr(0, 200);
      const std::string proforma = answer->header("x-proforma");
      EXPECT_TRUE(has_record_of(server, proforma)) << proforma;
      EXPECT_TRUE(fs::exists(server.reports_dir() / pdf_name("4411")));
    } else {
      EXPECT_EQ(answer->status, 503) << answer->body;
      const std::string error = Json::parse(answer->body).value("error", "");
      const std::string spent = number_named(error);
      ASSERT_FALSE(spent.empty()) << "the answer does not say which number was spent: " << error;
      EXPECT_NE(error.find("ya qued\u00F3 usado"), std::string::npos) << error;
      EXPECT_NE(error.find("Revisa el Historial"), std::string::npos) << error;
      EXPECT_EQ(error.find("Vuelve a intentarlo"), std::string::npos) << error;
      EXPECT_FALSE(has_record_of(server, spent)) << "a record of a voucher whose PDF never came";
    }
    expect_records_name_existing_files(server);

    // The next start leaves no temporary file in the desk's folders, and
    // numbers on after the spent number.
    const std::string before = answer->status == 200 ? answer->header("x-proforma")
                                                      : number_named(answer->body);
    TestServer restarted(restart_options(server));
    EXPECT_EQ(temporary_files({server.data_dir(), server.export_dir(), server.reports_dir(), server.app_dir()}),
              std::vector<std::string>{});
    test::Client client = restarted.logged_in_client();
    const test::HttpResult next = client.post_json("/api/generate-pdf", {{"tipo", "cambio"}, {"nro_pedido", "4412"}});
    ASSERT_EQ(next.status, 200) << next.body;
    EXPECT_GT(next.header("x-proforma"), before);
    expect_records_name_existing_files(restarted);
  }
}

// Vouchers whose drive comes back just before, at and just after the end of
// the grace: each gets its own PDF, none a 503 about a document that was in
// fact finished.
TEST(StopWithDocuments, DocumentsFinishingAroundTheGraceGetTheirOwnAnswers) {
  test::TempDir gate;
  ServerOptions options;
  options.env = test::stalling_drive_env("*.pdf", 120'000, gate.path());
  TestServer server(options);
  const std::string cookie = server.logged_in_client().cookie_header();

  const std::vector<std::chrono::milliseconds> back_after = {9600ms, 9800ms, 9950ms, 10000ms,
                                                             10050ms, 10200ms, 10400ms};
  std::vector<RawSocket> vouchers;
  for (size_t i = 0; i < back_after.size(); ++i) {
    vouchers.emplace_back(server.port());
    ASSERT_TRUE(vouchers.back().send(voucher_request(cookie, "52" + std::to_string(i))));
  }
  for (size_t i = 0; i < back_after.size(); ++i) {
    ASSERT_TRUE(wait_for_file(gate.path() / (pdf_name("52" + std::to_string(i)) + ".held"), 10s)) << i;
  }
  const auto stop = Clock::now();
  ASSERT_EQ(::kill(server.pid(), SIGTERM), 0);
  std::thread drive([&] {
    for (size_t i = 0; i < back_after.size(); ++i) {
      std::this_thread::sleep_until(stop + back_after[i]);
      open_gate(gate.path(), pdf_name("52" + std::to_string(i)));
    }
  });
  for (size_t i = 0; i < back_after.size(); ++i) {
    SCOPED_TRACE("drive back " + std::to_string(back_after[i].count()) + " ms after the stop");
    const std::optional<RawAnswer> answer = test::read_answer(vouchers[i], kStopGrace + kStopWriteWait + 10s);
    ASSERT_TRUE(answer) << "cut without an answer";
    EXPECT_EQ(answer->status, 200) << answer->body;
    EXPECT_EQ(answer->header("content-type"), "application/pdf");
    EXPECT_TRUE(has_record_of(server, answer->header("x-proforma")));
  }
  drive.join();
  EXPECT_EQ(server.wait_exit(30000), 0);
  expect_records_name_existing_files(server);
}

}  // namespace
}  // namespace kv
