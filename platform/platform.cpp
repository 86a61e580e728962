/*
 * Maps the program's fixed locations onto the local file system and gives it a console and a
 * browser opener. Each root is read from an environment variable, with a fixed mount folder as the
 * default, and Windows-style Z: paths are rebuilt one part at a time under the drive root.
 * Resources are searched in order: the environment variable, then the executable's folder, then
 * the build-time source folder. The browser opener is found on PATH, and the call blocks until it
 * exits.
 */
#include "platform/platform.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <system_error>
#include <vector>

extern char** environ;

namespace kv::platform {

std::string env(const char* name, bool* present) {
  const char* value = std::getenv(name);
  if (present) *present = value != nullptr;
  return value ? std::string(value) : std::string();
}

fs::path network_root() {
  bool present = false;
  std::string value = env("KVDEV_NETWORK_ROOT", &present);
  // A variable that is set but empty yields an empty path, not the default.
  return present ? fs::path(value) : fs::path("/mnt/config");
}

fs::path drive_z_root() {
  bool present = false;
  std::string value = env("KVDEV_DRIVE_Z", &present);
  return present ? fs::path(value) : fs::path("/mnt/z");
}

// Example: with root /mnt/z, "Z:\\POSTVENTA\\\\Devoluciones\\" becomes
// /mnt/z/POSTVENTA/Devoluciones. Empty parts from doubled or trailing separators are dropped, and
// "." or ".." parts are appended as they stand.
fs::path drive_z(std::string_view windows_path) {
  std::string_view rest = windows_path;
  // Only a Z: prefix is removed, so "C:\\x" gives <root>/C:/x.
  if (rest.size() >= 2 && (rest[0] == 'Z' || rest[0] == 'z') && rest[1] == ':') rest.remove_prefix(2);
  fs::path out = drive_z_root();
  std::string part;
  for (char c : rest) {
    if (c == '\\' || c == '/') {
      if (!part.empty()) out /= part;
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) out /= part;
  return out;
}

fs::path network_returns_dir() { return drive_z("Z:\\POSTVENTA\\Devoluciones"); }
fs::path network_reports_dir() { return drive_z("Z:\\POSTVENTA\\Devoluciones\\reportes"); }

fs::path app_dir() {
  std::error_code ec;
  // /proc/self/exe exists only on Linux; when it can't be read, the working directory is used
  // instead.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::current_path();
  return exe.parent_path();
}

fs::path resource_dir() {
  bool present = false;
  std::string value = env("KVDEV_RESOURCE_DIR", &present);
  // Unlike network_root, a set but empty variable falls through to the search.
  if (present && !value.empty()) return fs::path(value);
  std::error_code ec;
  const fs::path beside = app_dir();
  // The error_code keeps is_directory from throwing, and an error counts as "not a directory".
  if (fs::is_directory(beside / "static", ec)) return beside;
#ifdef KV_SOURCE_DIR
  return fs::path(KV_SOURCE_DIR);
#else
  return beside;
#endif
}

void show_error_message(std::string_view text, std::string_view /*title*/) {
  // No desktop message box here: the text goes to standard output as one line.
  std::cout << text << std::endl;
}

void open_browser(const std::string& url) {
  // Look the opener up on PATH ourselves so a missing one is simply skipped.
  const std::string path = env("PATH");
  std::string opener;
  size_t start = 0;
  // Using <= visits the empty entry after a trailing ':'. An empty entry, or an unset PATH, checks
  // the relative "xdg-open" in the working directory.
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    fs::path candidate = fs::path(path.substr(start, end - start)) / "xdg-open";
    if (::access(candidate.c_str(), X_OK) == 0) {
      opener = candidate.string();
      break;
    }
    start = end + 1;
  }
  if (opener.empty()) return;
  std::vector<char*> argv = {const_cast<char*>(opener.c_str()), const_cast<char*>(url.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The opener's output goes to /dev/null, so it never mixes with the program's own output lines.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // The exit status is not examined. The wait keeps the child from lingering after it exits.
  if (posix_spawn(&pid, opener.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
}

}  // namespace kv::platform
