/*
 * Builds the HTML copy of a voucher as one string and stores it in the reports folder.
 * _report_html appends, in order, the head with an inline style sheet, a title block, the DATOS,
 * PRODUCTOS, OBSERVACION and CONTROL tables, then the notes, signature boxes and footer. Each
 * field comes from the first non-empty of several request keys through first_text.
 * _save_report_html names the file from the number, the title and the time `at`, then writes the
 * page built from the same arguments.
 */
#include "documents/report_html.h"

#include "common/files.h"
#include "common/text.h"
#include "documents/request_values.h"
#include "documents/records.h"
#include "documents/voucher_pdf.h"
#include "config/config.h"

namespace kv {

namespace {

// Placed inside the page's style element, so the saved copy carries its own layout rules.
constexpr const char* kStyle =
    "body { font-family: Arial, sans-serif; margin: 32px; color: #111; }\n"
    ".head { border: 1px solid #111; padding: 18px 22px; margin-bottom: 18px; min-height: 52px; }\n"
    ".head img { float: right; width: 48px; height: 48px; object-fit: contain; }\n"
    "h1 { font-size: 28px; margin: 0; }\n"
    "h2 { font-size: 12px; color: #fff; background: #111; padding: 7px 9px; margin: 18px 0 0 0; }\n"
    "table { width: 100%; border-collapse: collapse; }\n"
    "th, td { border: 1px solid #555; padding: 7px; font-size: 12px; }\n"
    "th { background: #eee; text-align: left; }\n"
    ".note { font-weight: bold; margin-top: 18px; }\n"
    ".firmas { display: flex; justify-content: space-between; margin-top: 90px; }\n"
    ".firma { width: 220px; border-top: 1px solid #111; text-align: center; font-size: 11px; "
    "padding-top: 8px; }\n"
    ".footer { text-align: center; font-weight: bold; font-size: 11px; margin-top: 28px; }\n";


std::string esc(std::string_view text) { return html_escape(text); }

// One caption/value row of a two-column table; both sides go through html_escape, so request text
// cannot add markup.
void data_line(std::string& html, std::string_view caption, std::string_view value) {
  html += "<tr><th>" + esc(caption) + "</th><td>" + esc(value) + "</td></tr>\n";
}

void product_line(std::string& html, std::string_view kind, const std::string& code,
                  const std::string& product, const std::string& quantity,
                  const std::string& price) {
  // An empty code, product or quantity shows as "-"; the price is printed as _money gave it,
  // without this substitution.
  auto shown = [](const std::string& v) { return v.empty() ? std::string("-") : v; };
  html += "<tr><td>" + esc(kind) + "</td><td>" + esc(shown(code)) + "</td><td>" +
          esc(shown(product)) + "</td><td>" + esc(shown(quantity)) + "</td><td>" + esc(price) +
          "</td></tr>\n";
}

}  // namespace

std::string _report_html(const Json& data, const std::string& title, const std::string& proforma,
                         const std::string& extra_note, TimePoint at) {
  std::string html;
  html += "<!doctype html>\n<html lang=\"es\">\n<head>\n<meta charset=\"utf-8\">\n";
  // The browser tab title puts the number first: proforma P and title T give "P - T".
  html += "<title>" + esc(proforma + " - " + title) + "</title>\n";
  html += "<style>\n" + std::string(kStyle) + "</style>\n</head>\n<body>\n";

  html += "<div class=\"head\">\n<img src=\"/static/proforma_logo.png\" alt=\"\">\n";
  html += "<h1>" + esc(title) + "</h1>\n<div>" + esc(proforma) + "</div>\n</div>\n";

  html += "<h2>DATOS</h2>\n<table>\n";
  // A request's own `fecha` is shown as given; only when it is empty does the date come from `at`.
  data_line(html, "Fecha", first_text(data, {"fecha"}, format_local(at, "%d/%m/%Y")));
  data_line(html, "Proforma", proforma);
  data_line(html, "Pedido", first_text(data, {"nro_pedido", "venta"}, "-"));
  data_line(html, "Cliente", first_text(data, {"nombre", "comprador"}, "-"));
  data_line(html, "Usuario/DNI", first_text(data, {"usuario_ml", "dni", "apodo"}, "-"));
  html += "</table>\n";

  html += "<h2>PRODUCTOS</h2>\n<table>\n";
  html += "<tr><th>Tipo</th><th>Codigo</th><th>Producto</th><th>Cantidad</th><th>Precio</th></tr>\n";
  const std::string code = first_text(data, {"sku_devuelto", "sku", "prod_codigo"}, "");
  const std::string product = first_text(data, {"producto_devuelto", "producto", "prod_nombre"}, "");
  // The returned-product row appears only when a code or a name was found; with neither, the table
  // keeps just its header row. first_value treats 0 as empty, so cantidad_devuelta 0 with no
  // cantidad still shows 1.
  if (!code.empty() || !product.empty()) {
    product_line(html, "Producto entregado/devuelto", code, product,
                 first_text(data, {"cantidad_devuelta", "cantidad"}, "1"),
                 _money(first_value(data, {"precio_devuelto", "precio"})));
  }
  const std::string new_code = first_text(data, {"sku_retirado"}, "");
  const std::string new_product = first_text(data, {"producto_retirado"}, "");
  // The exchange row reads only the *_retirado keys, and its missing quantity shows "-" rather
  // than 1.
  if (!new_code.empty() || !new_product.empty()) {
    product_line(html, "Producto a recibir", new_code, new_product,
                 first_text(data, {"cantidad_retirada"}, ""),
                 _money(get_or_null(data, "precio_retirado")));
  }
  html += "</table>\n";

  html += "<h2>OBSERVACION</h2>\n<table>\n<tr><td>" +
          esc(first_text(data, {"observaciones"}, "-")) + "</td></tr>\n</table>\n";

  html += "<h2>CONTROL</h2>\n<table>\n";
  // `diferencia` is read directly instead of through first_value, so a 0 reaches _money rather
  // than counting as empty.
  data_line(html, "Diferencia", _money(get_or_null(data, "diferencia")));
  data_line(html, "Estado", first_text(data, {"pago_estado"}, "-"));
  html += "</table>\n";

  if (!extra_note.empty()) html += "<p class=\"note\">" + esc(extra_note) + "</p>\n";
  html += "<p>" + esc(DISCLAIMER) + "</p>\n";
  html += "<div class=\"firmas\">\n<div class=\"firma\">Firma cliente</div>\n"
          "<div class=\"firma\">Firma sucursal</div>\n</div>\n";
  html += "<div class=\"footer\">" + esc(POSTVENTA_FOOTER) + "</div>\n";
  html += "</body>\n</html>\n";
  return html;
}

std::filesystem::path _save_report_html(const Json& data, const std::string& title,
                                        const std::string& proforma,
                                        const std::string& extra_note, TimePoint at) {
  // The title is lower-cased, then _clean_filename turns the space into an underscore: title
  // "Cambio ML" gives the part "cambio_ml". The stamp stops at minutes, so two saves of one number
  // and title in the same minute share a name and the later replaces the earlier.
  const std::string name = proforma + "_" + _clean_filename(to_lower(title)) + "_" +
                           format_local(at, "%d-%m-%y_%H-%M") + ".html";
  const std::filesystem::path path = report_dir() / name;
  // The page is built here with the same `at`, so when the request has no fecha its shown date
  // matches the date in the file name.
  write_file_atomic(path, _report_html(data, title, proforma, extra_note, at));
  return path;
}

}  // namespace kv
