// Local date and time. Functions that depend on "now" take the moment as a
// parameter, so tests can fix it; callers pass now().
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace kv {

using Clock = std::chrono::system_clock;
using TimePoint = Clock::time_point;

inline TimePoint now() { return Clock::now(); }

struct LocalTime {
  int year = 1970, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
  int microsecond = 0;
  int weekday = 3;     // Monday = 0 ... Sunday = 6
  int day_of_year = 1; // 1 ... 366
};

LocalTime to_local(TimePoint t);

// The local time of a calendar date and clock time (DST resolved by the C
// library).
TimePoint from_local(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

// strftime over the local time of `t` (%d %m %y %Y %H %M %S ...).
std::string format_local(TimePoint t, std::string_view strftime_format);

// Days in a month of a year.
int days_in_month(int year, int month);

// Seconds since the epoch, with fraction, as file times are compared.
double to_epoch_seconds(TimePoint t);
TimePoint from_epoch_seconds(double seconds);

}  // namespace kv
