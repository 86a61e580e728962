/*
 * Draws the one-page exchange and return vouchers and returns the saved PDF as a string. page_head
 * draws the frame, the logo and the heading and gives the body's starting y. Each body then stacks
 * section bars, _row table rows and _wrap paragraphs, lowering y by fixed steps. page_foot places
 * the signature lines and the footer at fixed heights, whatever height the body reached. Both
 * vouchers share the row, money and wrapping helpers, and read their logo through _logo_reader.
 */
#include "documents/voucher_pdf.h"

#include <algorithm>
#include <system_error>

#include "common/files.h"
#include "common/text.h"
#include "platform/platform.h"

namespace kv {

namespace fs = std::filesystem;

namespace {

constexpr double W = pdf::kA4Width;
constexpr double H = pdf::kA4Height;

// White space as the browser's texts may carry it (Unicode blanks included).
bool is_blank(char32_t c) {
  // The set includes the no-break space, so words joined by it can still be split onto different
  // lines.
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

// Runs of blanks collapse into one break, and leading or trailing blanks produce no empty words.
// Empty text gives no words at all.
std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::u32string word;
  for (char32_t c : utf8_to_u32(text)) {
    if (is_blank(c)) {
      if (!word.empty()) words.push_back(u32_to_utf8(word));
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(u32_to_utf8(word));
  return words;
}

// The value printed in a table cell.
std::string cell_text(const Json& value) {
  // An empty value prints as "-" so the cell never looks blank.
  return is_empty_value(value) ? std::string("-") : value_text(value);
}

const Json& field(const Json& data, const char* key) { return get_or_null(data, key); }

// The first non-empty of two keys (a row with a fall-back key).
Json either(const Json& data, const char* key, const char* fallback_key) {
  const Json& value = field(data, key);
  // The fallback is returned even when it is empty too; cell_text then shows "-".
  return is_empty_value(value) ? field(data, fallback_key) : value;
}

Json or_text(const Json& value, const char* fallback) {
  return is_empty_value(value) ? Json(fallback) : value;
}

void field_row(pdf::Page& page, double y, std::string_view caption, const Json& value) {
  // Caption 170 plus value W - 242 starting at x 36 makes the row end at W - 36, the same right
  // edge as the frame.
  _row(page, y, {{170, std::string(caption)}, {W - 242, value}}, 22, 9);
}

void balance_row(pdf::Page& page, double y, std::string_view caption, const Json& value) {
  _row(page, y, {{220, std::string(caption)}, {W - 292, value}}, 22, 9);
}

std::vector<Cell> exchange_cells(Json code, Json product, Json quantity, Json price) {
  // The widths 86 + 280 + 62 + 95 add up to 523, the same total as return_cells (96 + 330 + 97).
  // The price cell is right-aligned.
  return {{86, std::move(code)}, {280, std::move(product)}, {62, std::move(quantity)},
          {95, std::move(price), true}};
}

std::vector<Cell> return_cells(Json code, Json product, Json remarks) {
  return {{96, std::move(code)}, {330, std::move(product)}, {97, std::move(remarks)}};
}

// Frame, logo and heading; returns where the body begins.
double page_head(pdf::Document& doc, pdf::Page& page, std::string_view heading) {
  page.set_stroke_color(pdf::kBlack);
  page.set_fill_color(pdf::kBlack);
  page.stroke_rect(36, H - 112, W - 72, 76);
  // With no logo file, the box stays empty; no placeholder is drawn here.
  if (std::optional<png::Picture> logo = _logo_reader()) {
    pdf::Image image = doc.load_picture(*logo);
    page.draw_image(image, pdf::fit_centred(image.width(), image.height(), {W - 94, H - 100, 46, 46}));
  }
  page.set_font(pdf::Font::helvetica_bold, 24);
  page.text(54, H - 74, heading);
  // The body begins 30 points below the frame's bottom edge at H - 112.
  return H - 142;
}

// Signature lines and the footer, at fixed places whatever the body's length.
void page_foot(pdf::Page& page) {
  page.set_stroke_color(pdf::kBlack);
  page.set_fill_color(pdf::kBlack);
  page.line(48, 72, 230, 72);
  page.line(W - 230, 72, W - 48, 72);
  page.set_font(pdf::Font::helvetica, 8);
  // 139 is the midpoint of the line from 48 to 230, so each label sits centred under its line.
  page.text_centred(139, 58, "Firma cliente");
  page.text_centred(W - 139, 58, "Firma sucursal");
  page.set_font(pdf::Font::helvetica_bold, 7);
  page.text_centred(W / 2, 34, POSTVENTA_FOOTER);
}

}  // namespace

std::string _money(const Json& value) {
  // Examples: " 1500 " becomes "$ 1500"; "$1500" and "-" print as they are.
  if (is_empty_value(value)) return "-";
  std::string text = trim(value_text(value));
  if (starts_with(text, "$") || text == "-") return text;
  return "$ " + text;
}

double section(pdf::Page& page, std::string_view title, double y) {
  page.set_fill_color(pdf::kBlack);
  page.fill_rect(36, y, W - 72, 18);
  page.set_fill_color(pdf::kWhite);
  page.set_font(pdf::Font::helvetica_bold, 9);
  page.text(42, y + 5, title);
  // The fill is reset to black so that text drawn after the bar is not white.
  page.set_fill_color(pdf::kBlack);
  return y - 18;
}

void _row(pdf::Page& page, double y, const std::vector<Cell>& cells, double h, double size) {
  // A row of exactly three cells reading "codigo", "producto", "observaciones" (case ignored) is
  // drawn as a header, with vertical lines only and its baseline at y + 6. The four-cell exchange
  // header does not match, so it is boxed like a data row. A data row holding those exact words
  // would also be drawn as a header.
  static const std::vector<std::string> kHeader = {"codigo", "producto", "observaciones"};
  bool header = cells.size() == kHeader.size();
  for (size_t i = 0; header && i < cells.size(); ++i) {
    header = to_lower(value_text(cells[i].value)) == kHeader[i];
  }
  page.set_font(pdf::Font::helvetica, size);
  // Example: h 22 and size 9 give y + 6.5; h 24 and size 8 give y + 8. The 3-point floor applies
  // only when the font is nearly as tall as the row.
  const double baseline = header ? y + 6 : y + std::max(3.0, (h - size) / 2);
  double x = 36;
  for (const Cell& cell : cells) {
    if (header) {
      page.line(x, y, x, y + h);
      page.line(x + cell.width, y, x + cell.width, y + h);
    } else {
      page.stroke_rect(x, y, cell.width, h);
    }
    // Values are printed on one line and are not wrapped inside their cell.
    const std::string text = cell_text(cell.value);
    if (cell.right) {
      page.text_right(x + cell.width - 5, baseline, text);
    } else {
      page.text(x + 5, baseline, text);
    }
    x += cell.width;
  }
}

double _wrap(pdf::Page& page, std::string_view text, double x, double y, double width,
             double size, double leading, bool bold) {
  page.set_font(bold ? pdf::Font::helvetica_bold : pdf::Font::helvetica, size);
  std::string line;
  // Greedy filling: words are added while the measured line fits in `width`. The first word of a
  // line is never measured, so a word wider than the column is printed whole on its own line.
  for (const std::string& word : split_words(text)) {
    if (line.empty()) {
      line = word;
      continue;
    }
    std::string candidate = line + " " + word;
    if (page.text_width(candidate) <= width) {
      line = std::move(candidate);
    } else {
      page.text(x, y, line);
      y -= leading;
      line = word;
    }
  }
  if (!line.empty()) {
    page.text(x, y, line);
    y -= leading;
  }
  // The result is one leading below the last line. Two lines with leading 9 give y - 18; empty
  // text returns y unchanged.
  return y;
}

std::optional<png::Picture> _logo_reader() {
  std::error_code ec;
  fs::path file = platform::drive_z(PROFORMA_LOGO);
  // The drive_z file is tried first, then LOGO in the resource folder. If neither exists, there is
  // no logo.
  if (!fs::exists(file, ec)) file = platform::resource_dir() / fs::path(std::string(LOGO));
  if (!fs::exists(file, ec)) return std::nullopt;
  const png::Picture rgba = png::decode_rgba(read_file_or_throw(file));
  // The decoded RGBA picture is reduced to grey with alpha, so the logo prints without colour.
  return png::grey_alpha_of(rgba);
}

std::string _comprobante_cambio_pdf(const Json& data, std::string_view origin_caption) {
  pdf::Document doc;
  // The origin caption appears both in the document title and in the first row.
  doc.set_title("Comprobante de Cambio - " + std::string(origin_caption));
  pdf::Page page = doc.add_page();
  double y = page_head(doc, page, "COMPROBANTE DE CAMBIO");

  y = section(page, "DATOS DE LA GESTION", y);
  field_row(page, y, "Origen de la compra", std::string(origin_caption));
  y -= 22;
  field_row(page, y, "Numero de Pedido", field(data, "nro_pedido"));
  y -= 22;
  // The branch row falls back to `direccion`, and the ID row below falls back to `usuario_ml`.
  field_row(page, y, "Sucursal de Retiro", either(data, "sucursal", "direccion"));
  y -= 34;

  y = section(page, "DATOS DEL CLIENTE", y);
  field_row(page, y, "Nombre y Apellido", field(data, "nombre"));
  y -= 22;
  field_row(page, y, "DNI / Usuario", either(data, "dni", "usuario_ml"));
  y -= 34;

  // One header serves both product tables.
  const std::vector<Cell> header = exchange_cells("Codigo", "Producto", "Cantidad", "Precio");
  y = section(page, "1. PRODUCTO/S ENTREGADO/S POR EL CLIENTE (A DEVOLVER)", y);
  _row(page, y, header, 20, 9);
  y -= 20;
  _row(page, y,
       exchange_cells(field(data, "sku_devuelto"), field(data, "producto_devuelto"),
                      or_text(field(data, "cantidad_devuelta"), "1"),
                      _money(field(data, "precio_devuelto"))),
       24, 8);
  y -= 42;
  page.set_font(pdf::Font::helvetica_bold, 8);
  page.text(42, y, "IMPORTANTE - CONDICION DE ENTREGA:");
  // The paragraph's returned y, minus 16, becomes the gap before the next section.
  y = _wrap(page, CONDICION_ENTREGA, 42, y - 13, W - 84, 7, 9, false) - 16;

  y = section(page, "2. PRODUCTO/S A RECIBIR POR EL CLIENTE (NUEVO)", y);
  _row(page, y, header, 20, 9);
  y -= 20;
  _row(page, y,
       exchange_cells(field(data, "sku_retirado"), field(data, "producto_retirado"),
                      or_text(field(data, "cantidad_retirada"), "1"),
                      _money(field(data, "precio_retirado"))),
       24, 8);
  y -= 44;

  y = section(page, "BALANCE DE CAJA", y);
  balance_row(page, y, "Diferencia a abonar por cliente", _money(field(data, "diferencia")));
  y -= 22;
  balance_row(page, y, "Estado del saldo", or_text(field(data, "pago_estado"), "PAGADO"));
  y -= 34;

  y = section(page, "OBSERVACION", y);
  // An empty `observaciones` is wrapped as "-".
  y = _wrap(page, cell_text(field(data, "observaciones")), 42, y - 12, W - 84, 8, 10, false) - 12;
  y = section(page, "DISCLAIMER INTERNO", y);
  y = _wrap(page, DISCLAIMER, 42, y - 12, W - 84, 8, 10, false);
  // The pasting instruction appears only on the voucher whose origin is kCaptionPagina.
  if (origin_caption == kCaptionPagina) {
    _wrap(page, "Firmar y pegar copia con el producto devuelto.", 42, y - 8, W - 84, 9, 12, true);
  }

  page_foot(page);
  return doc.save();
}

std::string _comprobante_devolucion_pdf(const Json& data) {
  pdf::Document doc;
  doc.set_title("Comprobante de Devolucion");
  pdf::Page page = doc.add_page();
  double y = page_head(doc, page, "COMPROBANTE DE DEVOLUCION");

  y = section(page, "DATOS DE LA GESTION", y);
  field_row(page, y, "Fecha", field(data, "fecha"));
  y -= 22;
  field_row(page, y, "Numero de Pedido", field(data, "nro_pedido"));
  y -= 22;
  field_row(page, y, "Recepcionado por", field(data, "recepcionado_por"));
  y -= 34;

  y = section(page, "DATOS DEL CLIENTE", y);
  field_row(page, y, "Nombre y Apellido", field(data, "nombre"));
  y -= 22;
  field_row(page, y, "Usuario ML", field(data, "usuario_ml"));
  y -= 22;
  field_row(page, y, "Devuelto por", field(data, "devuelto_por"));
  y -= 34;

  y = section(page, "PRODUCTO DEVUELTO", y);
  // These three captions match _row's header test, so this row is drawn as a header without a box.
  _row(page, y, return_cells("Codigo", "Producto", "Observaciones"), 20, 9);
  y -= 20;
  _row(page, y,
       return_cells(field(data, "sku"), field(data, "producto"), field(data, "observaciones")), 28,
       8);
  y -= 46;

  y = section(page, "OBSERVACION", y);
  y = _wrap(page, cell_text(field(data, "observaciones")), 42, y - 12, W - 84, 8, 10, false) - 12;

  y = section(page, "DESTINO / CONTROL", y);
  field_row(page, y, "Direccion", field(data, "direccion"));
  y -= 42;
  // The returned y is ignored because page_foot draws at fixed heights.
  _wrap(page, DISCLAIMER, 42, y, W - 84, 8, 10, false);

  page_foot(page);
  return doc.save();
}

}  // namespace kv
