// Returns lists that share purchase orders: the lists of the export folder
// and of the network returns folder, grouped when they are connected through
// shared purchase orders (directly or through other lists), and the merge of
// a group into one new list, with the deletion of lists on request.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/csv.h"
#include "common/json.h"
#include "common/time.h"

namespace kv {

// File name -> file of every returns list, in map order.
using ListMap = std::vector<std::pair<std::string, std::filesystem::path>>;

// The list map of `folders`, scanned in the order given: every regular file
// named devoluciones-*.csv (letter case ignored), in folder-listing order,
// but links whose real path leaves their folder. A
// name met again in a later folder maps to that later folder's file but keeps
// the place where it was first met. A folder that cannot be listed adds
// nothing.
ListMap list_map_of(const std::vector<std::filesystem::path>& folders);

// The list map of the export folder and then the network returns folder,
// built afresh at every call (so the network copy of a shared name wins).
ListMap _devolucion_csv_paths();

// A returns list as the duplicate finder reads it: the first record is the
// header, which names the columns of every further record.
struct ReturnsListCsv {
  CsvRecord header;
  std::vector<CsvRecord> records;  // the records after the header; blank lines left out
  // False when the bytes stop being UTF-8 part-way: `records` then holds only
  // the complete records before the fault.
  bool whole = true;
};

// The list held by the bytes of a list file (a leading byte-order mark
// skipped).
ReturnsListCsv parse_returns_list_csv(std::string_view bytes);

// Reads a list file. Nothing when the file cannot be opened or read.
std::optional<ReturnsListCsv> read_returns_list_csv(const std::filesystem::path& file);

// One purchase order of a list: the trimmed value of the record's column
// "Orden de Compra" and the index (in ReturnsListCsv::records) of the first
// record that holds it.
struct CsvOrder {
  std::string orden_compra;
  size_t first_record = 0;
};

// The distinct purchase orders of a list in order of first appearance,
// compared as exact text after trimming. Records without one (empty cell,
// missing cell, no such column) are passed over.
std::vector<CsvOrder> list_orders(const ReturnsListCsv& list);

// The orders of the list file `file`; none when it cannot be opened or is not
// UTF-8 throughout, so such a list takes no part in grouping.
std::vector<CsvOrder> _csv_orders(const std::filesystem::path& file);

// A list taking part in grouping.
struct DuplicateEntry {
  std::string name;
  std::filesystem::path file;
  std::vector<std::string> orders;  // distinct purchase orders, first appearance first
};
using DuplicateGroup = std::vector<DuplicateEntry>;

// The groups of two or more entries connected through shared purchase orders.
// `entries` are in map order; those without orders take no part. Groups come
// in the map order of their first member; within a group the first member
// comes first, then the entries sharing an order with it, then those sharing
// an order with one of those, and so on, each step in map order. Runs in time
// linear in the number of entries and orders (plus sorting within steps).
std::vector<DuplicateGroup> group_duplicate_entries(std::vector<DuplicateEntry> entries);

// The groups of the lists of `map`, each list read afresh.
std::vector<DuplicateGroup> duplicate_groups_of(const ListMap& map);

// duplicate_groups_of(_devolucion_csv_paths()).
std::vector<DuplicateGroup> _duplicate_groups();

// The answer of the duplicates view: {"groups": [...]}, each group with `id`
// (from 1), `files` ({filename, orders, unique_orders}), `shared_orders`,
// `merged_orders` and `can_merge`; order lists sorted by character code.
Json duplicate_groups_json(const std::vector<DuplicateGroup>& groups);

// The base names of every list that belongs to a group right now.
std::set<std::string> _duplicate_csv_files();

// Carries out a merge request ({"merge_groups", "merge", "delete"}, every key
// optional) over the lists of `map`, writing merged lists into
// `export_folder` named after `now`. Each group is read in the order of its
// names (each distinct base name once, names absent from the map passed
// over); each purchase order comes with every one of its records from the
// first list read that holds it; orders are numbered anew from 1 in the order
// taken. A list named in `delete` that belongs to a group of the request is
// deleted only when that group's merged list was written, the list was read
// whole and it has not changed since. Returns {"status": "ok", "merged",
// "deleted"}. Throws std::runtime_error when a name or a list of names is not
// of the right type, and when a carried record has a column outside the
// merged header (no file is then written for that group, and nothing is
// deleted).
Json resolve_duplicate_lists(const Json& request, const ListMap& map,
                             const std::filesystem::path& export_folder, TimePoint now);

}  // namespace kv
