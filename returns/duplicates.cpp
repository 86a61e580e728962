#include "returns/duplicates.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "common/files.h"
#include "common/text.h"
#include "config/config.h"
#include "platform/platform.h"
#include "returns/list_file.h"
#include "returns/open_list.h"

namespace kv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOrderColumn = "Orden de Compra";
const std::string_view kNumberColumn = kListHeader[0];

// trim(), without its decoding for the usual cell that has nothing to trim.
std::string trimmed(std::string_view cell) {
  auto plain = [](char c) {
    return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F;
  };
  if (!cell.empty() && plain(cell.front()) && plain(cell.back())) return std::string(cell);
  return trim(cell);
}

// The position of the last header column named `name` (a record read under
// the header keeps, for a repeated name, the later cell), or nothing.
std::optional<size_t> column_index(const CsvRecord& header, std::string_view name) {
  for (size_t i = header.size(); i-- > 0;) {
    if (header[i] == name) return i;
  }
  return std::nullopt;
}

// The names of a request value that should be a list of names: empty values
// give none; anything but an array of texts is refused.
std::vector<std::string> request_names(const Json& value, const char* what) {
  std::vector<std::string> names;
  if (is_empty_value(value)) return names;
  if (!value.is_array()) throw std::runtime_error(std::string(what) + " is not a list of names");
  for (const Json& name : value) {
    if (!name.is_string()) throw std::runtime_error(std::string(what) + " holds a name that is not text");
    names.push_back(name.get<std::string>());
  }
  return names;
}

// Each name reduced to its base name, empty results dropped, each once.
std::vector<std::string> distinct_base_names(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const std::string& name : names) {
    std::string base = base_name(name);
    if (base.empty() || !seen.insert(base).second) continue;
    out.push_back(std::move(base));
  }
  return out;
}

std::vector<std::string> sorted(std::vector<std::string> values) {
  // std::string compares as unsigned bytes, and UTF-8 byte order is code
  // point order: "10" before "9", as the browser expects.
  std::sort(values.begin(), values.end());
  return values;
}

// What the merge of one group read of one list, kept to decide whether the
// list may be deleted afterwards.
struct ReadList {
  std::string bytes;
  bool whole = false;
};

// The rows of the merged list of one group: the header, then the records of
// each purchase order taken, with the order's new number.
struct MergedRows {
  CsvRecord header;
  std::vector<CsvRecord> rows;
  size_t orders = 0;
};

// Places `record` (read under `source_header`) under the merged header.
// Throws when the record has a column the merged header lacks: such a record
// cannot be written without losing cells.
CsvRecord place_under(const CsvRecord& merged_header, const CsvRecord& source_header,
                      const CsvRecord& record, const std::string& list_name) {
  if (record.size() > source_header.size()) {
    throw std::runtime_error("the list " + list_name + " has a record with more cells than its header");
  }
  for (const std::string& column : source_header) {
    if (!column_index(merged_header, column)) {
      throw std::runtime_error("the list " + list_name + " has the column \"" + column +
                               "\", which the merged list's header lacks");
    }
  }
  CsvRecord out;
  out.reserve(merged_header.size());
  for (const std::string& column : merged_header) {
    const std::optional<size_t> at = column_index(source_header, column);
    out.push_back(at && *at < record.size() ? record[*at] : std::string());
  }
  return out;
}

// The columns of the merged header that carry the order number: every
// "N° Interno"; failing that, the first column (the list reader groups
// records by their first cell) unless it is the purchase order itself.
std::vector<size_t> number_columns(const CsvRecord& header) {
  std::vector<size_t> columns;
  for (size_t i = 0; i < header.size(); ++i) {
    if (header[i] == kNumberColumn) columns.push_back(i);
  }
  if (columns.empty() && !header.empty() && header[0] != kOrderColumn) columns.push_back(0);
  return columns;
}

