#include "returns/open_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "common/files.h"
#include "common/log.h"
#include "common/text.h"
#include "config/config.h"
#include "config/settings.h"
#include "returns/list_file.h"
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
  snapshot.version = version_text(snapshot.bytes, file_stamp(fd));
  return snapshot;
}

std::string list_version(const std::filesystem::path& file) {
  const std::optional<ListSnapshot> snapshot = list_snapshot(file);
  return snapshot ? snapshot->version : std::string();
}

void _save_open_state(const Json& state) {
  const std::filesystem::path path = open_state_path();
  std::filesystem::create_directories(path.parent_path());
  write_file_atomic(path, open_state_text(state));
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

// The list the state names as open, with its orders, or null.
// Before its orders are built, `allowance` is told what it then holds:
// `held` bytes already, and these orders.
Json open_list_content(const std::filesystem::path& folder, const Json& state, size_t held,
                       const std::function<void(size_t)>& allowance) {
  const std::string name = requested_list_name(get_or_null(state, "filename"));
  if (name.empty() || value_text(get_or_null(state, "status")) != "abierto") return nullptr;
  const std::optional<ListSnapshot> snapshot = list_snapshot(folder / name);
  Json open = Json::object();
  open["filename"] = name;
  open["version"] = snapshot ? snapshot->version : std::string();
  if (snapshot && allowance) allowance((held + snapshot->bytes.size()) * kOrdersPerFileByte);
  open["orders"] = snapshot ? parse_orders_csv(snapshot->bytes) : Json::array();
  return open;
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
  answer["version"] = name.empty() ? std::string() : list_version(export_dir() / name);
  return answer;
}

SaveOutcome save_orders_if_current(const std::vector<ReturnOrder>& orders, const ListValue& filename,
                                   const ListValue& close, const ListValue& version, TimePoint now,
                                   const ListValue& chosen, const std::function<void(size_t)>& allowance) {
  const std::filesystem::path folder = export_dir();
  const std::string status = !close.empty ? "cerrado" : "abierto";

  SaveOutcome outcome;
  std::string name;
  std::string written_version;
  std::string notice;
  {
    std::lock_guard<std::mutex> hold(list_save_lock());
    const OpenStateRead read = read_open_state();
    const Json& state = read.state;
    name = requested_list_name(filename);
    if (name.empty() && value_text(get_or_null(state, "status")) == "abierto") {
      name = value_text(get_or_null(state, "filename"));
    }
    if (!version.is_null()) {
      std::optional<ListSnapshot> current;
      if (!name.empty()) current = list_snapshot(folder / name);
      const std::string current_version = current ? current->version : std::string();
      const bool elsewhere = current && chosen.empty &&
                             !value_text(get_or_null(state, "filename")).empty() && !is_open_list(state, name);
      if (elsewhere || value_text(version) != current_version) {
        outcome.stale = true;
        Json& answer = outcome.answer;
        answer["error"] = "La lista cambió en el servidor desde la última vez que esta página la leyó; "
                          "no se guardó nada.";
        answer["filename"] = current ? name : std::string();
        const bool open_one = current && value_text(get_or_null(state, "filename")) == name;
        answer["status"] = open_one ? value_text(get_or_null(state, "status")) : std::string(current ? "cerrado" : "");
        answer["version"] = current_version;
        if (current && allowance) allowance(current->bytes.size() * kOrdersPerFileByte);
        answer["orders"] = current ? parse_orders_csv(current->bytes) : Json::array();
        if (elsewhere) {
          answer["error"] = "La lista " + name + " ya no es la lista abierta; no se guardó nada.";
          answer["lista_abierta"] = open_list_content(folder, state, current ? current->bytes.size() : 0, allowance);
        }
        return outcome;
      }
    }
    // A state that cannot be read may name the list that is open: it goes
    // aside, where it can be looked at, and the answer says so.
    if (read.unreadable) notice = keep_unreadable_state_aside(read.problem, now);
    // The version is hashed from the bytes as written, not read back.
    const std::string bytes = list_csv_bytes(orders);
    FileStamp written;
    const bool fresh = name.empty();
    if (fresh) {
      name = write_new_file(folder, csv_filename(now), bytes, &written).filename().string();
    } else {
      written = write_file_atomic(folder / name, bytes);
    }
    written_version = version_text(bytes, written);
    Json new_state = Json::object();
    new_state["filename"] = name;
    new_state["status"] = status;
    try {
      _save_open_state(new_state);
    } catch (const std::filesystem::filesystem_error&) {
      // A list begun by this save and never recorded as open would be a
      // stray: it goes again, so a failed save leaves no new file.
      if (fresh) {
        std::error_code ignored;
        std::filesystem::remove(folder / name, ignored);
      }
      throw;
    }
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
