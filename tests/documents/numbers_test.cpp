#include "documents/numbers.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <thread>

#include "config/config.h"
#include "tests/documents/voucher_support.h"

namespace kv {
namespace {

using test::LocalDesk;

TEST(ReportCounter, ReadsStoredValues) {
  struct Case {
    Json stored;
    long long expected;
  } cases[] = {
      {Json(900), 900},
      {Json(1), 1},
      {Json(" 900 "), 900},  // older copies stored the counter as a text
      {Json("0900"), 900},
      {Json(901.0), 901},    // a number without a fraction is whole
      {Json(99999999), 99999999},
      {Json(100000000), 100000000},  // the last number was issued: the range is spent
      {Json("100000000"), 100000000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_report_counter(c.stored), c.expected) << c.stored.dump();
  }
}

// Anything but a whole number from 1 to 99,999,999 numbers no document: the
// empty values no longer stand for the default (they restarted the
// numbering), true no longer for 1, and a negative number no longer prints
// as "RT--0000005".
TEST(ReportCounter, RefusesWhatIsNoWholeNumberInRange) {
  for (const Json& stored :
       {Json(), Json(false), Json(0), Json(0.0), Json(""), Json("0"), Json(true), Json(-5), Json(-3.5), Json(901.9),
        Json(12.5), Json(1e30), Json(100000001), Json(123456789012LL), Json("12.5"), Json("abc"), Json("  "),
        Json("9 9"), Json("+12"), Json("-5"), Json::array({1}), Json::object({{"n", 1}}),
        Json(18446744073709551615ULL)}) {
    try {
      read_report_counter(stored);
      ADD_FAILURE() << stored.dump();
    } catch (const NoDocumentNumber& e) {
      EXPECT_NE(std::string(e.what()).find("reporte_counter vale"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("n\u00FAmero entero de 1 a 99.999.999"), std::string::npos) << e.what();
    }
  }
}

TEST(ProformaCode, NumberOfACode) {
  const std::pair<const char*, long long> cases[] = {
      {"RT-00832214_07-12-25_10-00.html", 832214},
      {"RT-00000950_comprobante_de_cambio_-_mercado_libre_01-12-25_09-30.html", 950},
      {"RT-00000901", 901},
      {"RT-123456789_x.html", 0},  // beyond eight digits' worth: never issued here
      {"RT--0000005_x.html", 0},
      {"RT-00000000_x.html", 0},
      {"RT-_x.html", 0},
      {"rt-00000901_x.html", 0},
      {"devolucion_ml_77.pdf", 0},
      {"", 0},
  };
  for (const auto& [name, n] : cases) EXPECT_EQ(number_of_code(name), n) << name;
}

TEST(ProformaCode, PadsToEightDigits) {
  const std::pair<long long, const char*> cases[] = {
      {832212, "RT-00832212"}, {901, "RT-00000901"},     {1, "RT-00000001"},
      {12345678, "RT-12345678"}, {123456789, "RT-123456789"},
  };
  for (const auto& [n, code] : cases) EXPECT_EQ(_proforma_code(n), code);
}

// Every document carries the stored value and leaves the next one stored.
TEST(DocumentNumbers, EachReadingCarriesTheStoredValue) {
  struct Case {
    Json stored;  // null: no reporte_counter in config.json at all
    int count;
    std::vector<long long> issued;
    long long stored_after;
  } cases[] = {
      {Json(), 1, {832212}, 832213},
      {Json(), 2, {832212, 832213}, 832214},
      {Json(100), 3, {100, 101, 102}, 103},
      {Json("900"), 1, {900}, 901},
      {Json(99999999), 1, {99999999}, 100000000},
  };
  for (const Case& c : cases) {
    LocalDesk desk;
    Json cfg = Json::object({{"header_text", "x"}, {"otra_clave", "se conserva"}});
    if (!c.stored.is_null()) cfg["reporte_counter"] = c.stored;
    desk.write_config(cfg);
    std::vector<long long> issued;
    for (int i = 0; i < c.count; ++i) issued.push_back(_next_proforma());
    const Json stored = desk.stored_config();
    EXPECT_EQ(issued, c.issued) << c.stored.dump();
    EXPECT_EQ(stored["reporte_counter"], c.stored_after) << c.stored.dump();
    EXPECT_EQ(stored["otra_clave"], "se conserva");
  }
}

// A config.json that cannot be read never lends its defaults to the counter:
// no number, and the file stays as it was.
TEST(DocumentNumbers, UnreadableConfigFileGivesNoNumber) {
  for (const std::string& bytes : {std::string("{\"reporte_counter\": 5000,}"), std::string("[5000]"),
                                  std::string("{\"header_text\": \"Se\xF1or\", \"reporte_counter\": 5000}")}) {
    LocalDesk desk;
    test::write_text(desk.config_path(), bytes);
    EXPECT_THROW(_next_proforma(), ConfigUnreadable) << bytes;
    EXPECT_EQ(test::read_text(desk.config_path()), bytes);
  }
}

TEST(DocumentNumbers, UnreadableCounterFailsAndStaysPut) {
  for (const Json& stored : {Json("12abc"), Json(0), Json(nullptr), Json(true), Json(-5)}) {
    LocalDesk desk;
    desk.write_config({{"reporte_counter", stored}});
    EXPECT_THROW(_next_proforma(), NoDocumentNumber) << stored.dump();
    EXPECT_EQ(desk.stored_config()["reporte_counter"], stored);
  }
}

// The counter is never behind what was issued: a document takes the number
// after the highest one the pages, copies and records of the export folder
// carry, and what it takes is kept for the next one without reading the
// folder again.
TEST(DocumentNumbers, NumberAfterTheHighestIssued) {
  struct Case {
    const char* name;
    long long stored;
    std::vector<std::string> pages;                               // in the reports folder
    std::vector<std::pair<std::string, std::string>> records;     // proforma, archivo_html
    long long first;
  } cases[] = {
      {"counter ahead", 900, {"RT-00000850_x.html"}, {}, 900},
      {"a page with the counter's number", 832214, {"RT-00832214_07-12-25_10-00.html"}, {}, 832215},
      {"a record whose page is gone", 1000, {}, {{"RT-00001200", ""}}, 1201},
      {"a record that names its page only", 1000, {}, {{"", "RT-00001300_07-12-25_10-00.html"}}, 1301},
      {"names that are none of ours", 500, {"RT-999999999_x.html", "otro.html"}, {{"RT-abc", "nada"}}, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalDesk desk;
    desk.write_config({{"reporte_counter", c.stored}});
    for (const std::string& page : c.pages) test::write_text(desk.reports() / page, "<html></html>");
    int k = 0;
    for (const auto& [proforma, html] : c.records) {
      test::write_text(desk.exports() / ("reporte_cambio_ml_20250101_00000" + std::to_string(k++) + "_1.csv"),
                       "\xEF\xBB\xBFproforma,archivo_html\r\n" + proforma + "," + html + "\r\n");
    }
    EXPECT_EQ(_next_proforma(), c.first);
    // Pages written meanwhile are not read again: the number taken is known.
    test::write_text(desk.reports() / "RT-00000001_x.html", "");
    EXPECT_EQ(_next_proforma(), c.first + 1);
    EXPECT_EQ(desk.stored_config()["reporte_counter"], c.first + 2);
  }
}

// The highest number issued is kept in a file of the data folder, read
// beside the counter and the documents: a number it holds is never given
// again, and a file that cannot be read refuses documents rather than guess.
TEST(DocumentNumbers, IssuedNumbersFileKeepsTheHighest) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nothing: no file
    long long stored;
    long long highest;  // highest_issued_number() before; -1: refused
    long long first;    // 0: refused
  } cases[] = {
      {"no file yet", std::nullopt, 900, 0, 900},
      {"a number past the counter", R"({"ultimo_numero_emitido": 1200})", 1000, 1200, 1201},
      {"a number behind the counter", R"({"ultimo_numero_emitido": 500})", 1000, 500, 1000},
      {"the last number", R"({"ultimo_numero_emitido": 99999999})", 1000, 99999999, 0},
      {"not JSON", "{", 1000, -1, 0},
      {"a list", "[1200]", 1000, -1, 0},
      {"a text", R"({"ultimo_numero_emitido": "1200"})", 1000, -1, 0},
      {"no number", R"({"otro": 1200})", 1000, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalDesk desk;
    desk.write_config({{"reporte_counter", c.stored}});
    if (c.file) test::write_text(issued_numbers_path(), *c.file);
    if (c.highest < 0) {
      EXPECT_THROW(highest_issued_number(), NoDocumentNumber);
    } else {
      EXPECT_EQ(highest_issued_number(), c.highest);
    }
    if (c.first == 0) {
      EXPECT_THROW(_next_proforma(), NoDocumentNumber);
      EXPECT_EQ(desk.stored_config()["reporte_counter"], c.stored);
      EXPECT_EQ(test::read_text(issued_numbers_path()), *c.file);
      continue;
    }
    EXPECT_EQ(_next_proforma(), c.first);
    EXPECT_EQ(Json::parse(test::read_text(issued_numbers_path()))["ultimo_numero_emitido"], c.first);
    // Removed by hand while the process runs: what it took stays taken.
    fs::remove(issued_numbers_path());
    EXPECT_EQ(highest_issued_number(), c.first);
    EXPECT_EQ(_next_proforma(), c.first + 1);
  }
}

// The last number leaves a counter that reads as spent, not as damaged.
TEST(DocumentNumbers, AfterTheLastNumberNoneIsLeft) {
  LocalDesk desk;
  desk.write_config({{"reporte_counter", 99999999}});
  EXPECT_EQ(_next_proforma(), 99999999);
  EXPECT_EQ(desk.stored_config()["reporte_counter"], kSpentReportCounter);
  EXPECT_FALSE(read_config().counter_problem);
  try {
    _next_proforma();
    ADD_FAILURE() << "a number after the last one";
  } catch (const NoDocumentNumber& e) {
    EXPECT_EQ(e.what(), no_numbers_left());
  }
  EXPECT_EQ(desk.stored_config()["reporte_counter"], kSpentReportCounter);
}

// When config.json cannot take the new value the number must not be issued:
// the stored counter did not move, so the next document would repeat it.
TEST(DocumentNumbers, CounterThatCannotBeWrittenIssuesNothing) {
  LocalDesk desk;
  // A plain file where the configuration's folder should be.
  test::write_text(desk.root() / "blocker", "");
  StartupSettings s = startup();
  s.paths.config_path = desk.root() / "blocker" / "config.json";
  install_settings(s);
  EXPECT_THROW(_next_proforma(), std::runtime_error);
}

TEST(DocumentNumbers, ConcurrentReadingsNeverShareANumber) {
  LocalDesk desk;
  desk.write_config({{"reporte_counter", 5000}});
  constexpr int kThreads = 8, kEach = 25;
  std::vector<std::vector<long long>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) taken[t].push_back(_next_proforma());
    });
  }
  for (auto& th : threads) th.join();
  std::set<long long> all;
  for (const auto& mine : taken) all.insert(mine.begin(), mine.end());
  // One step each, none shared, none skipped.
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(*all.begin(), 5000);
  EXPECT_EQ(*all.rbegin(), 5000 + kThreads * kEach - 1);
  EXPECT_EQ(desk.stored_config()["reporte_counter"], 5000 + kThreads * kEach);
}

}  // namespace
}  // namespace kv
