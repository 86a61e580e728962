/*
 * Builds the daily returns message and the most-returned product tallies shown above it.
 * product_counts_in picks list files in the given folders by name pattern and modification time.
 * count_file adds each file's quantities per product name into a vector, with an index map keeping
 * first-met order. daily_report_text totals the orders with clamped additions and formats one
 * block per order. It then puts the optional weekly and monthly top-three blocks first, followed
 * by the greeting and the totals.
 */
#include "returns/daily_text.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "common/csv.h"
#include "common/files.h"
#include "common/text.h"
#include "config/config.h"
#include "lookup/product_tag.h"
#include "platform/platform.h"

namespace kv {

namespace {

namespace fs = std::filesystem;

constexpr long long kMaxWhole = std::numeric_limits<long long>::max();

// Totals and counts stop at the top of the range instead of wrapping round.
void add_to(long long& total, long long amount) {
  // On overflow the builtin leaves a wrapped value, which is replaced by the bound it passed.
  // Example: max - 1 plus 5 gives max.
  if (__builtin_add_overflow(total, amount, &total)) {
    total = amount < 0 ? std::numeric_limits<long long>::min() : kMaxWhole;
  }
}

// Examples: "2,5" reads as 2.5 and gives 2; "-3,9" gives -3; "abc" and "" give 1; "1e30" is
// clamped.
long long qty_of_text(std::string text) {
  if (text.empty()) return 1;
  std::replace(text.begin(), text.end(), ',', '.');
  const std::optional<double> number = parse_double(text);
  if (!number || !std::isfinite(*number)) return 1;
  const double cut = std::trunc(*number);
  // 9.2e18 lies just under the long long limit, so the cast stays in range.
  if (cut >= 9.2e18) return static_cast<long long>(9.2e18);
  if (cut <= -9.2e18) return -static_cast<long long>(9.2e18);
  return static_cast<long long>(cut);
}

// `text` without white space at its end (the line's indent stays).
std::string trim_end(const std::string& text) {
  const std::string inner = trim(text);
  if (inner.empty()) return {};
  // Example: "   3 Silla SKU " gives "   3 Silla SKU".
  return text.substr(0, text.find(inner) + inner.size());
}

// No newline is added after the last line.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string text_or_empty(const ListValue& value) {
  return value.empty ? std::string() : value_text(value);
}

// The appliance tag of the order look-up, read from a product of a list.
bool is_appliance(const ListProduct& product) {
  // Any present electro_mueble value marks the product, whatever it holds. Only when it is absent
  // do the name and category decide.
  return !product.electro_mueble.empty ||
         _is_electro_mueble(text_or_empty(product.nombre), text_or_empty(product.rubro));
}

// The column of `name` in a header; the last one when it repeats, as a
// record read by column name ends up with.
std::optional<size_t> column_of(const std::vector<std::string_view>& header, std::string_view name) {
  std::optional<size_t> found;
  for (size_t i = 0; i < header.size(); ++i) {
    if (header[i] == name) found = i;
  }
  return found;
}

// The first record is the header. A file without a "Nombre Producto" column adds nothing, and one
// without "Cantidad" counts each row as 1. Example: rows (Silla,2), (Mesa,), (Silla,3) give
// [(Silla,5), (Mesa,1)].
void count_file(const std::string& text, ProductCounts& counts,
                std::unordered_map<std::string, size_t>& index) {
  CsvReader reader(strip_bom(text));
  std::vector<std::string_view> record;
  if (!reader.next(record)) return;
  const std::optional<size_t> name_at = column_of(record, "Nombre Producto");
  const std::optional<size_t> qty_at = column_of(record, "Cantidad");
  if (!name_at) return;
  while (reader.next(record)) {
    if (*name_at >= record.size()) continue;
    const std::string name = trim(record[*name_at]);
    if (name.empty()) continue;
    const long long quantity =
        (qty_at && *qty_at < record.size()) ? qty_of_text(std::string(record[*qty_at])) : 1;
    // The index maps each name to its slot in `counts`, so a new name is appended and a known one
    // is added in place.
    auto [it, is_new] = index.try_emplace(name, counts.size());
    if (is_new) counts.emplace_back(name, 0);
    add_to(counts[it->second].second, quantity);
  }
}

// A file that vanished or could not be read between listing and reading:
// ends the scan of its folder like any other file-system failure.
struct FolderScanEnded {};

}  // namespace

