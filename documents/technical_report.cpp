/*
 * Builds the technical report as one HTML page and issues it under the next document number. The
 * small helpers read request values as text, where a value counted as empty gives "", then escape
 * them, apply defaults, split the diagnosis into paragraphs and shape the title.
 * technical_report_html joins everything into a single string with its stylesheet embedded.
 * issue_technical_report runs a fixed order: validate, take a number, write the page, then write
 * the record. If writing the page or the record fails, it removes the page again.
 */
#include "documents/technical_report.h"

#include <stdexcept>
#include <system_error>
#include <vector>

#include "common/files.h"
#include "common/text.h"
#include "documents/numbers.h"
#include "documents/records.h"
#include "config/config.h"
#include "platform/platform.h"

namespace kv {

namespace fs = std::filesystem;

namespace {

// The order matters: missing_technical_report_key reports the first key in this list whose value
// is blank.
constexpr const char* kRequiredKeys[] = {"comprador", "precio", "prod_nombre", "prod_codigo"};
constexpr const char* kDefaultTitle = "REPORTE TECNICO COTIZACION";
constexpr const char* kDegree = "N\xC2\xB0";  // "N°"

// The sheet is 190 mm wide, which is A4's 210 mm minus the two 10 mm page margins. The totals
// block floats right, so the footer needs the clearing div below it.
constexpr const char* kStyle =
    "@page { size: A4 portrait; margin: 10mm; }\n"
    "body { font-family: Arial, Helvetica, sans-serif; color: #111; font-size: 12px; margin: 0; }\n"
    ".sheet { width: 190mm; margin: 0 auto; }\n"
    ".header { display: grid; grid-template-columns: 1fr 72px 1fr; gap: 16px; align-items: start;"
    " padding-bottom: 14px; border-bottom: 2px solid #222; }\n"
    ".logo { height: 90px; max-width: 100%; object-fit: contain; }\n"
    ".letter { border: 2px solid #111; font-size: 42px; font-weight: bold; text-align: center;"
    " padding: 8px 0; }\n"
    ".doc { text-align: right; line-height: 1.45; }\n"
    ".doc-title { font-weight: bold; font-size: 15px; }\n"
    ".boxes { display: grid; grid-template-columns: 1fr 210px; gap: 18px; margin-top: 14px; }\n"
    ".box { background: #d9d9d9; border-radius: 8px; padding: 12px 14px; font-weight: bold; }\n"
    ".normal { font-weight: normal; }\n"
    "table { width: 100%; border-collapse: collapse; margin-top: 18px; }\n"
    "th, td { padding: 8px 6px; text-align: left; }\n"
    "th { border-bottom: 1px solid #111; }\n"
    "td { vertical-align: top; }\n"
    "th.right, td.right { text-align: right; }\n"
    ".diag { margin-top: 18px; border: 1px solid #bbb; border-radius: 6px; padding: 12px;"
    " min-height: 120px; }\n"
    ".diag h3 { font-size: 12px; text-decoration: underline; margin: 0 0 8px 0; }\n"
    ".diag p { text-align: justify; line-height: 1.35; margin: 0 0 8px 0; }\n"
    ".totals { float: right; width: 210px; margin-top: 18px; border-left: 1px solid #bbb;"
    " padding-left: 12px; }\n"
    ".total { background: #d9d9d9; padding: 10px; font-size: 18px; font-weight: bold;"
    " text-align: right; }\n"
    ".clear { clear: both; }\n"
    ".footer { clear: both; margin-top: 70px; border-top: 1px dotted #aaa; padding-top: 8px;"
    " color: #777; text-align: center; }\n";

// The text of a request value, or "" when it counts as empty.
std::string text_of(const Json& data, const char* key) {
  // Whatever is_empty_value treats as empty becomes "", so callers only need to test text.empty().
  const Json& value = get_or_null(data, key);
  return is_empty_value(value) ? std::string() : value_text(value);
}

// Shown as typed: escaped, not trimmed.
std::string shown(const Json& data, const char* key) { return html_escape(text_of(data, key)); }

// Optional texts with a default: the default only when the value is empty, so
// a value of blanks alone shows as nothing.
std::string shown_or(const Json& data, const char* key, const char* fallback) {
  // The fallback goes through the same trim and escape as a typed value.
  std::string text = text_of(data, key);
  if (text.empty()) text = fallback;
  return html_escape(trim(text));
}

// These code points each end a diagnosis line. 0x1F is not among them, so it stays inside a line.
bool is_line_boundary(char32_t c) {
  switch (c) {
    case U'\n': case U'\r': case 0x0B: case 0x0C: case 0x1C: case 0x1D: case 0x1E:
    case 0x85: case 0x2028: case 0x2029:
      return true;
    default:
      return false;
  }
}

// The diagnosis as lines, split at every line boundary the browser's text
// may carry (CR LF counts as one, which changes nothing once blank lines are
// dropped).
std::vector<std::string> diagnosis_lines(const std::string& text) {
  // flush trims the collected line and keeps it only if something is left. Example: "a\r\n\r\nb "
  // gives the lines "a" and "b", because every break between them flushes an empty line that is
  // then dropped.
  std::vector<std::string> lines;
  std::u32string current;
  auto flush = [&] {
    std::string line = trim(u32_to_utf8(current));
    if (!line.empty()) lines.push_back(std::move(line));
    current.clear();
  };
  for (char32_t c : utf8_to_u32(text)) {
    if (is_line_boundary(c)) {
      flush();
    } else {
      current.push_back(c);
    }
  }
  // Flushes the last line, which has no break after it.
  flush();
  return lines;
}

std::string title_html(const Json& data) {
  // An empty title takes the default. The upper-cased comparison runs after trimming, so " reporte
  // tecnico cotizacion " still gets the fixed two-line form.
  std::string title = text_of(data, "titulo");
  if (title.empty()) title = kDefaultTitle;
  title = trim(title);
  if (to_upper(title) == kDefaultTitle) return "REPORTE TECNICO<br>COTIZACION";
  // Escaping runs before newlines become <br>, so the inserted tags are not escaped themselves.
  // Only '\n' becomes <br>; a '\r' stays in the text.
  std::string escaped = html_escape(title);
  std::string out;
  for (char c : escaped) {
    if (c == '\n') {
      out += "<br>";
    } else {
      out += c;
    }
  }
  return out;
}

// Example: a counter of 42 gives "RT-00000042", and this returns "00000042".
std::string eight_digits(long long counter) {
  // The document code without its "RT-".
  return _proforma_code(counter).substr(3);
}

}  // namespace

std::optional<std::string> missing_technical_report_key(const Json& data) {
  for (const char* key : kRequiredKeys) {
    // trim is needed because text_of does not trim: a value made only of blanks counts as missing
    // here.
    if (trim(text_of(data, key)).empty()) return std::string(key);
  }
  return std::nullopt;
}

std::string technical_report_html(const Json& data, long long counter, TimePoint at) {
  // The number is computed once and used in both the tab title and the heading, so the two always
  // agree.
  const std::string number = eight_digits(counter);
  const std::string logo = html_escape(platform::env("REPORT_LOGO_URL"));
  const std::string cuit = html_escape(platform::env("COMPANY_CUIT"));
  // The price is read once and printed four times (unit value, line total, subtotal and TOTAL). No
  // arithmetic is done, and `cantidad` does not multiply it.
  const std::string precio = shown(data, "precio");

  std::string h;
  h += "<!DOCTYPE html>\n<html lang=\"es\">\n<head>\n<meta charset=\"utf-8\">\n";
  h += "<title>Reporte Tecnico RT-" + number + "</title>\n";
  h += "<style>\n" + std::string(kStyle) + "</style>\n</head>\n";
  // The browser opens its print dialog as soon as the page has loaded.
  h += "<body onload=\"window.print()\">\n<div class=\"sheet\">\n";

  h += "<div class=\"header\">\n";
  h += "<div><img class=\"logo\" src=\"" + logo + "\" alt=\"\"><br>"
       "<strong>Korvane Computacion</strong><br>TRELMORA S. R. L.<br>"
       "IVA Responsable Inscripto<br>Las Tipas 2215 - Valtiera</div>\n";
  h += "<div class=\"letter\">X</div>\n";
  // The date is day-month-year with four digits for the year, in local time.
  h += "<div class=\"doc\"><span class=\"doc-title\">" + title_html(data) + "</span><br>" +
       kDegree + " RT-" + number + "<br>Fecha: " + format_local(at, "%d-%m-%Y") +
       "<br>CUIT: " + cuit + "</div>\n";
  h += "</div>\n";

  h += "<div class=\"boxes\">\n";
  h += "<div class=\"box\">Para: " + shown_or(data, "destino", "MERCADO LIBRE") +
       "<br><span class=\"normal\">Comprador Original: " + shown(data, "comprador") +
       "</span><br><span class=\"normal\">Apodo / usuario: " + shown(data, "apodo") +
       "</span></div>\n";
  h += "<div class=\"box\"><span class=\"normal\">Condicion:</span><br>" +
       shown_or(data, "condicion", "Cotizacion de reemplazo") + "<br><span class=\"normal\">" +
       kDegree + " venta / referencia:</span><br>" + shown(data, "venta") + "</div>\n";
  h += "</div>\n";

  h += "<table>\n<tr><th>Codigo</th><th>Cant.</th><th>Producto a Reponer</th>"
       "<th class=\"right\">Valor Reposicion</th><th class=\"right\">Importe Total</th></tr>\n";
  h += "<tr><td>" + shown(data, "prod_codigo") + "</td><td>" + shown(data, "cantidad") +
       "</td><td><strong>" + shown(data, "prod_nombre") + "</strong></td><td class=\"right\">$ " +
       precio + "</td><td class=\"right\">$ " + precio + "</td></tr>\n</table>\n";

  h += "<div class=\"diag\">\n<h3>" +
       shown_or(data, "diagnostico_titulo", "DIAGNOSTICO Y REPORTE TECNICO OFICIAL") + "</h3>\n";
  // The raw diagnosis is split first and each line is escaped on its own. Blank lines therefore
  // produce no empty paragraphs.
  for (const std::string& line : diagnosis_lines(text_of(data, "diagnostico"))) {
    h += "<p>" + html_escape(line) + "</p>\n";
  }
  h += "<p>Firma responsable: " +
       shown_or(data, "firma", "Servicio Tecnico, Korvane Computacion.") + "</p>\n</div>\n";

  h += "<div class=\"totals\">\n<div>Subtotal: $ " + precio + "</div>\n<div class=\"total\">TOTAL: $ " +
       precio + "</div>\n</div>\n";
  // The margin of a clearing element would be swallowed by its clearance, so
  // an empty element takes the clearance and the footer keeps its 70 px.
  h += "<div class=\"clear\"></div>\n<div class=\"footer\">Documento oficial generado por el Servicio Tecnico de Korvane "
       "Computacion</div>\n";
  h += "</div>\n</body>\n</html>\n";
  return h;
}

std::string technical_report_filename(long long counter, TimePoint at) {
  // Example: a counter of 7 gives "RT-00000007_" followed by the two-digit-year date, the hour,
  // the minute and ".html".
  return _proforma_code(counter) + "_" + format_local(at, "%d-%m-%y_%H-%M") + ".html";
}

IssuedTechnicalReport issue_technical_report(const Json& data, TimePoint at, const NumberHooks& hooks) {
  // Validation runs before the folder lock and before numbering, so a missing key spends no
  // number.
  if (auto key = missing_technical_report_key(data)) throw std::invalid_argument("Falta " + *key);

  // The FolderWrite lives until the function returns, covering the numbering, the page and the
  // record.
  const FolderWrite writing;
  // A veto from `before` is thrown before a number is taken.
  if (hooks.before && !hooks.before()) throw DocumentDropped();
  // The same reading as a voucher's.
  const long long number = _next_proforma();
  // `taken` hears the code before any file exists.
  if (hooks.taken) hooks.taken(_proforma_code(number));
  IssuedTechnicalReport report{technical_report_html(data, number, at), technical_report_filename(number, at)};
  // Set only after the page has been written, so cleanup removes only a file this call created.
  std::optional<fs::path> page;
  try {
    const fs::path path = report_dir() / report.filename;
    write_file_atomic(path, report.page);
    page = path;
    // The record names its page, so a reprint never has to guess it by
    // time. A body that carries a voucher's own `tipo` keeps that type in
    // the record.
    _save_report_csv(data, kTechnicalPlaceholder, "", report.filename, at);
  } catch (const fs::filesystem_error& e) {
    // No page without its record: the number stays spent, nothing else.
    std::error_code ec;
    // The error_code overload makes a failed removal stay silent, so it cannot replace the
    // original error.
    if (page) fs::remove(*page, ec);
    throw DocumentNotWritten(_proforma_code(number), write_failure_text(e));
  } catch (...) {
    // Any other exception gets the same cleanup and is then rethrown unchanged.
    std::error_code ec;
    if (page) fs::remove(*page, ec);
    throw;
  }
  return report;
}

}  // namespace kv
