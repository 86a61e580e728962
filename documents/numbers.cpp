#include "documents/numbers.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <map>
#include <system_error>

#include "common/files.h"
#include "common/text.h"
#include "config/config.h"
#include "config/settings.h"
#include "documents/records.h"

namespace kv {

namespace fs = std::filesystem;

namespace {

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

std::string real_path_text(const fs::path& path) {
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(path, ec);
  return (ec ? path : real).string();
}

// What this process has seen, guarded by config_lock() like the counter it
// stands beside. Export folder (real path) -> the highest number its
// documents carried when the folder was first met: each folder is listed
// once per process, so the cost of a document does not grow with the
// records; what is issued afterwards goes to the issued-numbers file.
std::map<std::string, long long>& folders_read() {
  static std::map<std::string, long long> folders;
  return folders;
}

// Issued-numbers file (real path) -> the highest number this process wrote
// there: the file removed by hand while the server runs takes nothing back.
std::map<std::string, long long>& taken_here() {
  static std::map<std::string, long long> taken;
  return taken;
}

long long highest_in_folder_once(const fs::path& export_folder) {
  auto [entry, fresh] = folders_read().try_emplace(real_path_text(export_folder), 0);
  if (fresh) entry->second = highest_in_folder(export_folder);
  return entry->second;
}

constexpr const char* kIssuedKey = "ultimo_numero_emitido";

std::string unreadable_issued_file(const fs::path& path, const std::string& problem) {
  return "No se puede leer " + path.string() + ", donde se guarda el \u00FAltimo n\u00FAmero de documento emitido: " +
         problem + ". Hasta que se corrija no se numeran comprobantes ni reportes t\u00E9cnicos: tiene que decir {\"" +
         kIssuedKey + "\": <el n\u00FAmero m\u00E1s alto emitido>}.";
}

// The number the issued-numbers file holds, 0 when there is no file (a desk
// that has issued nothing since it keeps one). Throws NoDocumentNumber when
// the file is there and cannot be read: guessing low could hand out a
// number again.
long long number_in_issued_file(const fs::path& path) {
  std::error_code ec;
  if (fs::status(path, ec).type() == fs::file_type::not_found) return 0;
  const auto bytes = ec ? std::nullopt : read_file(path);
  if (!bytes) throw NoDocumentNumber(unreadable_issued_file(path, "no se pudo abrir"));
  Json file;
  if (!parse_json_linear(*bytes, file) || !file.is_object()) {
    throw NoDocumentNumber(unreadable_issued_file(path, "no es un objeto JSON"));
  }
  const Json& value = get_or_null(file, kIssuedKey);
  if (!value.is_number_integer() || !counter_number(value)) {
    throw NoDocumentNumber(unreadable_issued_file(
        path, std::string("falta \"") + kIssuedKey + "\" o no es un n\u00FAmero entero de 1 a 99.999.999"));
  }
  return value.get<long long>();
}

// The highest number issued, as `cfg` (a config.json record) places the
// export folder.
long long highest_issued(const Json& cfg) {
  const fs::path file = issued_numbers_path();
  long long highest = number_in_issued_file(file);
  if (const auto here = taken_here().find(real_path_text(file)); here != taken_here().end()) {
    highest = std::max(highest, here->second);
  }
  return std::max(highest, highest_in_folder_once(export_dir_of(cfg)));
}

// Records `number` as issued, durably, before any document carries it.
void remember_issued(long long number) {
  const fs::path file = issued_numbers_path();
  Json record = Json::object();
  record[kIssuedKey] = number;
  fs::create_directories(file.parent_path());
  write_file_atomic(file, record.dump(2));
  long long& here = taken_here()[real_path_text(file)];
  here = std::max(here, number);
}

}  // namespace

fs::path issued_numbers_path() { return app_paths().data_dir / "ultimo_numero_emitido.json"; }

long long read_report_counter(const Json& value) {
  if (const auto n = stored_counter_number(value)) return *n;
  Json cfg = Json::object();
  cfg["reporte_counter"] = value;
  throw NoDocumentNumber(counter_problem(cfg).value_or("reporte_counter no es un n\u00FAmero entero"));
}

std::string no_numbers_left() {
  return "No quedan n\u00FAmeros de documento: ya se emiti\u00F3 el " + _proforma_code(kMaxReportCounter) +
         ", el \u00FAltimo de ocho cifras.";
}

long long highest_issued_number() {
  std::lock_guard<std::recursive_mutex> guard(config_lock());
  return highest_issued(load_config());
}

long long _next_proforma() {
  std::lock_guard<std::recursive_mutex> guard(config_lock());
  Json cfg = load_config_for_change();
  const long long stored = read_report_counter(get_or_null(cfg, "reporte_counter"));
  const long long number = std::max(stored, highest_issued(cfg) + 1);
  if (number > kMaxReportCounter) throw NoDocumentNumber(no_numbers_left());
  // After the last number the counter stores kSpentReportCounter, which
  // reads as a spent range. A failure here has moved nothing on disk.
  cfg["reporte_counter"] = number + 1;
  write_config_in_place(cfg);
  // Recorded before any file of the document exists: a crash between the
  // two writes leaves a number that no document carries, and the counter
  // already past it.
  remember_issued(number);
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
