// Two-copy voucher sheets: one A4 page holding the same voucher twice, the
// store copy ("tienda") on the upper half and the customer copy ("cliente") on
// the lower half, with a dashed cut line between them, so that one printout
// gives branch and customer a copy each to sign.
//
// Coordinates are PDF points, origin at the lower-left corner, y upwards. The
// routines that lay out a copy receive the top edge y of what they draw and
// return the y of its bottom edge, so a copy is drawn from the top down by
// handing each result to the next routine.
//
// Voucher data is a Json object of texts under the Spanish keys the console
// form fills (`fecha`, `nombre`, `usuario_ml`, `nro_pedido`, `producto`,
// `sku`, `sku_devuelto`, `serial_devuelto`, `sku_retirado`,
// `serial_retirado`, `observaciones`, `recepcionado_por`, `direccion`,
// `devuelto_por`). Values print as they stand; a missing or empty value
// prints nothing.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "documents/pdf_kit.h"

namespace kv::generador_comprobantes {

// A4 portrait, with a 15 mm margin left and right.
inline constexpr double PAGE_W = pdf::kA4Width;
inline constexpr double PAGE_H = pdf::kA4Height;
inline constexpr double MARGIN = pdf::mm(15);

inline const pdf::Color DARK_GRAY = pdf::rgb_hex("#2d2d2d");
inline const pdf::Color LIGHT_GRAY = pdf::rgb_hex("#f0f0f0");
inline const pdf::Color WHITE = pdf::kWhite;
inline const pdf::Color BLACK = pdf::kBlack;

// The icon drawn in each copy's header, looked for in the resource folder.
inline constexpr const char* kLogoFileName = "kv_logo_iso_ico.ico";

// The legal texts (three paragraphs separated by one empty line) and the
// certification note of the return sheet's customer copy.
extern const char* const kTextoLegalCambio;
extern const char* const kTextoLegalDevolucion;
extern const char* const kNotaCertificacion;

// The page being drawn, and the logo picture loaded once for both copies.
struct Canvas {
  pdf::Page page;
  // Nothing: the icon was missing or unreadable and the placeholder is drawn.
  std::optional<pdf::Image> logo;
};

// Reads the icon at `icon_path` (see read_ico) into the canvas's document.
// Leaves `canvas.logo` empty when the file is missing or cannot be read or
// loaded; never throws for that.
void load_logo(pdf::Document& document, Canvas& canvas, const std::filesystem::path& icon_path);

// The logo as a `size` by `size` square centred on (x, y), its transparent
// parts left transparent. Without a logo picture: a DARK_GRAY disc of
// diameter `size` with a white "S" in Helvetica-Bold of 0.6 * size, centred
// on x, baseline 0.22 * size below y.
void draw_logo(Canvas& canvas, double x, double y, double size);

// A white band `width` wide and 32 pt high from (x, y) down, the logo (size
// 22) centred at (x + 18, y - 16), and `title` in Helvetica-Bold 18 centred on
// the band, baseline y - 23. Returns y - 32.
double draw_header(Canvas& canvas, std::string_view title, double y, double width, double x);

// A DARK_GRAY bar 14 pt high with `text` in white Helvetica-Bold 8 centred,
// baseline y - 11. Returns y - 14.
double draw_section_header(Canvas& canvas, std::string_view text, double x, double y, double w);

// A row 13 pt high: the caption cell (0.38 * w) with the caption in
// Helvetica-Bold 7.5 centred, the value cell with the value whole in
// Helvetica 7.5 from 3 pt inside it, both baselines y - 9.5; the row filled
// with `background` first when given, both cells outlined in #cccccc.
// Returns y - 13.
double draw_row(Canvas& canvas, std::string_view caption, std::string_view value, double x,
                double y, double w, std::optional<pdf::Color> background = std::nullopt);

// A row 13 pt high of two half-width cells outlined in #cccccc: on the
// baseline y - 9.5, "OBSERVACIONES:" in Helvetica-Bold 7 from x + 3, the
// first 60 characters of `observation` in Helvetica 7 from x + 52 or, since
// the caption reaches past that, from 3 pt after the caption's end, and the
// first 55 characters of `reception` in Helvetica-Bold 7 from x + w/2 + 3.
// Returns y - 13.
double draw_obs_row(Canvas& canvas, std::string_view observation, std::string_view reception,
                    double x, double y, double w);

// `text` as a paragraph (Helvetica 6.5, leading 9, centred lines, black) laid
// out to w - 6, its box's left edge at x + 3 and top 2 pt below y. Returns
// y - h - 6, h being the paragraph's height.
double draw_legal_text(Canvas& canvas, std::string_view text, double x, double y, double w);

// "Firma y Aclaracion:" in Helvetica-Bold 8 from x + w/4, baseline y - 4, and
// a black line on that baseline from x + w/4 + 90 to x + w/4 + 180.
// Returns y - 12.
double draw_firma(Canvas& canvas, double x, double y, double w);

// A DARK_GRAY bar 14 pt high with "Korvane - RMA" in white Helvetica 8
// centred, baseline y - 11. Returns y - 14.
double draw_footer_bar(Canvas& canvas, double x, double y, double w);

// A #888888 line at height y from `margin` to `page_width - margin`, dashed 4
// on and 4 off; lines drawn afterwards are solid again.
void draw_dashed_cut(Canvas& canvas, double y, double margin, double page_width);

// One copy of the exchange sheet from top y down; `copia` is "tienda" (store
// copy) or "cliente" (customer copy), which differ in the reception text.
// Returns the copy's bottom y.
double build_cambio_half(Canvas& canvas, const Json& data, double x, double y, double w,
                         std::string_view copia);

// One copy of the return sheet; the store copy ends with the footer bar, the
// customer copy with the certification band. Returns the copy's bottom y.
double build_devolucion_half(Canvas& canvas, const Json& data, double x, double y, double w,
                             std::string_view copia);

// Writes the exchange sheet to `output` (replacing a file of that name
// whole, never leaving half a file), then prints
// "✓ Comprobante de Cambio generado: <output>" on `out`. The logo is read
// from `icon_path`. Throws when the page cannot be drawn or the file cannot
// be written; nothing is printed then.
void generar_comprobante_cambio(const Json& data, const std::filesystem::path& output,
                                std::ostream& out, const std::filesystem::path& icon_path);
// The same, with standard output and the icon of the resource folder.
void generar_comprobante_cambio(const Json& data, const std::filesystem::path& output);

// The return sheet; prints "✓ Comprobante de Devolución generado: <output>".
void generar_comprobante_devolucion(const Json& data, const std::filesystem::path& output,
                                    std::ostream& out, const std::filesystem::path& icon_path);
void generar_comprobante_devolucion(const Json& data, const std::filesystem::path& output);

// The icon file of the resource folder.
std::filesystem::path logo_path();

}  // namespace kv::generador_comprobantes
