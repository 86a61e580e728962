#include "returns/history.h"

#include <algorithm>
#include <limits>
#include <regex>
#include <stdexcept>
#include <system_error>
#include <unordered_map>

#include "common/files.h"
#include "common/log.h"
#include "common/text.h"
#include "documents/records.h"
#include "config/config.h"
#include "lookup/customers.h"
#include "returns/duplicates.h"
#include "returns/list_file.h"
#include "returns/open_list.h"

namespace kv {

namespace fs = std::filesystem;

namespace {

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// `text` in upper case equals `target` (itself upper-case ASCII). ICU only
// when needed: a non-ASCII letter can upper-case into an ASCII one.
bool upper_equals(std::string_view text, std::string_view target) {
  if (is_ascii(text)) {
    return text.size() == target.size() &&
           std::equal(text.begin(), text.end(), target.begin(),
                      [](char a, char b) { return (a >= 'a' && a <= 'z' ? a - 32 : a) == b; });
  }
  return to_upper(text) == target;
}

// What same_customer compares, worked out once per order or hit.
struct CustomerKeys {
  std::string orden_compra;
  std::string user;
  std::string nombre;
};

CustomerKeys customer_keys(const Json& record) {
  return {trim(value_text(get_or_null(record, "orden_compra"))),
          normalize_field_name(value_text(get_or_null(record, "user"))),
          normalize_field_name(value_text(get_or_null(record, "nombre")))};
}

bool same_keys(const CustomerKeys& a, const CustomerKeys& b) {
  auto same = [](const std::string& x, const std::string& y) { return !x.empty() && x == y; };
  return same(a.orden_compra, b.orden_compra) || same(a.user, b.user) || same(a.nombre, b.nombre);
}

std::string text_of(const Json& record, const char* key) {
  return value_text(get_or_null(record, key));
}

// The lower case of `text` holds `needle` (itself lower case).
bool contains_query(std::string_view text, const std::string& needle) {
  return to_lower(text).find(needle) != std::string::npos;
}

// A list file may hold any quantity: totals stop at the ends of the range
// instead of overflowing.
void add_to(long long& total, long long amount) {
  if (__builtin_add_overflow(total, amount, &total)) {
    total = amount < 0 ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
  }
}

// What one item of the history costs as a JSON value and then as text.
constexpr size_t kHistoryItemBytes = 1024;

void ask(const MemoryAllowance& allowance, size_t bytes) {
  if (allowance) allowance(bytes);
}

}  // namespace

std::vector<fs::path> history_files_in(const fs::path& folder) {
  std::vector<std::pair<double, fs::path>> files;
  for (const fs::path& file : list_files_inside(folder)) {
    if (!glob_match("devoluciones-*.csv", file.filename().string(), /*ignore_case=*/true)) continue;
    // A list removed since the folder was listed is no longer history.
    const std::optional<double> modified = modification_time(file);
    if (modified) files.emplace_back(*modified, file);
  }
  std::stable_sort(files.begin(), files.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<fs::path> out;
  out.reserve(files.size());
  for (auto& entry : files) out.push_back(std::move(entry.second));
  return out;
}

std::vector<fs::path> history_files() { return history_files_in(export_dir()); }

std::string history_date(const std::string& filename) {
  static const std::regex form(
      "devoluciones-([0-9]{2})-([0-9]{2})-([0-9]{2})-([0-9]{2})-([0-9]{2})\\.csv");
  std::smatch m;
  if (!std::regex_match(filename, m, form)) return filename;
  return m.str(1) + "/" + m.str(2) + "/20" + m.str(3) + " " + m.str(4) + ":" + m.str(5);
}

Json list_totals(std::string_view bytes) {
  long long productos = 0, rma = 0, stock = 0, danados = 0;
  // Read record by record: building every order only to add up its
  // quantities cost most of a history call. An order's destination and
  // condition are those of the first record of its number, as the list
  // reader gives them.
  struct Counts {
    bool rma, stock, damaged;
  };
  std::unordered_map<long long, Counts> orders;
  try {
    for_each_list_record(bytes, [&](const ListRecord& record) {
      auto it = orders.find(record.number);
      if (it == orders.end()) {
        const std::string estado = to_lower(record.estado);
        const Counts counts{upper_equals(record.destino, "RMA"), upper_equals(record.destino, "STOCK"),
                            estado.find("da\u00F1ado") != std::string::npos ||
                                estado.find("danado") != std::string::npos};
        it = orders.emplace(record.number, counts).first;
      }
      const long long q = record.cantidad == 0 ? 1 : record.cantidad;
      add_to(productos, q);
      if (it->second.rma) add_to(rma, q);
      if (it->second.stock) add_to(stock, q);
      if (it->second.damaged) add_to(danados, q);
    });
  } catch (const std::exception&) {
    productos = rma = stock = danados = 0;
  }
  Json totals = Json::object();
  totals["productos"] = productos;
  totals["rma"] = rma;
  totals["stock"] = stock;
  totals["danados"] = danados;
  return totals;
}

std::vector<Json> history_items(const std::string& kind, const std::string& report_type,
                                const fs::path& lists_folder, const std::set<std::string>& duplicates,
                                const std::vector<Json>& report_items, const MemoryAllowance& allowance) {
  std::vector<Json> items;
  if (kind == "all" || kind == "devoluciones") {
    for (const fs::path& file : history_files_in(lists_folder)) {
      const std::string name = file.filename().string();
      // One list's bytes at a time, beside the items so far.
      std::error_code ec;
      const uintmax_t size = fs::file_size(file, ec);
      ask(allowance, (items.size() + 1) * kHistoryItemBytes + (ec ? 0 : static_cast<size_t>(size)));
      const std::optional<std::string> bytes = read_file(file);
      Json item = Json::object();
      item["filename"] = name;
      item["fecha"] = history_date(name);
      item["totals"] = list_totals(bytes ? *bytes : std::string());
      item["kind"] = "devolucion";
      item["duplicate"] = duplicates.count(name) > 0;
      items.push_back(std::move(item));
    }
  }
  if (kind == "all" || kind == "reportes") {
    ask(allowance, (items.size() + report_items.size()) * kHistoryItemBytes);
    for (const Json& item : report_items) {
      if (report_type != "all" && get_or_null(item, "tipo_reporte") != Json(report_type)) continue;
      items.push_back(item);
    }
  }
  return items;
}

void mark_open_list(std::vector<Json>& items, const Json& open_state) {
  const bool open = get_or_null(open_state, "status") == Json("abierto");
  const Json& open_name = get_or_null(open_state, "filename");
  for (Json& item : items) {
    const bool is_open = open && get_or_null(item, "filename") == open_name;
    item["estado_informe"] = is_open ? "Abierto" : "Cerrado";
  }
}

bool same_customer(const Json& order, const Json& hit) {
  return same_keys(customer_keys(order), customer_keys(hit));
}

Json search_history(const std::string& query, const fs::path& lists_folder,
                    const CustomerSearch& search, const MemoryAllowance& allowance) {
  const std::string q = trim(query);
  Json answer = Json::object();
  answer["items"] = Json::array();
  if (q.empty()) return answer;

  // The list half: every order whose name, user or purchase order holds the
  // query, case ignored.
  const std::string needle = to_lower(q);
  struct Taken {
    Json order;
    std::string filename;
  };
  std::vector<Taken> taken;
  // What the orders kept so far hold: their share of their lists' cost.
  size_t kept = 0;
  for (const fs::path& file : history_files_in(lists_folder)) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(file, ec);
    ask(allowance, kept + (ec ? 0 : static_cast<size_t>(size)));
    const std::optional<std::string> bytes = read_file(file);
    if (!bytes) continue;
    // Most lists hold no order of the customer: their records are only
    // looked at, and the orders are built for the few that do.
    bool holds_query = false;
    try {
      for_each_list_record(*bytes, [&](const ListRecord& record) {
        holds_query = holds_query || contains_query(record.nombre, needle) ||
                      contains_query(record.user, needle) || contains_query(record.orden_compra, needle);
      });
    } catch (const std::exception&) {
      continue;
    }
    if (!holds_query) continue;
    // Outside the reader's failures: a refusal ends the search.
    ask(allowance, kept + bytes->size() * (1 + kOrdersPerFileByte));
    Json orders = parse_orders_csv(*bytes);
    const size_t before = taken.size();
    for (Json& order : orders) {
      const bool hit = to_lower(text_of(order, "nombre")).find(needle) != std::string::npos ||
                       to_lower(text_of(order, "user")).find(needle) != std::string::npos ||
                       to_lower(text_of(order, "orden_compra")).find(needle) != std::string::npos;
      if (hit) taken.push_back({std::move(order), file.filename().string()});
    }
    if (!orders.empty()) {
      kept += bytes->size() * kOrdersPerFileByte * (taken.size() - before) / orders.size() +
              (taken.size() - before) * kHistoryItemBytes;
    }
  }

  // The sales-table half.
  std::vector<Json> hits;
  std::string sql_error;
  try {
    hits = search(q);
  } catch (const std::exception& e) {
    log::warning("No se pudo buscar cliente en tb_ventas: {}", e.what());
    hits.clear();
    sql_error = "No se pudo consultar SQL.";
  }
  std::vector<CustomerKeys> hit_keys;
  hit_keys.reserve(hits.size());
  for (const Json& hit : hits) hit_keys.push_back(customer_keys(hit));

  // The answer's items copy the orders kept, beside the hits.
  ask(allowance, 2 * kept + hits.size() * kHistoryItemBytes);
  std::vector<bool> hit_used(hits.size(), false);
  for (const Taken& t : taken) {
    const CustomerKeys keys = customer_keys(t.order);
    bool matched = false;
    for (size_t h = 0; h < hits.size() && !matched; ++h) {
      if (same_keys(keys, hit_keys[h])) {
        matched = true;
        hit_used[h] = true;
      }
    }
    Json item = Json::object();
    item["fecha"] = history_date(t.filename);
    item["nombre"] = text_of(t.order, "nombre");
    item["user"] = text_of(t.order, "user");
    item["orden_compra"] = text_of(t.order, "orden_compra");
    item["destino"] = get_or_null(t.order, "destino");
    item["estado"] = get_or_null(t.order, "estado");
    item["productos"] = get_or_null(t.order, "productos");
    item["filename"] = t.filename;
    item["en_csv"] = true;
    item["en_sql"] = matched;
    item["revision"] = matched ? "revisada" : "no_encontrado_sql";
    answer["items"].push_back(std::move(item));
  }
  for (size_t h = 0; h < hits.size(); ++h) {
    if (hit_used[h]) continue;
    Json item = Json::object();
    item["fecha"] = "";
    item["nombre"] = get_or_null(hits[h], "nombre");
    item["user"] = get_or_null(hits[h], "user");
    item["orden_compra"] = get_or_null(hits[h], "orden_compra");
    item["destino"] = "";
    item["estado"] = "";
    item["productos"] = Json::array();
    item["filename"] = "";
    item["en_csv"] = false;
    item["en_sql"] = true;
    item["revision"] = "no_revisada";
    answer["items"].push_back(std::move(item));
  }
  answer["csv_count"] = taken.size();
  answer["sql_count"] = hits.size();
  answer["sql_error"] = sql_error;
  return answer;
}

std::vector<Json> history(const std::string& kind, const std::string& report_type,
                          const MemoryAllowance& allowance) {
  const bool lists = kind == "all" || kind == "devoluciones";
  const bool reports = kind == "all" || kind == "reportes";
  const fs::path folder = export_dir();
  const std::set<std::string> duplicates = lists ? _duplicate_csv_files() : std::set<std::string>();
  const std::vector<Json> report_items = reports ? _report_items() : std::vector<Json>();
  std::vector<Json> items = history_items(kind, report_type, folder, duplicates, report_items, allowance);
  // The state is read once the items are gathered, so a save meanwhile
  // shows its list as open.
  mark_open_list(items, _open_state());
  return items;
}

std::optional<StoredList> stored_list(const std::string& given, const std::function<void(size_t)>& before_read) {
  const std::string name = base_name(given);
  if (name.empty()) return std::nullopt;
  const fs::path folder = export_dir();
  const std::optional<fs::path> file = file_inside_folder(folder, name);
  if (!file) {
    std::error_code ec;
    // A folder of that name is no list: the caller's 500, as for a file that
    // cannot be read. A link that leads out of the folder is simply absent.
    if (fs::is_directory(fs::symlink_status(folder / name, ec))) {
      throw std::runtime_error("not a list file: " + (folder / name).string());
    }
    return std::nullopt;
  }
  if (before_read) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(*file, ec);
    if (!ec) before_read(static_cast<size_t>(size));
  }
  // The orders and the version come from one read of the file, so a save
  // based on them replaces exactly what the page was shown.
  std::optional<ListSnapshot> snapshot = list_snapshot(*file);
  if (!snapshot) return std::nullopt;
  return StoredList{name, std::move(snapshot->bytes), std::move(snapshot->version)};
}

}  // namespace kv
