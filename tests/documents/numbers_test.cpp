#include "documents/numbers.h"

#include <gtest/gtest.h>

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
      {Json(), kDefaultReportCounter},
      {Json(false), kDefaultReportCounter},
      {Json(0), kDefaultReportCounter},
      {Json(0.0), kDefaultReportCounter},
      {Json(""), kDefaultReportCounter},
      {Json("0"), 0},  // a text is not "nothing stored"
      {Json(900), 900},
      {Json(" 900 "), 900},
      {Json("\t+12\n"), 12},
      {Json(901.9), 901},
      {Json(-3.5), -3},
      {Json(true), 1},
      {Json(123456789012LL), 123456789012LL},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_report_counter(c.stored), c.expected) << c.stored.dump();
  }
}

TEST(ReportCounter, RefusesWhatIsNoWholeNumber) {
  for (const Json& stored : {Json("12.5"), Json("abc"), Json("  "), Json("9 9"), Json::array({1}),
                             Json::object({{"n", 1}}), Json(18446744073709551615ULL)}) {
    EXPECT_THROW(read_report_counter(stored), std::runtime_error) << stored.dump();
  }
}

TEST(ProformaCode, PadsToEightDigits) {
  const std::pair<long long, const char*> cases[] = {
      {832212, "RT-00832212"}, {901, "RT-00000901"},     {0, "RT-00000000"},
      {12345678, "RT-12345678"}, {123456789, "RT-123456789"}, {-5, "RT--0000005"},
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
      {Json(0), 1, {832212}, 832213},
      {Json(""), 2, {832212, 832213}, 832214},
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
  LocalDesk desk;
  desk.write_config({{"reporte_counter", "12abc"}});
  EXPECT_THROW(_next_proforma(), std::runtime_error);
  EXPECT_EQ(desk.stored_config()["reporte_counter"], "12abc");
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
