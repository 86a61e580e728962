#include "returns/open_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "common/files.h"
#include "common/log.h"
#include "common/text.h"
#include "config/config.h"
#include "config/settings.h"
#include "returns/list_file.h"
#include "returns/list_json.h"
#include "returns/summary.h"

namespace kv {

std::mutex& list_save_lock() {
  static std::mutex lock;
  return lock;
}

namespace {

void append_escaped_string(std::string& out, const std::string& text) {
  out += '"';
  for (char32_t c : utf8_to_u32(text)) {
    char buffer[16];
    switch (c) {
      case U'"': out += "\\\""; continue;
      case U'\\': out += "\\\\"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\b': out += "\\b"; continue;
      case U'\f': out += "\\f"; continue;
      default: break;
    }
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else if (c == 0x7F) {
      out += '\x7F';
    } else if (c < 0x10000) {
      std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
      out += buffer;
    } else {
      const char32_t v = c - 0x10000;
      std::snprintf(buffer, sizeof buffer, "\\u%04x\\u%04x",
                    static_cast<unsigned>(0xD800 + (v >> 10)),
                    static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
      out += buffer;
    }
  }
  out += '"';
}

void append_value(std::string& out, const Json& value) {
  if (value.is_string()) {
    append_escaped_string(out, value.get_ref<const std::string&>());
  } else if (value.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      if (!first) out += ", ";
      first = false;
      append_escaped_string(out, key);
      out += ": ";
      append_value(out, member);
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const Json& member : value) {
      if (!first) out += ", ";
      first = false;
      append_value(out, member);
    }
    out += ']';
  } else {
    out += value.dump();
  }
}

}  // namespace

std::filesystem::path open_state_path() {
  return app_paths().app_dir / "data" / "open_report.json";
}

std::string open_state_text(const Json& state) {
  std::string out;
  append_value(out, state);
  return out;
}

Json _open_state() {
  return read_open_state().state;
}

OpenStateRead read_open_state() {
  OpenStateRead result;
  const std::filesystem::path path = open_state_path();
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return result;
  const std::optional<std::string> text = read_file(path);
  if (!text) {
    result.unreadable = true;
    result.problem = "no se puede abrir";
    return result;
  }
  Json state = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (state.is_discarded()) {
    result.unreadable = true;
    result.problem = is_valid_utf8(*text) ? "no es JSON" : "no está en UTF-8";
  } else if (!state.is_object()) {
    result.unreadable = true;
    result.problem = "no es un objeto JSON";
  } else {
    result.state = std::move(state);
    result.text = *text;
  }
  return result;
}

std::string keep_unreadable_state_aside(const std::string& problem, TimePoint now) {
  const std::filesystem::path path = open_state_path();
  const std::string stem = path.filename().string() + ".ilegible-" + format_local(now, "%Y%m%d-%H%M%S");
  std::filesystem::path aside = path.parent_path() / stem;
  for (int n = 2; std::filesystem::exists(aside); ++n) {
    aside = path.parent_path() / (stem + "-" + std::to_string(n));
  }
  std::filesystem::rename(path, aside);
  log::warning("El estado de la lista abierta {} no se pudo leer ({}): se guardó aparte como {}",
               path.string(), problem, aside.string());
  return "El estado de la lista abierta (" + path.filename().string() + ") no se pudo leer (" + problem +
         "): se guardó aparte como " + aside.filename().string() +
         " en la carpeta data, y esta lista se guardó sin saber cuál estaba abierta. "
         "Si había otra lista abierta, abrila desde el Historial.";
}

namespace {

// FNV-1a: a version only has to change when the file does, not resist
// anyone who forges one.
void mix(std::uint64_t& hash, const void* data, std::size_t size) {
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= bytes[i];
    hash *= 0x100000001b3ULL;
  }
}

// The version of one write of a list: its bytes and the stamp of the file
// that holds them. The save computes it from the bytes it wrote, a read
// from the bytes it read; both give the same text for the same write.
std::string version_text(std::string_view bytes, const FileStamp& file) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  mix(hash, bytes.data(), bytes.size());
  // Every save replaces the file by a rename, so a new write is a new inode
  // and time even when it writes the same bytes.
  const long long stamp[] = {static_cast<long long>(file.device), static_cast<long long>(file.inode),
                             file.mtime_sec, file.mtime_nsec, file.size};
  mix(hash, stamp, sizeof stamp);
  char text[24];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// What a stat tells of the last write of a file: its stamp, and the time of
// its last change, which nobody can set back by hand as a modification time
// can be.
struct WriteKey {
  FileStamp stamp;
  long long ctime_sec = 0;
  long long ctime_nsec = 0;
  bool operator==(const WriteKey& other) const {
    return same_stamp(stamp, other.stamp) && ctime_sec == other.ctime_sec && ctime_nsec == other.ctime_nsec;
  }
};

WriteKey key_of(const struct stat& info) {
  return {file_stamp(info), static_cast<long long>(info.st_ctim.tv_sec), static_cast<long long>(info.st_ctim.tv_nsec)};
}

// The version of each list file as this server last wrote or read it, with
// what a stat said of the file then. While a stat still says the same, the
// file holds that same write, and its version is known without reading and
// hashing the whole list again (the stations check the open list every few
// seconds). Any other write, by a save, a merge, by hand or by another
// program, brings a new inode or new times, and the version is taken afresh.
class KnownVersions {
 public:
  std::optional<std::string> find(const std::string& path, const WriteKey& key) {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto it = versions_.find(path);
    if (it == versions_.end() || !(it->second.key == key)) return std::nullopt;
    return it->second.version;
  }
  void remember(const std::string& path, const WriteKey& key, const std::string& version) {
    std::lock_guard<std::mutex> hold(mutex_);
    // A desk keeps a few hundred lists; beyond this many, start afresh
    // rather than grow.
    if (versions_.size() >= kMaxKnown && versions_.find(path) == versions_.end()) versions_.clear();
    versions_[path] = Known{key, version};
  }