long long _qty(const Json& value) {
  if (is_empty_value(value)) return 1;
  return qty_of_text(value_text(value));
}

long long _qty(const ListValue& value) {
  if (value.empty) return 1;
  return qty_of_text(value_text(value));
}

std::vector<fs::path> counted_folders() {
  return {export_dir(), platform::network_returns_dir()};
}

// The set of canonical paths stops a file from being counted twice when two folders, or a link,
// reach it. Only the two caught exception types end a folder's scan; later folders are still
// scanned.
ProductCounts product_counts_in(const std::vector<fs::path>& folders, TimePoint start) {
  const double start_seconds = to_epoch_seconds(start);
  ProductCounts counts;
  std::unordered_map<std::string, size_t> index;
  std::set<fs::path> seen;
  for (const fs::path& folder : folders) {
    try {
      for (const fs::path& path : list_files_inside(folder)) {
        if (!glob_match("devoluciones-*.csv", path.filename().string(), true)) continue;
        // canonical throws filesystem_error for a file that vanished, and that also ends this
        // folder's scan.
        if (!seen.insert(fs::canonical(path)).second) continue;
        const std::optional<double> modified = modification_time(path);
        if (!modified) throw FolderScanEnded{};
        // A file modified exactly at `start` is still counted.
        if (*modified < start_seconds) continue;
        const std::optional<std::string> text = read_file(path);
        if (!text) throw FolderScanEnded{};
        if (!is_valid_utf8(*text)) {
          // This error is not caught in the loop. It aborts the whole count and reaches the
          // caller.
          throw std::runtime_error("list file is not UTF-8: " + path.string());
        }
        count_file(*text, counts, index);
      }
    } catch (const FolderScanEnded&) {
    } catch (const fs::filesystem_error&) {
    }
  }
  return counts;
}

ProductCounts _product_counts_since(TimePoint start) {
  return product_counts_in(counted_folders(), start);
}

TimePoint week_start(TimePoint now) {
  using namespace std::chrono;
  const LocalTime local = to_local(now);
  // Subtracting the weekday makes Monday 0. sys_days arithmetic crosses month and year boundaries,
  // so a Wednesday on day 2 yields a Monday in the previous month.
  const year_month_day monday{sys_days{year{local.year} / local.month / local.day} -
                              days{local.weekday}};
  return from_local(static_cast<int>(monday.year()), static_cast<unsigned>(monday.month()),
                    static_cast<unsigned>(monday.day()));
}

TimePoint month_start(TimePoint now) {
  const LocalTime local = to_local(now);
  return from_local(local.year, local.month, 1);
}

ProductCounts _weekly_product_counts(TimePoint now, const std::vector<fs::path>& folders) {
  return product_counts_in(folders, week_start(now));
}

ProductCounts _monthly_product_counts(TimePoint now, const std::vector<fs::path>& folders) {
  return product_counts_in(folders, month_start(now));
}

std::vector<std::string> _top_products_lines(const std::string& title,
                                             const ProductCounts& counts) {
  if (counts.empty()) return {};
  ProductCounts ranked = counts;
  // The stable sort keeps first-met order among ties. Example: [(A,2),(B,5),(C,2),(D,1)] lists B
  // 5, A 2, C 2.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> lines{title};
  for (size_t i = 0; i < ranked.size() && i < 3; ++i) {
    lines.push_back("- " + ranked[i].first + " - " + std::to_string(ranked[i].second) +
                    " Unidades");
  }
  return lines;
}

std::string daily_report_text(const Json& orders, TimePoint now,
                              const std::vector<fs::path>& folders) {
  // A non-array value such as null or an object gives no orders. The text still carries the
  // greeting and zero totals.
  return daily_report_text(orders.is_array() ? orders_from_json(orders) : std::vector<ReturnOrder>(),
                           now, folders);
}

