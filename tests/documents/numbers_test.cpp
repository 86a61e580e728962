#include "documents/numbers.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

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

// What callers see from a stored value, voucher (V) and technical report (T)
// readings mixed.
TEST(DocumentNumbers, SequencesFollowBothReadings) {
  struct Case {
    Json stored;  // null: no reporte_counter in config.json at all
    std::string sequence;
    std::vector<long long> issued;
    long long stored_after;
  } cases[] = {
      {Json(), "V", {832212}, 832213},
      {Json(), "T", {832213}, 832213},
      {Json(0), "V", {832212}, 832213},
      {Json(""), "T", {832213}, 832213},
      {Json(100), "VV", {100, 101}, 102},
      {Json(100), "TT", {101, 102}, 102},
      {Json(100), "VT", {100, 102}, 102},
      {Json(100), "TV", {101, 101}, 102},
      {Json("900"), "T", {901}, 901},
      {Json(99999999), "V", {99999999}, 100000000},
  };
  for (const Case& c : cases) {
    LocalDesk desk;
    Json cfg = Json::object({{"header_text", "x"}, {"otra_clave", "se conserva"}});
    if (!c.stored.is_null()) cfg["reporte_counter"] = c.stored;
    desk.write_config(cfg);
    std::vector<long long> issued;
    for (char step : c.sequence) issued.push_back(step == 'V' ? _next_proforma() : _next_report_number());
    const Json stored = desk.stored_config();
    EXPECT_EQ(issued, c.issued) << c.stored.dump() << " " << c.sequence;
    EXPECT_EQ(stored["reporte_counter"], c.stored_after) << c.stored.dump() << " " << c.sequence;
    EXPECT_EQ(stored["otra_clave"], "se conserva");
  }
}

TEST(DocumentNumbers, UnreadableCounterFailsAndStaysPut) {
  LocalDesk desk;
  desk.write_config({{"reporte_counter", "12abc"}});
  EXPECT_THROW(_next_proforma(), std::runtime_error);
  EXPECT_THROW(_next_report_number(), std::runtime_error);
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
  EXPECT_THROW(_next_report_number(), std::runtime_error);
}

TEST(DocumentNumbers, ConcurrentVouchersNeverShareANumber) {
  LocalDesk desk;
  desk.write_config({{"reporte_counter", 5000}});
  constexpr int kThreads = 8, kEach = 25;
  std::vector<std::vector<long long>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) taken[t].push_back(t % 2 ? _next_proforma() : _next_report_number());
    });
  }
  for (auto& th : threads) th.join();
  std::multiset<long long> vouchers, reports;
  for (int t = 0; t < kThreads; ++t) (t % 2 ? vouchers : reports).insert(taken[t].begin(), taken[t].end());
  // Each kind alone never repeats; together they took one step each.
  EXPECT_EQ(std::set<long long>(vouchers.begin(), vouchers.end()).size(), vouchers.size());
  EXPECT_EQ(std::set<long long>(reports.begin(), reports.end()).size(), reports.size());
  EXPECT_EQ(desk.stored_config()["reporte_counter"], 5000 + kThreads * kEach);
}

}  // namespace
}  // namespace kv