 private:
  static constexpr std::size_t kMaxKnown = 4096;
  struct Known {
    WriteKey key;
    std::string version;
  };
  std::mutex mutex_;
  std::unordered_map<std::string, Known> versions_;
};

KnownVersions& known_versions() {
  static KnownVersions known;
  return known;
}

// Records the version of what a save just published under `file`, stamped
// `written`; a file already changed again by someone else is left to be
// read afresh.
void remember_written(const std::filesystem::path& file, const FileStamp& written, const std::string& version) {
  struct stat info {};
  if (::stat(file.c_str(), &info) == 0 && same_stamp(file_stamp(info), written)) {
    known_versions().remember(file.string(), key_of(info), version);
  }
}

}  // namespace

std::optional<ListSnapshot> list_snapshot(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throw std::runtime_error("cannot open " + file.string() + ": " + std::strerror(errno));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) throw std::runtime_error("cannot stat " + file.string());
  if (!S_ISREG(info.st_mode)) throw std::runtime_error("not a list file: " + file.string());
  ListSnapshot snapshot;
  snapshot.bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("cannot read " + file.string());
    }
    if (n == 0) break;
    snapshot.bytes.append(buffer, static_cast<std::size_t>(n));
  }
  if (::fstat(fd, &info) != 0) throw std::runtime_error("cannot stat " + file.string());
  const WriteKey key = key_of(info);
  if (std::optional<std::string> known = known_versions().find(file.string(), key)) {
    snapshot.version = std::move(*known);
  } else {
    snapshot.version = version_text(snapshot.bytes, key.stamp);
    known_versions().remember(file.string(), key, snapshot.version);
  }
  return snapshot;
}

std::string list_version(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::string();
  } else if (S_ISREG(info.st_mode)) {
    if (std::optional<std::string> known = known_versions().find(file.string(), key_of(info))) return *known;
  }
  // Not seen since it last changed (or not a file: the snapshot says why).
  const std::optional<ListSnapshot> snapshot = list_snapshot(file);
  return snapshot ? snapshot->version : std::string();
}