std::string daily_report_text(const std::vector<ReturnOrder>& orders, TimePoint now,
                              const std::vector<fs::path>& folders) {
  long long returned = 0, to_rma = 0, to_stock = 0, damaged = 0;
  bool any_appliance = false;
  std::vector<std::string> blocks;

  long long position = 0;
  for (const ReturnOrder& order : orders) {
    ++position;
    const std::string destino = to_upper(value_text(order.destino));
    const std::string estado = value_text(order.estado);

    // Example: products "2" and "0" give 2; no products, or only zeros, give 1. A negative
    // quantity can lower the sum.
    long long quantity = 0;
    for (const ListProduct& product : order.productos) add_to(quantity, _qty(product.cantidad));
    if (quantity == 0) quantity = 1;

    add_to(returned, quantity);
    // The destination is upper-cased before comparing, so "rma" counts. Other destinations only
    // add to the returned total.
    if (destino == "RMA") {
      add_to(to_rma, quantity);
    } else if (destino == "STOCK") {
      add_to(to_stock, quantity);
    }
    // The state is compared lower-cased. An empty state also counts as damaged, and an order can
    // count both to RMA or stock and as damaged.
    if (destino == "NO APLICA" || to_lower(estado) != "recibido bien") add_to(damaged, quantity);

    // Orders are numbered from 1 in input order, and an empty destination shows as "-".
    blocks.push_back(std::to_string(position) + "- " + value_text(order.nombre) + " (" +
                     value_text(order.user) + ") - " + (destino.empty() ? std::string("-") : destino));
    if (!order.orden_compra.empty) {
      blocks.push_back("   Orden de compra: " + value_text(order.orden_compra));
    }
    for (const ListProduct& product : order.productos) {
      const std::string code = !product.codigo.empty ? value_text(product.codigo)
                               : !product.sku.empty  ? value_text(product.sku)
                                                     : std::string();
      // The shown quantity is this product's own _qty, so it can be 0 while the totals counted the
      // order as 1.
      std::string line = "   " + std::to_string(_qty(product.cantidad)) + " " +
                         value_text(product.nombre) + " SKU " + code;
      if (is_appliance(product)) {
        line += "  electrodomestico / mueble";
        any_appliance = true;
      }
      // trim_end removes the trailing space that "SKU " leaves when there is no code.
      blocks.push_back(trim_end(line));
    }
    if (!estado.empty()) blocks.push_back("   " + estado);
    if (!order.obs.empty) blocks.push_back("   Obs: " + value_text(order.obs));
    blocks.push_back("");
  }

  std::vector<std::string> lines;
  const LocalTime local = to_local(now);
  // With Monday as 0, weekdays 4 and 5 are Friday and Saturday.
  if (local.weekday == 4 || local.weekday == 5) {
    const auto block = _top_products_lines("Productos mas devueltos esta semana:",
                                           _weekly_product_counts(now, folders));
    if (!block.empty()) {
      lines.insert(lines.end(), block.begin(), block.end());
      lines.push_back("");
    }
  }
  // Example: in a 30-day month, day 28 passes (31 > 30) but day 27 does not (30).
  if (local.day + 3 > days_in_month(local.year, local.month)) {
    const auto block = _top_products_lines("Productos mas devueltos del mes:",
                                           _monthly_product_counts(now, folders));
    if (!block.empty()) {
      lines.insert(lines.end(), block.begin(), block.end());
      lines.push_back("");
    }
  }
  lines.push_back("Buenas, te dejo las devoluciones de hoy " + format_local(now, "%d/%m/%Y"));
  lines.push_back("Cantidad total de productos devueltos: " + std::to_string(returned));
  lines.push_back("Cantidad enviados a RMA: " + std::to_string(to_rma));
  lines.push_back("Cantidad enviados a STOCK: " + std::to_string(to_stock));
  lines.push_back("Cantidad de dañados/no vinieron: " + std::to_string(damaged));
  lines.push_back("");
  if (any_appliance) {
    lines.push_back("con electrodomestico/mueble");
    lines.push_back("");
  }
  lines.insert(lines.end(), blocks.begin(), blocks.end());
  // The final trim drops the blank line that follows the last order block.
  return trim(join_lines(lines));
}

}  // namespace kv
