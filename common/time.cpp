/*
 * Converts between system_clock time points and local broken-down time using the C library's
 * localtime_r, mktime and strftime, with month-length and epoch-seconds helpers.
 */
#include "common/time.h"

#include <cmath>
#include <ctime>

namespace kv {

LocalTime to_local(TimePoint t) {
  const auto since = t.time_since_epoch();
  // Floor rather than truncation keeps the microseconds non-negative before the epoch: -0.25 s
  // gives -1 s plus 750000 µs.
  auto secs = std::chrono::floor<std::chrono::seconds>(since);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since - secs).count();
  const std::time_t tt = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  localtime_r(&tt, &tm);
  LocalTime lt;
  lt.year = tm.tm_year + 1900;
  lt.month = tm.tm_mon + 1;
  lt.day = tm.tm_mday;
  lt.hour = tm.tm_hour;
  lt.minute = tm.tm_min;
  lt.second = tm.tm_sec;
  lt.microsecond = static_cast<int>(micros);
  // Shifts tm_wday's Sunday = 0 so Monday is 0: Sunday becomes (0 + 6) % 7 = 6.
  lt.weekday = (tm.tm_wday + 6) % 7;
  lt.day_of_year = tm.tm_yday + 1;
  return lt;
}

TimePoint from_local(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // -1 lets mktime decide whether DST applies.
  tm.tm_isdst = -1;
  return Clock::from_time_t(std::mktime(&tm));
}

std::string format_local(TimePoint t, std::string_view strftime_format) {
  const std::time_t tt = Clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[256];
  const std::string fmt(strftime_format);
  // strftime returns 0 when the result does not fit in 256 bytes, which gives an empty string.
  const size_t n = std::strftime(buf, sizeof buf, fmt.c_str(), &tm);
  return std::string(buf, n);
}

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian leap rule. `month` must be 1 to 12 to index the table.
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  return kDays[month - 1];
}

double to_epoch_seconds(TimePoint t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

TimePoint from_epoch_seconds(double seconds) {
  return TimePoint(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
}

}  // namespace kv
