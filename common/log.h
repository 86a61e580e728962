// The process log: one line per event on standard error, "LEVEL:logger:message"
// with the level names INFO, WARNING and ERROR. Nothing below INFO is kept.
#pragma once

#include <fmt/format.h>

#include <string_view>

namespace kv::log {

enum class Level { info, warning, error };

// Writes one record; safe from any thread (one write per record).
void write(Level level, std::string_view logger, std::string_view message);

template <typename... Args>
void info(fmt::format_string<Args...> format, Args&&... args) {
  write(Level::info, "app", fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void warning(fmt::format_string<Args...> format, Args&&... args) {
  write(Level::warning, "app", fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void error(fmt::format_string<Args...> format, Args&&... args) {
  write(Level::error, "app", fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace kv::log
