#include "common/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <condition_variable>
#include <mutex>
#include <random>
#include <stdexcept>
#include <system_error>

#include "common/text.h"

namespace kv {

std::optional<std::string> read_file(const fs::path& path) {
  // Plain system calls: the history reads thousands of small lists per
  // call, and a stream's set-up (locale, buffer) cost more than the reading.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // The size is only a hint (files of /proc and growing files say
  // otherwise); one byte more lets the end show in the same pass.
  struct stat info {};
  const bool sized = ::fstat(fd, &info) == 0 && info.st_size > 0;
  std::string content(sized ? static_cast<size_t>(info.st_size) + 1 : 4096, '\0');
  size_t size = 0;
  while (true) {
    if (size == content.size()) content.resize(content.size() * 2);
    const ssize_t n = ::read(fd, content.data() + size, content.size() - size);
    if (n > 0) {
      size += static_cast<size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EISDIR) {
      // A folder has always read as empty here; callers that care test for
      // folders first.
      break;
    } else {
      const int saved = errno;
      ::close(fd);
      errno = saved;
      return std::nullopt;
    }
  }
  ::close(fd);
  content.resize(size);
  return content;
}

std::string read_file_or_throw(const fs::path& path) {
  auto content = read_file(path);
  if (!content) {
    throw fs::filesystem_error("cannot read file", path,
                               std::error_code(errno ? errno : EIO, std::generic_category()));
  }
  return std::move(*content);
}

FileStamp file_stamp(const struct stat& info) {
  FileStamp stamp;
  stamp.device = static_cast<unsigned long long>(info.st_dev);
  stamp.inode = static_cast<unsigned long long>(info.st_ino);
  stamp.mtime_sec = static_cast<long long>(info.st_mtim.tv_sec);
  stamp.mtime_nsec = static_cast<long long>(info.st_mtim.tv_nsec);
  stamp.size = static_cast<long long>(info.st_size);
  return stamp;
}

bool same_stamp(const FileStamp& a, const FileStamp& b) {
  return a.device == b.device && a.inode == b.inode && a.mtime_sec == b.mtime_sec &&
         a.mtime_nsec == b.mtime_nsec && a.size == b.size;
}

FileStamp file_stamp(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    throw fs::filesystem_error("cannot stat file", std::error_code(errno, std::generic_category()));
  }
  return file_stamp(info);
}

namespace {

[[noreturn]] void throw_errno(const char* what, const fs::path& path) {
  throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

// The failure of a temporary file reported under the name the caller meant:
// the operator knows that name, not ours.
[[noreturn]] void throw_for(const fs::path& path, const std::error_code& code) {
  throw fs::filesystem_error("cannot write file", path, code);
}

// The temporary name's tail, ".tmp<pid>-<n>-<n>": the pid tells a start-up
// whether the write that left it may still be going on (temp_file_writer).
std::string temp_suffix() {
  static std::atomic<unsigned long> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
         std::to_string(rng() % 1000000);
}

void write_all(int fd, std::string_view data, const fs::path& path) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno("cannot write file", path);
    }
    done += static_cast<size_t>(n);
  }
}

// Writes `data` to the new file `temp` and flushes it to disk; removes it
// again on failure.
void write_temp(const fs::path& temp, std::string_view data) {
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) throw_errno("cannot create file", temp);
  try {
    write_all(fd, data, temp);
    if (::fsync(fd) != 0) throw_errno("cannot flush file", temp);
  } catch (...) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
  if (::close(fd) != 0) {
    const int saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
    throw_errno("cannot close file", temp);
  }
}

// The stamp of the file just published under `path`, as any later reader's
// fstat will see it (taken from the name, after the close, so that a file
// system that settles times at the close is read as it settled).
FileStamp published_stamp(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) throw_errno("cannot stat file", path);
  return file_stamp(info);
}

// A new folder entry is only durable once the folder is on disk too.
void sync_folder(const fs::path& folder) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace

StagedFile stage_file(const fs::path& path, std::string_view data) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  StagedFile staged{folder / ("." + path.filename().string() + temp_suffix()), {}};
  try {
    write_temp(staged.temp, data);
    staged.stamp = published_stamp(staged.temp);
  } catch (const fs::filesystem_error& e) {
    ::unlink(staged.temp.c_str());
    throw_for(path, e.code());
  }
  return staged;
}