// The column of a source list that holds its order numbers, found as for
// the merged header (the first "N° Interno", else the first column unless it
// is the purchase order); nothing when there is none.
std::optional<size_t> source_number_column(const CsvRecord& header) {
  const std::vector<size_t> columns = number_columns(header);
  if (columns.empty()) return std::nullopt;
  return columns.front();
}

// Which order of its list a record belongs to: its number as the list reader
// reads it (blanks and a sign allowed, so " 2" and "2" are one order), else
// the cell as it stands.
std::string source_order_key(const CsvRecord& record, size_t number_at) {
  const std::string cell = number_at < record.size() ? record[number_at] : std::string();
  if (const std::optional<long long> n = parse_int(cell)) return "#" + std::to_string(*n);
  return "=" + cell;
}

}  // namespace

ListMap list_map_of(const std::vector<fs::path>& folders) {
  ListMap map;
  std::unordered_map<std::string, size_t> place;
  for (const fs::path& folder : folders) {
    for (const fs::path& file : list_files_inside(folder)) {
      std::string name = file.filename().string();
      if (!glob_match("devoluciones-*.csv", name, /*ignore_case=*/true)) continue;
      const auto [it, added] = place.emplace(name, map.size());
      if (added) {
        map.emplace_back(std::move(name), file);
      } else {
        map[it->second].second = file;
      }
    }
  }
  return map;
}

ListMap _devolucion_csv_paths() {
  std::vector<fs::path> folders = {export_dir()};
  // The drive's returns folder counts only while it is on the drive: a link
  // that takes it elsewhere would make the finder read, and the resolve step
  // delete, files that are no lists of ours.
  const fs::path network = platform::network_returns_dir();
  if (folder_stays_inside(network, platform::drive_z_root())) folders.push_back(network);
  return list_map_of(folders);
}

ReturnsListCsv parse_returns_list_csv(std::string_view bytes) {
  std::string_view text = strip_bom(bytes);
  ReturnsListCsv list;
  const size_t valid = utf8_valid_prefix(text);
  if (valid < text.size()) {
    // Keep what could be read before the fault, down to the last complete
    // record.
    list.whole = false;
    text = text.substr(0, valid);
  }
  std::vector<CsvRecord> records = csv_parse(text);
  if (!list.whole && !text.empty() && text.back() != '\n' && text.back() != '\r' &&
      !records.empty()) {
    records.pop_back();
  }
  bool first = true;
  for (CsvRecord& record : records) {
    if (first) {
      list.header = std::move(record);
      first = false;
    } else if (!record.empty()) {
      list.records.push_back(std::move(record));
    }
  }
  return list;
}

std::optional<ReturnsListCsv> read_returns_list_csv(const fs::path& file) {
  const std::optional<std::string> bytes = read_file(file);
  if (!bytes) return std::nullopt;
  return parse_returns_list_csv(*bytes);
}

std::vector<CsvOrder> list_orders(const ReturnsListCsv& list) {
  std::vector<CsvOrder> orders;
  const std::optional<size_t> column = column_index(list.header, kOrderColumn);
  if (!column) return orders;
  std::unordered_set<std::string> seen;
  for (size_t i = 0; i < list.records.size(); ++i) {
    const CsvRecord& record = list.records[i];
    if (*column >= record.size()) continue;
    std::string order = trimmed(record[*column]);
    if (order.empty() || !seen.insert(order).second) continue;
    orders.push_back({std::move(order), i});
  }
  return orders;
}

