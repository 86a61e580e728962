/*
 * Writes, reads and lists one-row CSV records of generated reports in the export folder.
 * _save_report_csv names a record from the report type, the local time and a cleaned order
 * identifier, then writes a BOM, the fixed header and one row. read_record_row turns such a file
 * back into a JSON object keyed by the header, and _report_items uses it over every matching file
 * to build listing items. For technical records that lack a page name, _technical_html_for_csv
 * picks the RT-*.html page closest in modification time.
 */
#include "documents/records.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <system_error>

#include "common/csv.h"
#include "common/files.h"
#include "common/json.h"
#include "common/text.h"
#include "documents/request_values.h"
#include "config/config.h"

namespace kv {

namespace fs = std::filesystem;

namespace {

// Any other byte, including each byte of a multi-byte UTF-8 character, counts as a separator.
bool is_name_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '-';
}

// Non-string values, such as a missing key, never match.
bool text_is(const Json& value, const char* wanted) {
  return value.is_string() && value.get_ref<const std::string&>() == wanted;
}

}  // namespace

// The row in _save_report_csv is written by position, so these 26 names must keep the same order
// as its 26 fields.
const std::vector<std::string>& report_record_columns() {
  static const std::vector<std::string> columns = {
      "fecha_generado",     "tipo_historial",    "tipo_reporte",      "proforma",
      "archivo_html",       "archivo_pdf",       "nombre",            "dni",
      "usuario_ml",         "nro_pedido",        "sucursal",          "producto_comprado",
      "codigo_comprado",    "cantidad_comprada", "precio_comprado",   "producto_a_recibir",
      "codigo_a_recibir",   "cantidad_a_recibir", "precio_a_recibir", "diferencia",
      "estado_pago",        "observaciones",     "diagnostico",       "diagnostico_titulo",
      "firma",              "condicion"};
  return columns;
}

// "devolucion" splits by origen into pagina, ml or plain; "cambio" is cambio_pagina only for
// origen "pagina" and cambio_ml otherwise, even with no origen; any other tipo is a technical
// report.
std::string _report_type(const Json& data) {
  const Json& tipo = get_or_null(data, "tipo");
  const Json& origen = get_or_null(data, "origen");
  if (text_is(tipo, "devolucion")) {
    if (text_is(origen, "pagina")) return "devolucion_pagina";
    if (text_is(origen, "ml")) return "devolucion_ml";
    return "devolucion";
  }
  if (text_is(tipo, "cambio")) return text_is(origen, "pagina") ? "cambio_pagina" : "cambio_ml";
  return "reporte_tecnico";
}

// Each run of separators becomes one underscore, then underscores at both ends are dropped: "  #12
// 34/ab" becomes "_12_34_ab" and then "12_34_ab". Empty input or input of separators only gives
// "0000".
std::string _clean_filename(const Json& value) {
  if (is_empty_value(value)) return "0000";
  const std::string text = value_text(value);
  std::string out;
  out.reserve(text.size());
  bool in_run = false;
  for (unsigned char c : text) {
    if (is_name_char(c)) {
      out.push_back(static_cast<char>(c));
      in_run = false;
    } else if (!in_run) {
      out.push_back('_');
      in_run = true;
    }
  }
  const size_t begin = out.find_first_not_of('_');
  if (begin == std::string::npos) return "0000";
  // The part goes into names with up to about 50 bytes of their own, and a
  // file name may hold 255: cut here, before anything is numbered, so no
  // document can fail on its name half-way. The part is ASCII, so every byte
  // is a whole character.
  out = out.substr(begin, kMaxFilenamePart);
  // Drops trailing underscores, including one left at the cut.
  const size_t end = out.find_last_not_of('_');
  return out.substr(0, end + 1);
}

fs::path _save_report_csv(const Json& data, const std::string& filename,
                          const std::string& proforma, const std::string& html_file,
                          TimePoint at) {
  const fs::path folder = export_dir();
  // The name is reporte_<type>_<YYYYmmdd_HHMMSS>_<identifier>.csv, so records of one type sort by
  // time.
  const std::string name = "reporte_" + _report_type(data) + "_" + format_local(at, "%Y%m%d_%H%M%S") +
                           "_" + _clean_filename(first_value(data, {"nro_pedido", "venta", "apodo"})) +
                           ".csv";
  const CsvRecord row = {
      format_local(at, "%d/%m/%Y %H:%M"),
      "reporte",
      _report_type(data),
      proforma,
      html_file,
      filename,
      first_text(data, {"nombre", "comprador"}),
      first_text(data, {"dni"}),
      first_text(data, {"usuario_ml", "apodo"}),
      first_text(data, {"nro_pedido", "venta"}),
      first_text(data, {"sucursal"}),
      first_text(data, {"producto_devuelto", "producto", "prod_nombre"}),
      first_text(data, {"sku_devuelto", "sku", "prod_codigo"}),
      first_text(data, {"cantidad_devuelta", "cantidad"}, "1"),
      first_text(data, {"precio_devuelto", "precio"}),
      first_text(data, {"producto_retirado"}),
      first_text(data, {"sku_retirado"}),
      first_text(data, {"cantidad_retirada"}),
      first_text(data, {"precio_retirado"}),
      first_text(data, {"diferencia"}),
      first_text(data, {"pago_estado"}),
      first_text(data, {"observaciones"}),
      first_text(data, {"diagnostico"}),
      first_text(data, {"diagnostico_titulo"}),
      first_text(data, {"firma"}),
      first_text(data, {"condicion"}),
  };
  // The BOM comes first, then the header line, then the single data row.
  std::string content(kUtf8Bom);
  content += csv_record(report_record_columns());
  content += csv_record(row);
  // Two documents of one type and order in the same second must not share a
  // record: the second one gets its own name.
  return write_new_file(folder, name, content);
}