void publish_staged(const StagedFile& staged, const fs::path& path) {
  if (::rename(staged.temp.c_str(), path.c_str()) != 0) {
    const int saved = errno;
    ::unlink(staged.temp.c_str());
    errno = saved;
    throw_errno("cannot replace file", path);
  }
  sync_folder(path.has_parent_path() ? path.parent_path() : fs::path("."));
}

FileStamp write_file_atomic(const fs::path& path, std::string_view data) {
  const StagedFile staged = stage_file(path, data);
  publish_staged(staged, path);
  return published_stamp(path);
}

fs::path write_new_file(const fs::path& folder, const std::string& name, std::string_view data,
                        FileStamp* stamp) {
  const fs::path temp = folder / ("." + name + temp_suffix());
  try {
    write_temp(temp, data);
  } catch (const fs::filesystem_error& e) {
    throw_for(folder / name, e.code());
  }
  const std::string stem = fs::path(name).stem().string();
  const std::string ext = fs::path(name).extension().string();
  for (int n = 1;; ++n) {
    const fs::path candidate = n == 1 ? folder / name : folder / (stem + "-" + std::to_string(n) + ext);
    // link() never replaces an existing name: it is the claim and the
    // publication of the whole content in one step.
    if (::link(temp.c_str(), candidate.c_str()) == 0) {
      ::unlink(temp.c_str());
      sync_folder(folder);
      if (stamp) *stamp = published_stamp(candidate);
      return candidate;
    }
    if (errno != EEXIST) {
      const int saved = errno;
      ::unlink(temp.c_str());
      errno = saved;
      throw_errno("cannot create file", candidate);
    }
  }
}

namespace {

// A run of 1 to 19 decimal digits at the front of `text`, taken off it.
std::optional<unsigned long long> take_digits(std::string_view& text) {
  size_t n = 0;
  while (n < text.size() && n < 20 && text[n] >= '0' && text[n] <= '9') ++n;
  if (n == 0 || n > 19) return std::nullopt;
  unsigned long long value = 0;
  for (size_t i = 0; i < n; ++i) value = value * 10 + static_cast<unsigned long long>(text[i] - '0');
  text.remove_prefix(n);
  return value;
}

// Whether the process `pid` still runs here (one we may not signal runs too).
bool process_runs(long pid) {
  if (pid == static_cast<long>(::getpid())) return true;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

std::optional<long> temp_file_writer(std::string_view name) {
  // "." + at least one character of the file's name + ".tmp" + pid "-" n "-" n.
  if (name.size() < 2 || name.front() != '.') return std::nullopt;
  const size_t tmp = name.rfind(".tmp");
  if (tmp == std::string_view::npos || tmp < 2) return std::nullopt;
  std::string_view tail = name.substr(tmp + 4);
  const auto pid = take_digits(tail);
  if (!pid || *pid == 0 || *pid > static_cast<unsigned long long>(std::numeric_limits<pid_t>::max())) {
    return std::nullopt;
  }
  for (int part = 0; part < 2; ++part) {
    if (tail.empty() || tail.front() != '-') return std::nullopt;
    tail.remove_prefix(1);
    if (!take_digits(tail)) return std::nullopt;
  }
  if (!tail.empty()) return std::nullopt;
  return static_cast<long>(*pid);
}

std::vector<fs::path> remove_stray_temp_files(const fs::path& folder) {
  std::vector<fs::path> removed;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return removed;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::optional<long> writer = temp_file_writer(it->path().filename().string());
    if (!writer || process_runs(*writer)) continue;
    // Never a link or a folder that happens to bear such a name.
    std::error_code type_ec;
    if (!fs::is_regular_file(fs::symlink_status(it->path(), type_ec)) || type_ec) continue;
    std::error_code remove_ec;
    if (fs::remove(it->path(), remove_ec)) removed.push_back(it->path());
  }
  return removed;
}

std::string disk_failure_reason(const std::error_code& code) {
  if (code.category() == std::generic_category() || code.category() == std::system_category()) {
    switch (code.value()) {
      case ENOSPC: return "el disco est\u00E1 lleno";
      case EDQUOT: return "se acab\u00F3 el espacio permitido en el disco (cuota)";
      case EROFS: return "la unidad es de solo lectura";
      case EACCES:
      case EPERM: return "no hay permiso para escribir ah\u00ED";
      case ENOENT: return "la carpeta no existe";
      case ENOTDIR: return "una parte de la ruta no es una carpeta";
      case EISDIR: return "en ese lugar hay una carpeta";
      case EEXIST: return "en ese lugar ya hay un archivo";
      case EIO: return "el disco dio un error de lectura o escritura";
      case ENAMETOOLONG: return "el nombre es demasiado largo";
      case EMFILE:
      case ENFILE: return "hay demasiados archivos abiertos";
      case EFBIG: return "el archivo supera el tama\u00F1o que admite el disco";
      default: break;
    }
  }
  return "error del sistema " + std::to_string(code.value()) + " (" + code.message() + ")";
}

std::string write_failure_text(const fs::filesystem_error& error) {
  const std::string reason = disk_failure_reason(error.code());
  if (error.path1().empty()) return "No se pudo escribir: " + reason;
  return "No se pudo escribir " + error.path1().string() + ": " + reason;
}

std::vector<fs::path> list_files(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (it->is_regular_file(type_ec)) files.push_back(it->path());
  }
  return files;
}

