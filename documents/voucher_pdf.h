// The two one-page A4 vouchers of the post-sale desk, drawn in memory: the
// exchange voucher ("COMPROBANTE DE CAMBIO") and the return voucher
// ("COMPROBANTE DE DEVOLUCION"), with the drawing steps they share.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "documents/pdf_kit.h"
#include "documents/png_image.h"

namespace kv {

inline constexpr std::string_view POSTVENTA_FOOTER =
    "COMPROBANTE EMITIDO POR EL SECTOR DE POSTVENTA - KORVANE CENTRAL VALTIERA";
inline constexpr std::string_view CONDICION_ENTREGA =
    "El cliente debe entregar obligatoriamente el producto fallado/anterior junto con su "
    "respectiva caja y accesorios en la sucursal antes de que el personal le haga entrega del "
    "nuevo articulo. Sin la devolucion fisica previa, no se podra realizar el intercambio.";
inline constexpr std::string_view DISCLAIMER =
    "Este documento constituye un comprobante de cambio y remito interno para el control de "
    "stock de la empresa y la sucursal. No posee validez como factura legal ni documento fiscal "
    "equivalente.";
// The shared logo on the post-sale network drive, and the one shipped in
// static/.
inline constexpr std::string_view PROFORMA_LOGO = "Z:\\LOGOS\\kv_iso_negro.png";
inline constexpr std::string_view LOGO = "static/logo.png";

// The origin captions of the exchange voucher.
inline constexpr std::string_view kCaptionPagina = "Venta de Pagina";
inline constexpr std::string_view kCaptionMl = "Mercado Libre";

// A price as printed: empty values give "-"; otherwise the trimmed text,
// unchanged when it begins with "$" or is "-", else with "$ " in front.
std::string _money(const Json& value);

// A cell of a table row: width in points, value, right alignment or not.
struct Cell {
  double width;
  Json value;
  bool right = false;
};

// A black bar across the page at y (18 high) with `title` in white
// Helvetica-Bold 9. Returns y - 18.
double section(pdf::Page& page, std::string_view title, double y);

// A table row with its lower edge at y, `h` high, cells laid from x = 36, text
// in Helvetica `size`. Empty values print "-". A row whose three values read
// "codigo", "producto", "observaciones" (any case) is a product header row:
// vertical cell edges only and the baseline 6 above y. Over-long texts run
// past their cells.
void _row(pdf::Page& page, double y, const std::vector<Cell>& cells, double h, double size);

// Draws `text` wrapped greedily at blanks to `width` from (x, y) downwards,
// one `leading` a line; a word wider than `width` stands alone on its line.
// Returns one leading below the last line drawn, or y when there was no word.
double _wrap(pdf::Page& page, std::string_view text, double x, double y, double width,
             double size, double leading, bool bold);

// The logo of the vouchers: the drive-Z logo when it exists, else the shipped
// one; nothing when neither exists. It is the file's picture in grey with its
// own transparency (two channels). Read afresh at every call; throws when the
// chosen file exists but cannot be read as a PNG.
std::optional<png::Picture> _logo_reader();

// The exchange voucher for a request and its origin caption ("Venta de
// Pagina" or "Mercado Libre"), as PDF bytes.
std::string _comprobante_cambio_pdf(const Json& data, std::string_view origin_caption);

// The return voucher for a request (its `nro_pedido` already as printed), as
// PDF bytes.
std::string _comprobante_devolucion_pdf(const Json& data);

}  // namespace kv