std::vector<CsvOrder> _csv_orders(const fs::path& file) {
  // The finder reads every list at every call: only the purchase order column
  // is wanted, so the records are read as views into the text and no record
  // is kept (the same orders as list_orders over the whole list).
  const std::optional<std::string> bytes = read_file(file);
  if (!bytes) return {};
  const std::string_view text = strip_bom(*bytes);
  if (utf8_valid_prefix(text) < text.size()) return {};
  CsvReader reader(text);
  std::vector<std::string_view> fields;
  if (!reader.next(fields)) return {};
  std::optional<size_t> column;
  for (size_t i = fields.size(); i-- > 0;) {
    if (fields[i] == kOrderColumn) {
      column = i;
      break;
    }
  }
  if (!column) return {};
  std::vector<CsvOrder> orders;
  std::unordered_set<std::string> seen;
  size_t index = 0;
  while (reader.next(fields)) {
    if (fields.empty()) continue;
    const size_t i = index++;
    if (*column >= fields.size()) continue;
    std::string order = trimmed(fields[*column]);
    if (order.empty() || !seen.insert(order).second) continue;
    orders.push_back({std::move(order), i});
  }
  return orders;
}

std::vector<DuplicateGroup> group_duplicate_entries(std::vector<DuplicateEntry> entries) {
  std::erase_if(entries, [](const DuplicateEntry& e) { return e.orders.empty(); });

  // Lists and purchase orders as the two sides of one graph; the groups are
  // its connected parts, walked breadth first so that each step's lists come
  // in map order. Both sides' neighbours are kept in flat arrays: a list's
  // orders at order_ids[list_begin[l] .. list_begin[l + 1]), an order's lists
  // at order_lists[order_begin[o] .. order_begin[o + 1]).
  size_t incidences = 0;
  for (const DuplicateEntry& e : entries) incidences += e.orders.size();
  std::unordered_map<std::string_view, uint32_t> order_id;
  order_id.reserve(incidences);
  std::vector<uint32_t> order_ids;
  order_ids.reserve(incidences);
  std::vector<size_t> list_begin(entries.size() + 1, 0);
  for (size_t l = 0; l < entries.size(); ++l) {
    list_begin[l] = order_ids.size();
    for (const std::string& order : entries[l].orders) {
      order_ids.push_back(order_id.emplace(order, static_cast<uint32_t>(order_id.size())).first->second);
    }
  }
  list_begin[entries.size()] = order_ids.size();
  const size_t order_count = order_id.size();
  std::vector<size_t> order_begin(order_count + 1, 0);
  for (uint32_t o : order_ids) ++order_begin[o + 1];
  for (size_t o = 0; o < order_count; ++o) order_begin[o + 1] += order_begin[o];
  std::vector<uint32_t> order_lists(order_ids.size());
  {
    std::vector<size_t> fill(order_begin.begin(), order_begin.end() - 1);
    for (size_t l = 0; l < entries.size(); ++l) {
      for (size_t i = list_begin[l]; i < list_begin[l + 1]; ++i) {
        order_lists[fill[order_ids[i]]++] = static_cast<uint32_t>(l);
      }
    }
  }

  std::vector<DuplicateGroup> groups;
  std::vector<bool> list_seen(entries.size(), false);
  std::vector<bool> order_seen(order_count, false);
  for (size_t start = 0; start < entries.size(); ++start) {
    if (list_seen[start]) continue;
    list_seen[start] = true;
    std::vector<size_t> members;
    std::vector<size_t> step{start};
    while (!step.empty()) {
      members.insert(members.end(), step.begin(), step.end());
      std::vector<size_t> next;
      for (size_t l : step) {
        for (size_t i = list_begin[l]; i < list_begin[l + 1]; ++i) {
          const uint32_t o = order_ids[i];
          if (order_seen[o]) continue;
          order_seen[o] = true;
          for (size_t j = order_begin[o]; j < order_begin[o + 1]; ++j) {
            const size_t other = order_lists[j];
            if (list_seen[other]) continue;
            list_seen[other] = true;
            next.push_back(other);
          }
        }
      }
      std::sort(next.begin(), next.end());
      step = std::move(next);
    }
    if (members.size() < 2) continue;
    DuplicateGroup group;
    group.reserve(members.size());
    // Each list belongs to one group at most, so it can be moved there.
    for (size_t l : members) group.push_back(std::move(entries[l]));
    groups.push_back(std::move(group));
  }
  return groups;
}