namespace {

// Both paths resolved: `inner` is `outer` or lies below it.
bool is_within(const fs::path& inner, const fs::path& outer) {
  auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return o == outer.end();
}

// Whether the entry `path` of the folder whose real path is `real_folder`
// is a regular file that stays inside it. Only links need resolving: any
// other entry of the folder is inside it by construction.
bool regular_file_inside(const fs::path& path, bool is_link, const fs::path& real_folder) {
  std::error_code ec;
  if (!is_link) return fs::is_regular_file(fs::symlink_status(path, ec));
  const fs::path target = fs::canonical(path, ec);
  if (ec || !is_within(target, real_folder)) return false;
  return fs::is_regular_file(target, ec);
}

}  // namespace

std::vector<fs::path> list_files_inside(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  const fs::path real_folder = fs::canonical(folder, ec);
  if (ec) return files;
  fs::directory_iterator it(folder, ec);
  if (ec) return files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    const bool is_link = it->is_symlink(type_ec);
    if (type_ec) continue;
    if (regular_file_inside(it->path(), is_link, real_folder)) files.push_back(it->path());
  }
  return files;
}

std::optional<fs::path> file_inside_folder(const fs::path& folder, const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  std::error_code ec;
  const fs::path real_folder = fs::canonical(folder, ec);
  if (ec) return std::nullopt;
  const fs::path path = folder / name;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (ec) return std::nullopt;
  if (!regular_file_inside(path, fs::is_symlink(status), real_folder)) return std::nullopt;
  return path;
}

bool folder_stays_inside(const fs::path& folder, const fs::path& root) {
  std::error_code ec;
  const fs::path real_folder = fs::canonical(folder, ec);
  if (ec) return false;
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return false;
  return is_within(real_folder, real_root);
}

std::optional<double> modification_time(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

std::string base_name(std::string_view name) {
  const size_t cut = name.find_last_of("/\\");
  std::string base(cut == std::string_view::npos ? name : name.substr(cut + 1));
  if (base == "." || base == "..") return {};
  // A NUL can never be part of a real file name; refuse the whole name.
  if (base.find('\0') != std::string::npos) return {};
  return base;
}

bool glob_match(std::string_view pattern, std::string_view name, bool ignore_case) {
  auto eq = [&](char a, char b) {
    if (!ignore_case) return a == b;
    auto low = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return low(a) == low(b);
  };
  size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && eq(pattern[p], name[n])))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {

struct FolderWrites {
  std::mutex mutex;
  std::condition_variable done;
  size_t live = 0;
};

FolderWrites& folder_writes() {
  static FolderWrites writes;
  return writes;
}

}  // namespace

FolderWrite::FolderWrite() {
  std::lock_guard<std::mutex> lock(folder_writes().mutex);
  ++folder_writes().live;
}

FolderWrite::~FolderWrite() {
  FolderWrites& writes = folder_writes();
  std::lock_guard<std::mutex> lock(writes.mutex);
  if (--writes.live == 0) writes.done.notify_all();
}

bool wait_for_folder_writes(std::chrono::milliseconds limit) {
  FolderWrites& writes = folder_writes();
  std::unique_lock<std::mutex> lock(writes.mutex);
  return writes.done.wait_for(lock, limit, [&] { return writes.live == 0; });
}

}  // namespace kv