namespace {

// The lists the state named before the one it names, newest first, each as
// it was left ({"filename", "status"}); a list named again leaves it.
// Stations that look only every few seconds can miss a close followed at
// once by a new list: this tells them the list they still show was closed,
// not left as it was. Kept by this process only (guarded by
// list_save_lock()), and only the last few: a station misses at most what
// happened between two of its checks.
Json& lists_left() {
  static Json left = Json::array();
  return left;
}

constexpr size_t kListsLeftKept = 8;

void remember_left(const std::string& name, const std::string& status, const std::string& now_named) {
  Json& left = lists_left();
  Json kept = Json::array();
  if (!name.empty() && name != now_named) kept.push_back(Json{{"filename", name}, {"status", status}});
  for (Json& entry : left) {
    const std::string& entry_name = entry["filename"].get_ref<const std::string&>();
    if (entry_name == name || entry_name == now_named || kept.size() == kListsLeftKept) continue;
    kept.push_back(std::move(entry));
  }
  left = std::move(kept);
}

}  // namespace

void _save_open_state(const Json& state) {
  const std::filesystem::path path = open_state_path();
  const Json before = _open_state();
  std::filesystem::create_directories(path.parent_path());
  write_file_atomic(path, open_state_text(state));
  remember_left(value_text(get_or_null(before, "filename")), value_text(get_or_null(before, "status")),
                value_text(get_or_null(state, "filename")));
}

std::string claim_new_list_name(const std::filesystem::path& folder, TimePoint now, const Json& orders) {
  return write_new_file(folder, csv_filename(now), orders_csv_bytes(orders)).filename().string();
}

std::string claim_new_list_name(const std::filesystem::path& folder, TimePoint now,
                                const std::vector<ReturnOrder>& orders) {
  return write_new_file(folder, csv_filename(now), list_csv_bytes(orders)).filename().string();
}

std::string requested_list_name(const Json& filename) {
  return requested_list_name(ListValue::of_json(filename));
}

std::string requested_list_name(const ListValue& filename) {
  const std::string name = base_name(trim(value_text(filename)));
  return is_list_name(name) ? name : std::string();
}

Json save_orders(const Json& orders, const Json& filename, const Json& close, TimePoint now) {
  return save_orders(orders_from_json(orders), ListValue::of_json(filename), ListValue::of_json(close),
                     now);
}

Json save_orders(const std::vector<ReturnOrder>& orders, const ListValue& filename,
                 const ListValue& close, TimePoint now) {
  return save_orders_if_current(orders, filename, close, ListValue{}, now).answer;
}

