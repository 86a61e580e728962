// A PHP settings file of the configuration share, read by its assignment
// reader. The reader sees the file through a path, so the input is handed to
// it as an in-memory file.
#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <string>

#include "common/text.h"
#include "fuzz/targets.h"
#include "config/settings.h"

namespace kv::fuzz {

namespace php_vars_detail {

// One in-memory file for the whole run, rewritten for every input.
class MemoryFile {
 public:
  MemoryFile() : fd_(::memfd_create("php_vars", MFD_CLOEXEC)) {
    if (fd_ < 0) throw std::runtime_error("memfd_create failed");
  }
  ~MemoryFile() { ::close(fd_); }
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }
  void hold(std::string_view bytes) {
    if (::ftruncate(fd_, 0) != 0) throw std::runtime_error("ftruncate failed");
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
      if (n <= 0) throw std::runtime_error("pwrite failed");
      done += static_cast<size_t>(n);
    }
  }

 private:
  int fd_;
};

std::map<std::string, std::string> read_vars(std::string_view bytes) {
  static MemoryFile file;
  file.hold(bytes);
  return _php_vars(file.path());
}

bool is_name(const std::string& name) {
  if (name.empty()) return false;
  auto start = [](char c) { return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (!start(name[0])) return false;
  for (char c : name) {
    if (!start(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

// The quote a value can be written back in: one that the value never follows
// with blanks and a semicolon (the reader would end the value there). None
// for a value holding "$": the reader would find assignments inside it.
char quote_for(const std::string& value) {
  if (value.find('$') != std::string::npos) return 0;
  for (char quote : {'\'', '"'}) {
    bool fits = true;
    for (size_t i = value.find(quote); fits && i != std::string::npos; i = value.find(quote, i + 1)) {
      const std::string rest = trim(value.substr(i + 1));
      fits = rest.empty() || rest[0] != ';';
    }
    if (fits) return quote;
  }
  return 0;
}

}  // namespace php_vars_detail

int php_vars(const uint8_t* data, size_t size) {
  using namespace php_vars_detail;
  const std::string_view bytes = as_text(data, size);
  const std::string text = drop_invalid_utf8(bytes);
  const std::map<std::string, std::string> vars = read_vars(bytes);

  // Names are PHP names that the file assigns; values come from the file,
  // never cross a line end and are valid UTF-8.
  for (const auto& [name, value] : vars) {
    expect(is_name(name), "a variable name that is not a PHP name");
    expect(text.find("$" + name) != std::string::npos, "a variable the file does not assign");
    expect(value.find('\n') == std::string::npos, "a value that crosses a line end");
    expect(is_valid_utf8(value), "a value that is not UTF-8");
    expect(text.find(value) != std::string::npos, "a value the file does not hold");
  }

  // Written back one assignment a line, the variables read back the same.
  std::string rewritten = "<?php\n";
  std::map<std::string, std::string> kept;
  for (const auto& [name, value] : vars) {
    const char quote = quote_for(value);
    if (quote == 0) continue;
    rewritten += "$" + name + " = " + quote + value + quote + ";\n";
    kept[name] = value;
  }
  expect(read_vars(rewritten) == kept, "the reader does not read plain assignments back");
  return 0;
}

}  // namespace kv::fuzz

KV_FUZZ_ENTRY(php_vars)
