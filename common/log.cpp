#include "common/log.h"

#include <unistd.h>

#include <string>

namespace kv::log {

void write(Level level, std::string_view logger, std::string_view message) {
  std::string line;
  switch (level) {
    case Level::info: line = "INFO:"; break;
    case Level::warning: line = "WARNING:"; break;
    case Level::error: line = "ERROR:"; break;
  }
  line.append(logger);
  line += ':';
  line.append(message);
  line += '\n';
  // One write per record keeps the lines of concurrent requests whole.
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

}  // namespace kv::log