std::vector<DuplicateGroup> duplicate_groups_of(const ListMap& map) {
  std::vector<DuplicateEntry> entries;
  entries.reserve(map.size());
  for (const auto& [name, file] : map) {
    DuplicateEntry entry{name, file, {}};
    for (CsvOrder& order : _csv_orders(file)) entry.orders.push_back(std::move(order.orden_compra));
    entries.push_back(std::move(entry));
  }
  return group_duplicate_entries(std::move(entries));
}

std::vector<DuplicateGroup> _duplicate_groups() { return duplicate_groups_of(_devolucion_csv_paths()); }

Json duplicate_groups_json(const std::vector<DuplicateGroup>& groups) {
  Json answer = Json::object();
  answer["groups"] = Json::array();
  int id = 0;
  for (const DuplicateGroup& group : groups) {
    std::unordered_map<std::string_view, int> holders;
    size_t largest = 0;
    for (const DuplicateEntry& entry : group) {
      for (const std::string& order : entry.orders) ++holders[order];
      largest = std::max(largest, entry.orders.size());
    }
    Json files = Json::array();
    for (const DuplicateEntry& entry : group) {
      std::vector<std::string> unique;
      for (const std::string& order : entry.orders) {
        if (holders[order] == 1) unique.push_back(order);
      }
      Json file = Json::object();
      file["filename"] = entry.name;
      file["orders"] = entry.orders.size();
      file["unique_orders"] = sorted(std::move(unique));
      files.push_back(std::move(file));
    }
    std::vector<std::string> shared;
    for (const auto& [order, count] : holders) {
      if (count >= 2) shared.emplace_back(order);
    }
    Json item = Json::object();
    item["id"] = ++id;
    item["files"] = std::move(files);
    item["shared_orders"] = sorted(std::move(shared));
    item["merged_orders"] = holders.size();
    item["can_merge"] = holders.size() > largest;
    answer["groups"].push_back(std::move(item));
  }
  return answer;
}

std::set<std::string> _duplicate_csv_files() {
  std::set<std::string> names;
  for (const DuplicateGroup& group : _duplicate_groups()) {
    for (const DuplicateEntry& entry : group) names.insert(entry.name);
  }
  return names;
}

