// The history: the returns lists of the export folder with their totals and
// the records of issued documents, one stored list's orders, and the search
// of a customer across the stored lists and the sales table at once.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace kv {

// What a reader of lists may hold of the memory budget: told, before it
// builds more, the bytes it holds in all; it may throw to stop there (the
// frame's 503). Empty: nothing is asked.
using MemoryAllowance = std::function<void(size_t)>;

// The returns lists (regular files named devoluciones-*.csv, letter case
// ignored) directly in `folder`, newest modification time first; equal times
// keep the folder-listing order.
std::vector<std::filesystem::path> history_files_in(const std::filesystem::path& folder);

// history_files_in(export folder).
std::vector<std::filesystem::path> history_files();

// The date shown for a list: "DD/MM/20YY HH:MM" for a name of exactly the
// form devoluciones-DD-MM-YY-HH-MM.csv (two ASCII digits in each place);
// any other name unchanged.
std::string history_date(const std::string& filename);

// The totals of one list's bytes: {"productos", "rma", "stock", "danados"}.
// Each product adds its quantity (0 counting as 1); `rma` and `stock` count
// orders whose `destino` in upper case is exactly "RMA" or "STOCK",
// `danados` those whose `estado` in lower case contains "dañado" or
// "danado"; sums stop at the ends of the range. Bytes that are not a
// readable list give all four 0.
Json list_totals(std::string_view bytes);

// The items of the history: with `kind` "all" or "devoluciones", one item per
// list of `lists_folder` ({filename, fecha, totals, kind "devolucion",
// duplicate}, marked duplicate when its name is in `duplicates`); with "all"
// or "reportes", then `report_items` whose `tipo_reporte` equals
// `report_type` (every one for "all"); any other kind gives none.
// Before each list is read, `allowance` is told the items so far and that
// list's bytes.
std::vector<Json> history_items(const std::string& kind, const std::string& report_type,
                                const std::filesystem::path& lists_folder,
                                const std::set<std::string>& duplicates,
                                const std::vector<Json>& report_items,
                                const MemoryAllowance& allowance = {});

// Gives every item `estado_informe`: "Abierto" for the one whose `filename`
// the open-list state names while its status is "abierto", else "Cerrado".
void mark_open_list(std::vector<Json>& items, const Json& open_state);

// The match test of the history search: the trimmed purchase orders, or the
// users, or the names (both normalised by normalize_field_name), are
// non-empty and equal; tested in that order.
bool same_customer(const Json& order, const Json& hit);

// The sales-table half of the search: the hits for a query (CustomerRef
// {orden_compra, nombre, user}); throws on any failure.
using CustomerSearch = std::function<std::vector<Json>(std::string_view)>;

// The answer of the history search for `query`: {"items": []} when the
// trimmed query is empty (the sales table untouched); else the orders of the
// lists of `lists_folder` whose name, user or purchase order holds the query
// (lower case), each matched to the first hit of `search` that is the same
// customer, followed by the hits no order matched, with `csv_count`,
// `sql_count` and `sql_error`. A failing search is logged and answered as no
// hits with `sql_error` "No se pudo consultar SQL.". Before the orders of a
// list are built, and before the answer is, `allowance` is told what the
// search then holds.
Json search_history(const std::string& query, const std::filesystem::path& lists_folder,
                    const CustomerSearch& search, const MemoryAllowance& allowance = {});

// The items of GET /api/history: history_items of the export folder, with
// the duplicate set and the report items read afresh (each only when `kind`
// asks for them), marked by mark_open_list with the open-list state read
// after the items were gathered.
std::vector<Json> history(const std::string& kind, const std::string& report_type,
                          const MemoryAllowance& allowance = {});

// One stored list of the export folder, as one read of its file.
struct StoredList {
  std::string filename;
  std::string bytes;    // the file's bytes; parse_orders_csv reads its orders
  std::string version;  // of the same read (see list_snapshot)
};

// The list of the export folder named by the last component of `name`, or
// nothing when there is no such file (a link whose real path leaves the
// folder counts as absent). Throws when the name is a folder or the file
// cannot be read. `before_read`, when given, is told the file's size before
// it is read, and may throw to stop there.
std::optional<StoredList> stored_list(const std::string& name,
                                      const std::function<void(size_t)>& before_read = {});

}  // namespace kv
