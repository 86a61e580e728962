// The daily returns text: a greeting with the date, the day's totals and one
// block per order, headed on Fridays and Saturdays by the week's most
// returned products and in the last three days of a month by the month's,
// both counted afresh from the list files on disk.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/time.h"
#include "returns/list_file.h"

namespace kv {

// Product name -> units, in the order each name was first met.
using ProductCounts = std::vector<std::pair<std::string, long long>>;

// The quantity of a product or of a list record: absent, null, an empty
// text, 0 and false read as 1; anything else is read as a decimal number
// (a comma counts as the point) and cut toward zero; what is not a finite
// number reads as 1. There is no lower bound: the text "0" gives 0.
long long _qty(const Json& value);
long long _qty(const ListValue& value);

// The folders whose list files are counted, in scan order: the export folder
// and the network returns folder.
std::vector<std::filesystem::path> counted_folders();

// The most-returned counts of the files devoluciones-*.csv (letter case
// ignored) in `folders`, each file counted once however many folders reach
// it, skipping files last modified before `start`. Each record adds _qty of
// its "Cantidad" to its trimmed "Nombre Producto". A file-system failure ends
// the scan of that folder, keeping what was counted. Throws
// std::runtime_error when a counted file is not UTF-8.
ProductCounts product_counts_in(const std::vector<std::filesystem::path>& folders,
                                TimePoint start);

// product_counts_in(counted_folders(), start).
ProductCounts _product_counts_since(TimePoint start);

// Monday 00:00 of the week of `now`, and 00:00 of the first of its month
// (local time).
TimePoint week_start(TimePoint now);
TimePoint month_start(TimePoint now);

// The counts of the week of `now` (since week_start) and of its month (since
// month_start) over `folders`.
ProductCounts _weekly_product_counts(TimePoint now,
                                     const std::vector<std::filesystem::path>& folders);
ProductCounts _monthly_product_counts(TimePoint now,
                                      const std::vector<std::filesystem::path>& folders);

// The lines of a most-returned block: nothing for empty counts, else the
// title and at most three lines "- <name> - <count> Unidades", highest count
// first, ties in the order the names were first met.
std::vector<std::string> _top_products_lines(const std::string& title,
                                             const ProductCounts& counts);

// The whole daily text for `orders` (an array of ReturnOrder, checked by the
// caller; null or empty for none) at the local moment `now`, with the
// most-returned blocks counted in `folders`. Lines are joined by LF and the
// text carries no surrounding white space.
std::string daily_report_text(const Json& orders, TimePoint now,
                              const std::vector<std::filesystem::path>& folders);
std::string daily_report_text(const std::vector<ReturnOrder>& orders, TimePoint now,
                              const std::vector<std::filesystem::path>& folders);

}  // namespace kv
