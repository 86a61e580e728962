#include "documents/numbers.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <stdexcept>

#include "common/text.h"
#include "config/config.h"

namespace kv {

namespace {

[[noreturn]] void unreadable(const Json& value) {
  throw std::runtime_error("reporte_counter is not a whole number: " + value.dump());
}

}  // namespace

long long _next_proforma() {
  std::lock_guard<std::recursive_mutex> guard(config_lock());
  Json cfg = load_config_for_change();
  const long long value = read_report_counter(get_or_null(cfg, "reporte_counter"));
  if (value == std::numeric_limits<long long>::max()) unreadable(cfg["reporte_counter"]);
  cfg["reporte_counter"] = value + 1;
  if (save_config(cfg) != ConfigWrite::config_path) {
    // The counter on disk did not move, so the number would come out again.
    throw std::runtime_error("reporte_counter could not be written to the configuration file");
  }
  return value;
}

long long read_report_counter(const Json& value) {
  if (is_empty_value(value)) return kDefaultReportCounter;
  switch (value.type()) {
    case Json::value_t::boolean:
      return 1;  // true; false counted as empty above
    case Json::value_t::number_integer:
      return value.get<long long>();
    case Json::value_t::number_unsigned: {
      const auto n = value.get<unsigned long long>();
      if (n > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) unreadable(value);
      return static_cast<long long>(n);
    }
    case Json::value_t::number_float: {
      const double whole = std::trunc(value.get<double>());
      if (!(whole >= -9.2e18 && whole <= 9.2e18)) unreadable(value);
      return static_cast<long long>(whole);
    }
    case Json::value_t::string: {
      if (auto n = parse_int(value.get_ref<const std::string&>())) return *n;
      unreadable(value);
    }
    default:
      unreadable(value);
  }
}

std::string _proforma_code(long long counter) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "RT-%08lld", counter);
  return buffer;
}

}  // namespace kv
