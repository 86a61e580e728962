/*
 * Splits each source line of a text into words, packs them greedily onto lines whose measured
 * width fits, and draws those lines centred at a fixed leading. layout_paragraph binds a page's
 * font metrics to wrap_words, so the paragraph's height is known before draw_paragraph paints the
 * background band and then the text.
 */
#include "documents/paragraph.h"

#include <algorithm>

namespace kv {

namespace {

// A newline is not blank here: wrap_words cuts the text at each '\n' before words_of sees a line.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The words are views into `line`, valid only while the caller's text lives; "  a \t b " gives "a"
// and "b".
std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_blank(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !is_blank(line[i])) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

}  // namespace

std::vector<std::string> wrap_words(std::string_view text, double width, const MeasureText& measure) {
  // Measurements in points are sums of glyph widths: a hair of tolerance keeps
  // a line that fits exactly from being pushed down by rounding.
  constexpr double kTolerance = 1e-6;
  std::vector<std::string> lines;
  bool any_word = false;
  std::size_t start = 0;
  // The <= lets a text ending in '\n' visit one last empty segment, so "a\n" gives "a" then "";
  // start = end + 1 then passes the size and ends the loop.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::vector<std::string_view> words = words_of(text.substr(start, end - start));
    if (words.empty()) lines.emplace_back();
    std::string current;
    for (std::string_view word : words) {
      any_word = true;
      // The first word of a line goes in unmeasured, which is how an overlong word ends up alone
      // on its line.
      if (current.empty()) {
        current = word;
        continue;
      }
      std::string candidate = current + " " + std::string(word);
      if (measure(candidate) <= width + kTolerance) {
        current = std::move(candidate);
      } else {
        lines.push_back(std::move(current));
        current = word;
      }
    }
    if (!current.empty()) lines.push_back(std::move(current));
    start = end + 1;
  }
  // Empty or all-blank text would otherwise leave empty lines and a nonzero height.
  if (!any_word) lines.clear();
  return lines;
}

Paragraph layout_paragraph(const pdf::Page& page, std::string_view text, double width,
                           const ParagraphStyle& style) {
  Paragraph paragraph;
  paragraph.width = width;
  paragraph.leading = style.leading;
  paragraph.lines = wrap_words(text, width, [&](std::string_view line) {
    return page.text_width(line, style.font, style.size);
  });
  return paragraph;
}

void draw_paragraph(pdf::Page& page, const Paragraph& paragraph, const ParagraphStyle& style,
                    double left, double top) {
  if (style.background) {
    page.set_fill_color(*style.background);
    page.fill_rect(left, top - paragraph.height(), paragraph.width, paragraph.height());
  }
  page.set_fill_color(style.color);
  page.set_font(style.font, style.size);
  const double middle = left + paragraph.width / 2;
  for (std::size_t i = 0; i < paragraph.lines.size(); ++i) {
    // An empty line still takes its slot, so later lines keep their places.
    if (paragraph.lines[i].empty()) continue;
    const double baseline = top - static_cast<double>(i) * paragraph.leading - style.size;
    page.text_centred(middle, baseline, paragraph.lines[i]);
  }
}

}  // namespace kv
