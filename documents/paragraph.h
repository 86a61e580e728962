// Paragraph layout for the running texts of the sheets (the legal texts and
// the certification note): words wrapped to a width, each line centred, lines
// at a fixed leading, and the height known before anything is drawn, so the
// caller can lay a band under the text first.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "documents/pdf_kit.h"

namespace kv {

// The printed width of a text in points.
using MeasureText = std::function<double(std::string_view)>;

// Breaks `text` into lines no wider than `width` as `measure` sees them.
// Words are runs of characters between blanks or tabs; the blanks between two
// words on a line print as one. Each line break of the text starts a new
// line, and a line of the text holding nothing but blanks gives an empty line
// (so "a\n\nb" is "a", "", "b"). A word wider than `width` alone takes a line
// of its own and is never split. Text with no words at all gives no lines.
std::vector<std::string> wrap_words(std::string_view text, double width, const MeasureText& measure);

// How a paragraph prints.
struct ParagraphStyle {
  pdf::Font font = pdf::Font::helvetica;
  double size = 10;     // font size, points
  double leading = 12;  // distance from one line to the next, points
  pdf::Color color = pdf::kBlack;
  std::optional<pdf::Color> background;  // filled under the whole box
};

// A paragraph laid out for one width and style.
struct Paragraph {
  std::vector<std::string> lines;
  double width = 0;
  double leading = 0;
  // Number of lines times the leading.
  double height() const { return static_cast<double>(lines.size()) * leading; }
};

// Lays `text` out (see wrap_words) to `width` in the style's font and size,
// measured with the standard font metrics of `page`'s document.
Paragraph layout_paragraph(const pdf::Page& page, std::string_view text, double width,
                           const ParagraphStyle& style);

// Draws a laid-out paragraph in the box whose left edge is `left` and whose
// top edge is `top`: first the background, when the style has one, over the
// whole box (width by height); then each line centred in the width. Line i
// (from 0) takes the slot from top - i * leading downwards, with its baseline
// one font size below the slot's top. Leaves the fill colour and font as the
// style set them.
void draw_paragraph(pdf::Page& page, const Paragraph& paragraph, const ParagraphStyle& style,
                    double left, double top);

}  // namespace kv