Json resolve_duplicate_lists(const Json& request, const ListMap& map, const fs::path& export_folder,
                             TimePoint now) {
  // The whole request is checked before anything is read, written or deleted.
  const std::vector<std::string> to_delete =
      distinct_base_names(request_names(get_or_null(request, "delete"), "delete"));
  std::vector<std::vector<std::string>> groups;
  const Json& merge_groups = get_or_null(request, "merge_groups");
  if (!is_empty_value(merge_groups)) {
    if (!merge_groups.is_array()) throw std::runtime_error("merge_groups is not a list of groups");
    for (const Json& group : merge_groups) groups.push_back(request_names(group, "a merge group"));
  } else {
    std::vector<std::string> merge = request_names(get_or_null(request, "merge"), "merge");
    if (!merge.empty()) groups.push_back(std::move(merge));
  }

  std::unordered_map<std::string, fs::path> files;
  for (const auto& [name, file] : map) files.emplace(name, file);

  Json merged = Json::array();
  // Base name -> what was read of it, and whether every group that named it
  // was merged from a whole reading.
  std::unordered_map<std::string, ReadList> read_lists;
  std::unordered_map<std::string, bool> may_delete;

  // A group is the set of lists it names: named again in the same request,
  // in any order or spelling, it would only write the same merged list once
  // more.
  std::set<std::vector<std::string>> groups_done;
  for (const std::vector<std::string>& names : groups) {
    std::vector<std::string> members;
    for (std::string& name : distinct_base_names(names)) {
      if (files.count(name)) members.push_back(std::move(name));
    }
    std::vector<std::string> identity = members;
    std::sort(identity.begin(), identity.end());
    if (!groups_done.insert(std::move(identity)).second) continue;

    MergedRows out;
    std::unordered_set<std::string> taken;
    std::vector<std::string> group_lists;
    for (const std::string& name : members) {
      const auto file = files.find(name);
      group_lists.push_back(name);
      std::optional<std::string> bytes = read_file(file->second);
      if (!bytes) {
        // Passed over, and kept: nothing of it reached the merged list.
        read_lists[name] = ReadList{};
        continue;
      }
      const ReturnsListCsv list = parse_returns_list_csv(*bytes);
      read_lists[name] = ReadList{std::move(*bytes), list.whole};
      if (out.header.empty() && !list.header.empty()) out.header = list.header;

      // Every record of each purchase order this list is the first to hold.
      const std::optional<size_t> column = column_index(list.header, kOrderColumn);
      std::unordered_map<std::string, std::vector<size_t>> records_of;
      std::vector<std::string> new_orders;
      for (size_t i = 0; column && i < list.records.size(); ++i) {
        const CsvRecord& record = list.records[i];
        if (*column >= record.size()) continue;
        std::string order = trimmed(record[*column]);
        if (order.empty() || taken.count(order)) continue;
        auto [it, added] = records_of.try_emplace(order);
        if (added) new_orders.push_back(order);
        it->second.push_back(i);
      }
      // Each order of this list keeps its records together under a number
      // of its own: two orders that share a purchase order (one product to
      // RMA, another to stock) stay two orders, each with its destination.
      const std::optional<size_t> number_at = source_number_column(list.header);
      std::unordered_map<std::string, size_t> new_number;
      for (const std::string& order : new_orders) {
        taken.insert(order);
        for (size_t i : records_of[order]) {
          const CsvRecord& record = list.records[i];
          const std::string key = number_at ? source_order_key(record, *number_at) : "\x01" + order;
          const auto [it, added] = new_number.try_emplace(key, out.orders + 1);
          if (added) ++out.orders;
          CsvRecord row = place_under(out.header, list.header, record, name);
          for (size_t c : number_columns(out.header)) row[c] = std::to_string(it->second);
          out.rows.push_back(std::move(row));
        }
      }
    }

    bool written = false;
    if (out.orders > 0 && !out.header.empty()) {
      std::string bytes(kUtf8Bom);
      bytes += csv_record(out.header);
      for (const CsvRecord& row : out.rows) bytes += csv_record(row);
      const fs::path path = write_new_file(
          export_folder, "devoluciones-fusion-" + format_local(now, "%d-%m-%y-%H-%M") + ".csv", bytes);
      merged.push_back(path.filename().string());
      written = true;
    }
    for (const std::string& name : group_lists) {
      const bool ok = written && read_lists[name].whole;
      const auto [it, added] = may_delete.emplace(name, ok);
      if (!added) it->second = it->second && ok;
    }
  }

  Json deleted = Json::array();
  std::lock_guard<std::mutex> no_saves(list_save_lock());
  for (const std::string& name : to_delete) {
    const auto file = files.find(name);
    if (file == files.end()) continue;
    const auto merged_from = may_delete.find(name);
    if (merged_from != may_delete.end()) {
      // A list merged by this call goes only when its returns are safely in
      // the merged list: read whole, and not rewritten since.
      if (!merged_from->second) continue;
      const std::optional<std::string> now_bytes = read_file(file->second);
      if (!now_bytes || *now_bytes != read_lists[name].bytes) continue;
    }
    std::error_code ec;
    if (fs::remove(file->second, ec) && !ec) deleted.push_back(name);
  }

  Json answer = Json::object();
  answer["status"] = "ok";
  answer["merged"] = std::move(merged);
  answer["deleted"] = std::move(deleted);
  return answer;
}

}  // namespace kv