// A missing file or text that is not UTF-8 throws; an empty or header-only file gives an empty
// object. A short row fills its missing columns with empty strings, and fields beyond the header
// are ignored.
Json read_record_row(const fs::path& path) {
  const std::string bytes = read_file_or_throw(path);
  const std::string_view text = strip_bom(bytes);
  if (!is_valid_utf8(text)) throw std::runtime_error("record is not UTF-8: " + path.string());
  const std::vector<CsvRecord> records = csv_parse(text);
  Json row = Json::object();
  if (records.empty()) return row;
  const CsvRecord& header = records.front();
  // Blank lines between the header and the row are passed over.
  auto data = std::find_if(records.begin() + 1, records.end(),
                           [](const CsvRecord& r) { return !r.empty(); });
  if (data == records.end()) return row;
  // A header is whatever the file says: its columns are appended and their
  // repeats folded once, so a header of any width costs time linear in it.
  for (size_t i = 0; i < header.size(); ++i) {
    append_key(row, header[i]) = i < data->size() ? (*data)[i] : std::string();
  }
  merge_repeated_keys(row);
  return row;
}

// Files are sorted by lowercased name, descending, so within one type the later timestamp comes
// first; the stable sort keeps listing order for equal keys.
std::vector<Json> _report_items() {
  std::vector<std::pair<std::string, fs::path>> records;
  for (const fs::path& path : list_files_inside(export_dir())) {
    const std::string name = path.filename().string();
    if (glob_match("reporte_*.csv", name, /*ignore_case=*/false)) {
      records.emplace_back(to_lower(name), path);
    }
  }
  std::stable_sort(records.begin(), records.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });

  std::vector<Json> items;
  for (const auto& [key, path] : records) {
    Json row;
    try {
      row = read_record_row(path);
    } catch (const std::exception&) {
      continue;
    }
    auto text = [&](const char* column) {
      const Json& v = get_or_null(row, column);
      return v.is_string() ? v.get<std::string>() : std::string();
    };
    std::string archivo_html = text("archivo_html");
    std::string archivo_pdf = text("archivo_pdf");
    // A technical report's record names its page; older ones do not, and
    // their page is found by time.
    if (text("tipo_reporte") == "reporte_tecnico" &&
        (archivo_html.empty() || archivo_pdf == kTechnicalPlaceholder)) {
      if (archivo_html.empty()) archivo_html = _technical_html_for_csv(path);
      archivo_pdf.clear();
    }
    Json item = Json::object();
    item["kind"] = "reporte";
    item["filename"] = path.filename().string();
    item["fecha"] = text("fecha_generado");
    item["tipo_reporte"] = text("tipo_reporte");
    item["proforma"] = text("proforma");
    item["nombre"] = text("nombre");
    item["nro_pedido"] = text("nro_pedido");
    item["archivo_pdf"] = archivo_pdf;
    item["archivo_html"] = archivo_html;
    items.push_back(std::move(item));
  }
  return items;
}

// Only the base name is used, so folder parts in `filename` are discarded; names without the
// reporte_ prefix and .csv suffix give no path.
std::optional<fs::path> _report_csv_path(const std::string& filename) {
  const std::string name = base_name(filename);
  if (!starts_with(name, "reporte_") || !ends_with(name, ".csv")) return std::nullopt;
  return file_inside_folder(export_dir(), name);
}

// Any failure, including an exception, gives an empty name instead of a guess.
std::string _technical_html_for_csv(const fs::path& csv_path) {
  try {
    const std::optional<double> record_time = modification_time(csv_path);
    if (!record_time) return {};
    std::vector<std::pair<double, std::string>> pages;
    const fs::path folder = report_dir();
    // The folder is searched only when folder_stays_inside passes for it and the export folder.
    if (!folder_stays_inside(folder, export_dir())) return {};
    for (const fs::path& path : list_files_inside(folder)) {
      const std::string name = path.filename().string();
      if (!glob_match("RT-*.html", name, /*ignore_case=*/false)) continue;
      const std::optional<double> page_time = modification_time(path);
      // One page without a readable time abandons the whole search.
      if (!page_time) return {};
      pages.emplace_back(std::fabs(*page_time - *record_time), name);
    }
    std::stable_sort(pages.begin(), pages.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Only a closest page with a difference below 300 counts: with the record at 1000 and pages at
    // 1100 and 1400, the differences are 100 and 400, and the first page is chosen. Ties keep
    // listing order.
    if (pages.empty() || !(pages.front().first < 300.0)) return {};
    return pages.front().second;
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace kv
