#include "returns/open_list.h"

#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "common/files.h"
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
  const std::optional<std::string> text = read_file(open_state_path());
  if (!text) return Json::object();
  Json state = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!state.is_object()) return Json::object();
  return state;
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
  const std::filesystem::path folder = export_dir();
  const std::string status = !close.empty ? "cerrado" : "abierto";

  std::string name;
  {
    std::lock_guard<std::mutex> hold(list_save_lock());
    const Json state = _open_state();
    name = requested_list_name(filename);
    if (name.empty() && value_text(get_or_null(state, "status")) == "abierto") {
      name = value_text(get_or_null(state, "filename"));
    }
    if (name.empty()) {
      name = claim_new_list_name(folder, now, orders);
    } else {
      write_list_csv(orders, folder / name);
    }
    Json new_state = Json::object();
    new_state["filename"] = name;
    new_state["status"] = status;
    _save_open_state(new_state);
  }

  Json answer = Json::object();
  answer["status"] = status;
  answer["filename"] = name;
  answer["path"] = (folder / name).string();
  answer["summary"] = build_summary(orders, now);
  return answer;
}

}  // namespace kv
