#include "documents/numbers.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <map>
#include <system_error>

#include "common/files.h"
#include "common/text.h"
#include "config/config.h"
#include "documents/records.h"

namespace kv {

namespace fs = std::filesystem;

namespace {

// What this process knows of the numbers issued. Guarded by config_lock(),
// like the counter it stands beside.
// Export folder (real path) -> the highest number issued into it.
using IssuedNumbers = std::map<std::string, long long>;

IssuedNumbers& issued() {
  static IssuedNumbers numbers;
  return numbers;
}

// The highest number the documents of one export folder carry: one listing of
// the reports folder (names only) and one reading of each record. The pages
// and copies carry every number any version of the program issued, since
// each document writes its page first; the records keep a number whose page
// was taken away by hand.
long long highest_in_folder(const fs::path& export_folder) {
  long long highest = 0;
  for (const fs::path& path : list_files_inside(export_folder / "reportes")) {
    highest = std::max(highest, number_of_code(path.filename().string()));
  }
  for (const fs::path& path : list_files_inside(export_folder)) {
    const std::string name = path.filename().string();
    if (!glob_match("reporte_*.csv", name, /*ignore_case=*/false)) continue;
    Json row;
    try {
      row = read_record_row(path);
    } catch (const std::exception&) {
      continue;  // a record that cannot be read is left out, as the history does
    }
    for (const char* column : {"proforma", "archivo_html"}) {
      const Json& value = get_or_null(row, column);
      if (value.is_string()) highest = std::max(highest, number_of_code(value.get<std::string>()));
    }
  }
  return highest;
}

std::string folder_key(const fs::path& folder) {
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(folder, ec);
  return (ec ? folder : real).string();
}

}  // namespace

long long read_report_counter(const Json& value) {
  if (const auto n = counter_number(value)) return *n;
  Json cfg = Json::object();
  cfg["reporte_counter"] = value;
  throw NoDocumentNumber(counter_problem(cfg).value_or("reporte_counter no es un n\u00FAmero entero"));
}

namespace {

// The entry of the export folder that `cfg` names, read from its documents
// the first time it is met.
long long& highest_entry(const Json& cfg) {
  const fs::path folder = export_dir_of(cfg);
  auto [entry, fresh] = issued().try_emplace(folder_key(folder), 0);
  if (fresh) entry->second = highest_in_folder(folder);
  return entry->second;
}

}  // namespace

long long highest_issued_number() { return highest_entry(load_config()); }

long long _next_proforma() {
  std::lock_guard<std::recursive_mutex> guard(config_lock());
  Json cfg = load_config_for_change();
  const long long stored = read_report_counter(get_or_null(cfg, "reporte_counter"));
  long long& highest = highest_entry(cfg);
  const long long number = std::max(stored, highest + 1);
  if (number > kMaxReportCounter) {
    throw NoDocumentNumber("No quedan n\u00FAmeros de documento: ya se emiti\u00F3 el " +
                           _proforma_code(kMaxReportCounter) + ", el \u00FAltimo de ocho cifras.");
  }
  cfg["reporte_counter"] = number + 1;
  // Throws before the number counts as taken: nothing moved on disk.
  write_config_in_place(cfg);
  highest = std::max(highest, number);
  return number;
}

std::string _proforma_code(long long counter) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "RT-%08lld", counter);
  return buffer;
}

long long number_of_code(const std::string& name) {
  if (!starts_with(name, "RT-")) return 0;
  size_t end = 3;
  while (end < name.size() && end < 3 + 12 && name[end] >= '0' && name[end] <= '9') ++end;
  if (end == 3) return 0;
  if (end < name.size() && name[end] >= '0' && name[end] <= '9') return 0;  // too long to be ours
  const long long n = std::stoll(name.substr(3, end - 3));
  return n >= 1 && n <= kMaxReportCounter ? n : 0;
}

}  // namespace kv