namespace {

bool is_open_list(const Json& state, const std::string& name) {
  return value_text(get_or_null(state, "status")) == "abierto" && value_text(get_or_null(state, "filename")) == name;
}

Json state_of(const std::string& name, const std::string& status) {
  Json state = Json::object();
  state["filename"] = name;
  state["status"] = status;
  return state;
}

// What a refused save answers, taken under the save lock so that every name,
// status, version and list in it belong together: the bytes of the lists,
// not yet their orders, which are built once the lock is let go.
struct Refusal {
  std::string error;
  std::string filename;
  std::string status;
  std::string version;
  std::optional<std::string> bytes;  // the list's, when it exists
  // The save named a list that is no longer the open one: the answer also
  // carries the open list (null when the state names none as open).
  bool elsewhere = false;
  bool open_named = false;
  std::string open_filename;
  std::string open_version;
  std::optional<std::string> open_bytes;
};

void append_text(std::string& out, const std::string& text) {
  out += Json(text).dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

// The orders of a list's bytes, or an empty array for a list that does not
// exist. `held` is what the answer holds before them.
void append_orders(std::string& out, const std::optional<std::string>& bytes, size_t held,
                   const std::function<void(size_t)>& allowance) {
  if (!bytes) {
    out += "[]";
    return;
  }
  append_orders_json(out, *bytes, [&](size_t built) {
    if (allowance) allowance(held + bytes->size() + built);
  });
}

// The answer's JSON text, as the frame would write it from the JSON value
// {"error", "filename", "status", "version", "orders"[, "lista_abierta"]},
// the orders written straight from the lists' bytes.
std::string refusal_text(const Refusal& refusal, const std::function<void(size_t)>& allowance) {
  std::string out = R"({"error":)";
  append_text(out, refusal.error);
  out += R"(,"filename":)";
  append_text(out, refusal.filename);
  out += R"(,"status":)";
  append_text(out, refusal.status);
  out += R"(,"version":)";
  append_text(out, refusal.version);
  out += R"(,"orders":)";
  append_orders(out, refusal.bytes, 0, allowance);
  if (refusal.elsewhere) {
    out += R"(,"lista_abierta":)";
    if (!refusal.open_named) {
      out += "null";
    } else {
      out += R"({"filename":)";
      append_text(out, refusal.open_filename);
      out += R"(,"version":)";
      append_text(out, refusal.open_version);
      out += R"(,"orders":)";
      append_orders(out, refusal.open_bytes, (refusal.bytes ? refusal.bytes->size() : 0) + out.size(), allowance);
      out += '}';
    }
  }
  out += '}';
  return out;
}

// Replaces the list file `folder / name` with `bytes` and records `state`
// as the desk's open list: both or neither, so that what the save answers is
// what the stations read afterwards. The new content is written whole beside
// the list first, then the state, and only then is the content put in place
// of the list, by a rename that takes no room on the disk. A failure before
// the rename leaves the list and the state as they were. Returns the stamp
// of the written list.
FileStamp replace_recording_state(const std::filesystem::path& folder, const std::string& name,
                                  const std::string& bytes, const OpenStateRead& read, const Json& state,
                                  TimePoint now, std::string& notice) {
  namespace fs = std::filesystem;
  const fs::path list = folder / name;
  // Under a temporary name until it is put in place: a process that ends
  // before leaves nothing the next start does not remove.
  const StagedFile staged = stage_file(list, bytes);
  std::error_code ignored;
  try {
    // A state that cannot be read may name the list that is open: it goes
    // aside, where it can be looked at, and the answer says so.
    if (read.unreadable) notice = keep_unreadable_state_aside(read.problem, now);
    _save_open_state(state);
  } catch (...) {
    fs::remove(staged.temp, ignored);
    throw;
  }
  try {
    publish_staged(staged, list);
  } catch (const fs::filesystem_error&) {
    // The state already names what was not put in place: it says again what
    // it said before (a state that was missing or unreadable is no state).
    try {
      if (!read.text.empty()) {
        write_file_atomic(open_state_path(), read.text);
      } else {
        fs::remove(open_state_path());
      }
    } catch (const std::exception& e) {
      log::error("El estado de la lista abierta no se pudo volver atrás: {}", e.what());
    }
    throw;
  }
  return staged.stamp;
}

}  // namespace

Json open_list_now() {
  Json answer = Json::object();
  std::lock_guard<std::mutex> hold(list_save_lock());
  const Json state = _open_state();
  const std::string name = requested_list_name(get_or_null(state, "filename"));
  const std::string status = value_text(get_or_null(state, "status"));
  answer["filename"] = name;
  answer["status"] = name.empty() ? std::string() : status;
  // Known from the last save or read of the list while a stat says it is
  // unchanged: the stations' checks never hash the list.
  answer["version"] = name.empty() ? std::string() : list_version(export_dir() / name);
  answer["anteriores"] = lists_left();
  return answer;
}

SaveOutcome save_orders_if_current(const std::vector<ReturnOrder>& orders, const ListValue& filename,
                                   const ListValue& close, const ListValue& version, TimePoint now,
                                   const ListValue& chosen, const std::function<void(size_t)>& allowance) {
  const std::filesystem::path folder = export_dir();
  const std::string status = !close.empty ? "cerrado" : "abierto";
  // Built before the lock: it holds the other saves back only while this one
  // checks the version and writes.
  const std::string bytes = list_csv_bytes(orders);

  SaveOutcome outcome;
  Refusal refusal;
  std::string name;
  std::string written_version;
  std::string notice;
  {
    std::lock_guard<std::mutex> hold(list_save_lock());
    const OpenStateRead read = read_open_state();
    const Json& state = read.state;
    const std::string state_name = value_text(get_or_null(state, "filename"));
    name = requested_list_name(filename);
    if (name.empty() && value_text(get_or_null(state, "status")) == "abierto") name = state_name;
    if (!version.is_null()) {
      // A stat, as a rule: the version of the list's last write is known.
      const std::string current_version = name.empty() ? std::string() : list_version(folder / name);
      const bool exists = !current_version.empty();
      const bool elsewhere = exists && chosen.empty && !state_name.empty() && !is_open_list(state, name);
      if (elsewhere || value_text(version) != current_version) {
        outcome.stale = true;
        // Only the lists' bytes are read here; their orders are built after
        // the lock, so refusals never hold other saves back.
        std::optional<ListSnapshot> current;
        if (exists) current = list_snapshot(folder / name);
        refusal.error = "La lista cambió en el servidor desde la última vez que esta página la leyó; "
                        "no se guardó nada.";
        refusal.filename = current ? name : std::string();
        const bool open_one = current && state_name == name;
        refusal.status =
            open_one ? value_text(get_or_null(state, "status")) : std::string(current ? "cerrado" : "");
        refusal.version = current ? current->version : std::string();
        if (current) refusal.bytes = std::move(current->bytes);
        if (elsewhere) {
          refusal.error = "La lista " + name + " ya no es la lista abierta; no se guardó nada.";
          refusal.elsewhere = true;
          const std::string open_name = requested_list_name(get_or_null(state, "filename"));
          if (!open_name.empty() && value_text(get_or_null(state, "status")) == "abierto") {
            refusal.open_named = true;
            refusal.open_filename = open_name;
            std::optional<ListSnapshot> open = list_snapshot(folder / open_name);
            if (open) {
              refusal.open_version = std::move(open->version);
              refusal.open_bytes = std::move(open->bytes);
            }
          }
        }
      }
    }
    if (!outcome.stale) {
      FileStamp written;
      if (name.empty()) {
        // A new list: its name is claimed by publishing it whole. A list
        // begun by this save and never recorded as open would be a stray: it
        // goes again, so a failed save leaves no new file.
        name = write_new_file(folder, csv_filename(now), bytes, &written).filename().string();
        try {
          if (read.unreadable) notice = keep_unreadable_state_aside(read.problem, now);
          _save_open_state(state_of(name, status));
        } catch (...) {
          std::error_code ignored;
          std::filesystem::remove(folder / name, ignored);
          throw;
        }
      } else if (!read.unreadable && open_state_text(state_of(name, status)) == read.text) {
        // The state already says this: only the list changes, as any save
        // into the open list does.
        written = write_file_atomic(folder / name, bytes);
      } else {
        written = replace_recording_state(folder, name, bytes, read, state_of(name, status), now, notice);
      }
      // The version is hashed from the bytes as written, not read back.
      written_version = version_text(bytes, written);
      remember_written(folder / name, written, written_version);
    }
  }

  if (outcome.stale) {
    outcome.refusal = refusal_text(refusal, allowance);
    return outcome;
  }
  Json& answer = outcome.answer;
  answer["status"] = status;
  answer["filename"] = name;
  answer["path"] = (folder / name).string();
  answer["summary"] = build_summary(orders, now);
  answer["version"] = written_version;
  if (!notice.empty()) answer["aviso"] = notice;
  return outcome;
}

}  // namespace kv
