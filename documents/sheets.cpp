/*
 * Draws the two-copy exchange and return vouchers as one-page PDFs. Every draw helper takes the
 * top y of the space it fills and returns the y of its lower edge, so each half is a chain of
 * calls walking down the page. write_sheet draws the store copy above a dashed cut at half the
 * page height and the customer copy below it, calling the same half builder with "tienda" and then
 * "cliente". It writes the file only after both halves are done. The Canvas carries the page and
 * the logo picture load_logo set for that document, which draw_logo reuses in both headers.
 */
#include "documents/sheets.h"

#include <algorithm>
#include <exception>
#include <iostream>

#include "common/files.h"
#include "common/text.h"
#include "documents/ico.h"
#include "documents/paragraph.h"
#include "platform/platform.h"

namespace kv::generador_comprobantes {

// Legal paragraph printed on both copies of the exchange sheet, wrapped by draw_legal_text to the
// row width.
const char* const kTextoLegalCambio =
    "Al firmar el presente comprobante, el firmante declara que ha entregado el producto "
    "defectuoso y confirma que ha recibido un producto nuevo en su lugar, el cual es "
    "diferente al inicialmente adquirido. Se deja constancia de que el producto cambiado "
    "cumple con las características y condiciones acordadas entre ambas partes.\n\n"
    "El firmante reconoce que el producto defectuoso ha sido entregado en las condiciones "
    "establecidas, es decir, con todos sus accesorios originales, empaques en buen estado "
    "y sin modificaciones o alteraciones que no correspondan a su defecto de origen. A "
    "partir de este momento, el firmante no tiene más responsabilidad sobre el producto "
    "devuelto. Asimismo, acepta que el cambio se ha realizado de conformidad con los "
    "términos y condiciones establecidos.\n\n"
    "El firmante confirma que el nuevo producto recibido es aceptado en buen estado y que "
    "cualquier reclamo futuro sobre este deberá ser tratado de acuerdo con la política de "
    "garantías y devoluciones de la plataforma, o en su caso, con el proveedor "
    "correspondiente."
    ;
// Legal paragraph printed on both copies of the return sheet.
const char* const kTextoLegalDevolucion =
    "Al firmar el presente comprobante, el firmante declara que ha entregado el producto "
    "en devolución y confirma que ha dejado el mismo en las condiciones acordadas. "
    "Asimismo, reconoce que el producto ha sido debidamente aclarado en cuanto a su estado "
    "y que no tiene más responsabilidad sobre él a partir de este momento.\n\n"
    "El firmante acepta que la resolución de la devolución, así como el proceso de "
    "reembolso, queda en manos de MercadoLibre, quien actuará como mediador en este "
    "proceso, gestionando cualquier reclamo o conflicto relacionado con la devolución y "
    "asegurando el reembolso correspondiente, según los términos y condiciones "
    "establecidos en la plataforma.\n\n"
    "El firmante se compromete a no realizar acciones adicionales hasta que MercadoLibre "
    "haya dado una resolución final, y entiende que cualquier decisión emitida por "
    "MercadoLibre será considerada como definitiva y vinculante para ambas partes "
    "involucradas en la transacción."
    ;
// Printed only at the end of the return sheet's customer copy, white on a dark band.
const char* const kNotaCertificacion =
    "Este comprobante certifica que el producto detallado ha sido devuelto correctamente, "
    "cumpliendo con nuestras políticas de devolución y garantía. Al firmar este documento, "
    "ambas partes confirman que el producto ha sido recibido en las condiciones descritas."
    ;

namespace {

// Border colour of every row cell and band title.
const pdf::Color kOutline = pdf::rgb_hex("#cccccc");
// Colour of the dashed line between the two copies.
const pdf::Color kCutLine = pdf::rgb_hex("#888888");

// Height in points of every table row; section and footer bars use kBarHeight, one point taller.
constexpr double kRowHeight = 13;
constexpr double kBarHeight = 14;

// The first `count` characters (code points, not bytes) of a text.
std::string first_chars(std::string_view text, std::size_t count) {
  // Counting in UTF-32 keeps a multi-byte character whole: "Devolución" cut to 9 gives
  // "Devolució", where a byte cut could split the "ó". A text already short enough comes back
  // unchanged, without the round trip.
  std::u32string chars = utf8_to_u32(text);
  if (chars.size() <= count) return std::string(text);
  chars.resize(count);
  return u32_to_utf8(chars);
}

std::string field(const Json& data, const char* key) { return value_text(get_or_null(data, key)); }

void text_at(pdf::Page& page, pdf::Font font, double size, const pdf::Color& color, double x,
             double baseline, std::string_view text) {
  // Empty text sets neither font nor colour, so the page keeps whatever state the previous call
  // left.
  if (text.empty()) return;
  page.set_font(font, size);
  page.set_fill_color(color);
  page.text(x, baseline, text);
}

void outline(pdf::Page& page, double x, double y, double w, double h) {
  // Width and colour are set on each call because the signature line and the cut stroke with other
  // settings.
  page.set_line_width(1);
  page.set_stroke_color(kOutline);
  page.stroke_rect(x, y, w, h);
}

// Where an observation starts: at `planned` from the row's left edge, or,
// when the "OBSERVACIONES:" caption reaches past that point, 3 pt after the
// caption (the caption's own inset), so the two texts never print over each
// other.
double observation_x(const pdf::Page& page, double x, double planned) {
  // If the caption measured 50 pt, caption_end is x+53; the wide row (planned 55) then starts at
  // max(x+55, x+56) = x+56, while a 45 pt caption leaves the planned x+55.
  const double caption_end = x + 3 + page.text_width("OBSERVACIONES:", pdf::Font::helvetica_bold, 7);
  return std::max(x + planned, caption_end + 3);
}

// A full-width cell that titles the rows under it ("Producto Devuelto").
double draw_band_title(Canvas& canvas, std::string_view title, double x, double y, double w) {
  // Takes one row height below y, like a data row, with the title left-aligned rather than
  // centred.
  outline(canvas.page, x, y - kRowHeight, w, kRowHeight);
  text_at(canvas.page, pdf::Font::helvetica_bold, 7.5, BLACK, x + 3, y - 9, title);
  return y - kRowHeight;
}

// The return sheet's reception row: where the product was received, and who
// received it (store copy) or who brought it (customer copy).
double draw_reception_row(Canvas& canvas, std::string_view left, std::string_view right, double x,
                          double y, double w) {
  // Two equal cells; each side's text is cut to 55 characters and starts 3 pt inside its cell.
  outline(canvas.page, x, y - kRowHeight, w / 2, kRowHeight);
  outline(canvas.page, x + w / 2, y - kRowHeight, w / 2, kRowHeight);
  text_at(canvas.page, pdf::Font::helvetica_bold, 7, BLACK, x + 3, y - 9.5, first_chars(left, 55));
  text_at(canvas.page, pdf::Font::helvetica_bold, 7, BLACK, x + w / 2 + 3, y - 9.5,
          first_chars(right, 55));
  return y - kRowHeight;
}

// The return sheet's observation row spans the whole width, so it shows more
// of the observation than the exchange sheet's half cell.
double draw_wide_obs_row(Canvas& canvas, std::string_view observation, double x, double y, double w) {
  outline(canvas.page, x, y - kRowHeight, w, kRowHeight);
  text_at(canvas.page, pdf::Font::helvetica_bold, 7, BLACK, x + 3, y - 9.5, "OBSERVACIONES:");
  // Starts 55 pt in unless the caption reaches further, and keeps up to 80 characters because it
  // has the whole row.
  text_at(canvas.page, pdf::Font::helvetica, 7, BLACK, observation_x(canvas.page, x, 55), y - 9.5,
          first_chars(observation, 80));
  return y - kRowHeight;
}

// The customer copy of the return sheet ends with the certification note,
// white on a dark band sized to the note.
double draw_certification_band(Canvas& canvas, double x, double y, double w) {
  ParagraphStyle style;
  style.font = pdf::Font::helvetica;
  style.size = 6;
  style.leading = 8;
  style.color = WHITE;
  style.background = DARK_GRAY;
  // Laid out 6 pt narrower than the band for a 3 pt inset on each side; the band's height follows
  // the wrapped paragraph's height.
  const Paragraph note = layout_paragraph(canvas.page, kNotaCertificacion, w - 6, style);
  const double h = note.height();
  canvas.page.set_fill_color(DARK_GRAY);
  // The band runs from y down to 4 pt below the text's height, and the return leaves another 4 pt
  // under it.
  canvas.page.fill_rect(x, y - h - 4, w, h + 4);
  draw_paragraph(canvas.page, note, style, x + 3, y - 2);
  return y - h - 8;
}

void draw_date_line(Canvas& canvas, std::string_view caption, const Json& data, double baseline) {
  canvas.page.set_font(pdf::Font::helvetica_bold, 8);
  canvas.page.set_fill_color(DARK_GRAY);
  // Right-aligned at the right margin; the caption differs by sheet and the date is the request's
  // fecha as given.
  canvas.page.text_right(PAGE_W - MARGIN, baseline, std::string(caption) + field(data, "fecha"));
}

using HalfBuilder = double (*)(Canvas&, const Json&, double, double, double, std::string_view);

// Both sheets share the page: date line, store copy, cut line, date line,
// customer copy. The file is written only once the page is complete.
void write_sheet(const Json& data, const std::filesystem::path& output,
                 const std::filesystem::path& icon_path, std::string_view date_caption,
                 HalfBuilder build_half) {
  pdf::Document document;
  // The logo slot starts empty; load_logo fills it only when the icon can be read and the PDF
  // accepts the picture.
  Canvas canvas{document.add_page(PAGE_W, PAGE_H), std::nullopt};
  load_logo(document, canvas, icon_path);
  const double w = PAGE_W - 2 * MARGIN;
  // The cut sits at half the page height; the store copy starts 12 pt below the top edge and the
  // customer copy 4 pt below the cut, each under its own date line.
  const double cut = PAGE_H / 2;

  draw_date_line(canvas, date_caption, data, PAGE_H - 10);
  build_half(canvas, data, MARGIN, PAGE_H - 12, w, "tienda");
  draw_dashed_cut(canvas, cut, MARGIN, PAGE_W);
  draw_date_line(canvas, date_caption, data, cut - 2);
  build_half(canvas, data, MARGIN, cut - 4, w, "cliente");

  // `output` is untouched until the whole page is built, and write_file_atomic then replaces it in
  // one step.
  write_file_atomic(output, document.save());
}

}  // namespace

void load_logo(pdf::Document& document, Canvas& canvas, const std::filesystem::path& icon_path) {
  // Cleared first so a canvas reused with another document never keeps a picture loaded into a
  // different one.
  canvas.logo.reset();
  const std::optional<png::Picture> picture = read_ico_file(icon_path);
  // An icon that cannot be read leaves the slot empty, and draw_logo draws its placeholder
  // instead.
  if (!picture) return;
  try {
    canvas.logo = document.load_picture(*picture);
  } catch (const std::exception&) {
    canvas.logo.reset();  // the placeholder stands in for a picture the PDF cannot take
  }
}

void draw_logo(Canvas& canvas, double x, double y, double size) {
  pdf::Page& page = canvas.page;
  if (canvas.logo) {
    // The picture is drawn into a square of side `size` centred on (x, y).
    page.draw_image(*canvas.logo, pdf::Box{x - size / 2, y - size / 2, size, size});
    return;
  }
  page.set_fill_color(DARK_GRAY);
  // Placeholder: a dark disc of diameter `size` with a white "S"; its baseline 0.22 times size
  // below the centre brings the 0.6-size letter near the middle. In the header, size 22 gives
  // radius 11 and a 13.2 pt letter.
  page.fill_circle(x, y, size / 2);
  page.set_font(pdf::Font::helvetica_bold, 0.6 * size);
  page.set_fill_color(WHITE);
  page.text_centred(x, y - 0.22 * size, "S");
}

double draw_header(Canvas& canvas, std::string_view title, double y, double width, double x) {
  pdf::Page& page = canvas.page;
  page.set_fill_color(WHITE);
  // A white 32 pt block covers the header area; the logo centre sits 18 pt in and 16 pt down, half
  // the block height, and the title is centred on the full width.
  page.fill_rect(x, y - 32, width, 32);
  draw_logo(canvas, x + 18, y - 16, 22);
  page.set_font(pdf::Font::helvetica_bold, 18);
  page.set_fill_color(BLACK);
  page.text_centred(x + width / 2, y - 23, title);
  return y - 32;
}

double draw_section_header(Canvas& canvas, std::string_view text, double x, double y, double w) {
  pdf::Page& page = canvas.page;
  page.set_fill_color(DARK_GRAY);
  // Dark bar of kBarHeight with white text centred, used for "DATOS COMPRA".
  page.fill_rect(x, y - kBarHeight, w, kBarHeight);
  page.set_font(pdf::Font::helvetica_bold, 8);
  page.set_fill_color(WHITE);
  page.text_centred(x + w / 2, y - 11, text);
  return y - kBarHeight;
}

double draw_row(Canvas& canvas, std::string_view caption, std::string_view value, double x,
                double y, double w, std::optional<pdf::Color> background) {
  pdf::Page& page = canvas.page;
  // The caption takes 38% of the width: at w = 500 the caption cell is 190 pt and the value starts
  // at x+193.
  const double caption_w = 0.38 * w;
  const double bottom = y - kRowHeight;
  // The background is filled before the outlines so the borders are drawn over it; the builders
  // alternate LIGHT_GRAY rows with unfilled ones.
  if (background) {
    page.set_fill_color(*background);
    page.fill_rect(x, bottom, w, kRowHeight);
  }
  outline(page, x, bottom, caption_w, kRowHeight);
  outline(page, x + caption_w, bottom, w - caption_w, kRowHeight);
  // Black is set here because the caption is drawn directly rather than through text_at.
  page.set_fill_color(BLACK);
  page.set_font(pdf::Font::helvetica_bold, 7.5);
  page.text_centred(x + caption_w / 2, y - 9.5, caption);
  text_at(page, pdf::Font::helvetica, 7.5, BLACK, x + caption_w + 3, y - 9.5, value);
  return bottom;
}

double draw_obs_row(Canvas& canvas, std::string_view observation, std::string_view reception,
                    double x, double y, double w) {
  pdf::Page& page = canvas.page;
  // Exchange sheet's row: the observation in the left half (up to 60 characters, from 52 pt in)
  // and the reception text in the right half.
  outline(page, x, y - kRowHeight, w / 2, kRowHeight);
  outline(page, x + w / 2, y - kRowHeight, w / 2, kRowHeight);
  text_at(page, pdf::Font::helvetica_bold, 7, BLACK, x + 3, y - 9.5, "OBSERVACIONES:");
  text_at(page, pdf::Font::helvetica, 7, BLACK, observation_x(page, x, 52), y - 9.5,
          first_chars(observation, 60));
  text_at(page, pdf::Font::helvetica_bold, 7, BLACK, x + w / 2 + 3, y - 9.5,
          first_chars(reception, 55));
  return y - kRowHeight;
}

double draw_legal_text(Canvas& canvas, std::string_view text, double x, double y, double w) {
  ParagraphStyle style;
  style.font = pdf::Font::helvetica;
  style.size = 6.5;
  style.leading = 9;
  style.color = BLACK;
  // Wrapped 6 pt narrower than w and drawn 3 pt in, 2 pt below y; the return leaves 6 pt under the
  // paragraph.
  const Paragraph paragraph = layout_paragraph(canvas.page, text, w - 6, style);
  draw_paragraph(canvas.page, paragraph, style, x + 3, y - 2);
  return y - paragraph.height() - 6;
}

double draw_firma(Canvas& canvas, double x, double y, double w) {
  pdf::Page& page = canvas.page;
  // The caption starts a quarter of the width in, and the 90 pt signing line begins 90 pt after
  // the caption's start, on its baseline.
  const double left = x + w / 4;
  text_at(page, pdf::Font::helvetica_bold, 8, BLACK, left, y - 4, "Firma y Aclaracion:");
  page.set_line_width(1);
  page.set_stroke_color(BLACK);
  page.line(left + 90, y - 4, left + 180, y - 4);
  return y - 12;
}

double draw_footer_bar(Canvas& canvas, double x, double y, double w) {
  pdf::Page& page = canvas.page;
  page.set_fill_color(DARK_GRAY);
  page.fill_rect(x, y - kBarHeight, w, kBarHeight);
  page.set_font(pdf::Font::helvetica, 8);
  page.set_fill_color(WHITE);
  // Fixed text, the same on every copy that ends with this bar.
  page.text_centred(x + w / 2, y - 11, "Korvane - RMA");
  return y - kBarHeight;
}

void draw_dashed_cut(Canvas& canvas, double y, double margin, double page_width) {
  pdf::Page& page = canvas.page;
  page.set_line_width(1);
  page.set_stroke_color(kCutLine);
  // The dash is reset right after the line, so the customer copy's outlines drawn next come out
  // solid.
  page.set_dash({4, 4});
  page.line(margin, y, page_width - margin, y);
  page.set_dash({});
}

double build_cambio_half(Canvas& canvas, const Json& data, double x, double y, double w,
                         std::string_view copia) {
  // Each step starts at the y the previous one returned; a 2 pt gap follows the header.
  y = draw_header(canvas, "Comprobante de Cambio", y, w, x) - 2;
  y = draw_section_header(canvas, "DATOS COMPRA", x, y, w);
  y = draw_row(canvas, "Nombre Completo", field(data, "nombre"), x, y, w, LIGHT_GRAY);
  y = draw_row(canvas, "Usuario ML", field(data, "usuario_ml"), x, y, w);
  y = draw_row(canvas, "Numero de PEDIDO", field(data, "nro_pedido"), x, y, w, LIGHT_GRAY);
  y = draw_band_title(canvas, "Producto Devuelto", x, y, w);
  y = draw_row(canvas, "SKU", field(data, "sku_devuelto"), x, y, w, LIGHT_GRAY);
  y = draw_row(canvas, "Serial de producto Devuelto", field(data, "serial_devuelto"), x, y, w);
  y = draw_band_title(canvas, "Producto Retirado", x, y, w);
  y = draw_row(canvas, "SKU", field(data, "sku_retirado"), x, y, w, LIGHT_GRAY);
  y = draw_row(canvas, "Serial de producto Retirado", field(data, "serial_retirado"), x, y, w);
  // The store copy names who received the product; the customer copy names the address and who
  // returned and took the products.
  const std::string reception =
      copia == "tienda"
          ? "RECEPCIONADO POR:    " + field(data, "recepcionado_por")
          : "Recepcionado en: " + field(data, "direccion") + "  Devuelto y Retirado por: " +
                field(data, "devuelto_por");
  y = draw_obs_row(canvas, field(data, "observaciones"), reception, x, y, w);
  // 4 pt of space above and below the legal text, and again below the signature line.
  y = draw_legal_text(canvas, kTextoLegalCambio, x, y - 4, w) - 4;
  y = draw_firma(canvas, x, y, w) - 4;
  return draw_footer_bar(canvas, x, y, w);
}

double build_devolucion_half(Canvas& canvas, const Json& data, double x, double y, double w,
                             std::string_view copia) {
  const bool tienda = copia == "tienda";
  y = draw_header(canvas, "Comprobante de Devolucion", y, w, x) - 2;
  y = draw_section_header(canvas, "DATOS COMPRA", x, y, w);
  y = draw_row(canvas, "Nombre Completo", field(data, "nombre"), x, y, w, LIGHT_GRAY);
  y = draw_row(canvas, "Usuario ML", field(data, "usuario_ml"), x, y, w);
  y = draw_row(canvas, "Numero de PEDIDO", field(data, "nro_pedido"), x, y, w, LIGHT_GRAY);
  y = draw_row(canvas, "Producto", field(data, "producto"), x, y, w);
  y = draw_row(canvas, "SKU", field(data, "sku"), x, y, w, LIGHT_GRAY);
  // Unlike the exchange sheet, the reception text gets a row of its own and the observation a
  // full-width row.
  y = draw_reception_row(canvas, "Recepcionado en:   " + field(data, "direccion"),
                         tienda ? "Recepcionado por:   " + field(data, "recepcionado_por")
                                : "Devuelto por:   " + field(data, "devuelto_por"),
                         x, y, w);
  y = draw_wide_obs_row(canvas, field(data, "observaciones"), x, y, w);
  y = draw_legal_text(canvas, kTextoLegalDevolucion, x, y - 4, w) - 4;
  y = draw_firma(canvas, x, y, w) - 4;
  // Only the store copy ends with the footer bar; the customer copy ends with the certification
  // band instead.
  return tienda ? draw_footer_bar(canvas, x, y, w) : draw_certification_band(canvas, x, y, w);
}

// Default icon: the logo file in the platform's resource folder.
std::filesystem::path logo_path() { return platform::resource_dir() / kLogoFileName; }

void generar_comprobante_cambio(const Json& data, const std::filesystem::path& output,
                                std::ostream& out, const std::filesystem::path& icon_path) {
  // The exchange sheet's date caption is upper-case; the return sheet's is not.
  write_sheet(data, output, icon_path, "FECHA: ", build_cambio_half);
  // The confirmation line goes to `out`; the two-argument overload sends it to standard output
  // with the default logo.
  out << "✓ Comprobante de Cambio generado: " << output.string() << std::endl;
}

void generar_comprobante_cambio(const Json& data, const std::filesystem::path& output) {
  generar_comprobante_cambio(data, output, std::cout, logo_path());
}

void generar_comprobante_devolucion(const Json& data, const std::filesystem::path& output,
                                    std::ostream& out, const std::filesystem::path& icon_path) {
  write_sheet(data, output, icon_path, "Fecha: ", build_devolucion_half);
  out << "✓ Comprobante de Devolución generado: " << output.string() << std::endl;
}

void generar_comprobante_devolucion(const Json& data, const std::filesystem::path& output) {
  generar_comprobante_devolucion(data, output, std::cout, logo_path());
}

}  // namespace kv::generador_comprobantes
