// The "POSTVENTA" watermark laid under every page of a voucher.
#pragma once

#include <string>
#include <string_view>

namespace kv {

// Lays each page of `pdf` over a page of its own size on which "POSTVENTA" is
// written faintly (grey 128, fill alpha 0.1, Helvetica-Bold at 0.14 of the
// smaller side, rotated 38 degrees about the page centre), so every mark of
// the voucher is drawn on top of the watermark. The result keeps the
// document's title and is at least PDF 1.4. Any failure gives `pdf` back
// unchanged: a voucher without watermark is still a valid voucher.
std::string _with_postventa_watermark(std::string_view pdf);

// The one-page document that carries the watermark alone, `width` x `height`
// points.
std::string postventa_watermark_page(double width, double height);

}  // namespace kv
