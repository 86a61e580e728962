/*
 * Exercises the small PDF layer: hex colours become 0–1 channels, UTF-8 text becomes single
 * WinAnsi bytes, an image size is fitted and centred in a frame, and a Document with its Page
 * turns library failures into exceptions while staying usable for drawing, measuring and saving.
 */
#include "documents/pdf_kit.h"

#include <gtest/gtest.h>

namespace kv::pdf {
namespace {

TEST(PdfKit, HexColours) {
  // Six or three hex digits, any case, with at most one leading '#'; each channel is its byte over
  // 255, and the short form repeats each digit, so "0a0" gives green 0xAA = 170/255.
  const std::pair<const char*, Color> good[] = {
      {"#000000", {0, 0, 0}}, {"FFFFFF", {1, 1, 1}}, {"#808080", {128 / 255.0, 128 / 255.0, 128 / 255.0}},
      {"#d9D9d9", {217 / 255.0, 217 / 255.0, 217 / 255.0}}, {"#f00", {1, 0, 0}}, {"0a0", {0, 170 / 255.0, 0}},
  };
  for (const auto& [hex, c] : good) {
    const Color got = rgb_hex(hex);
    EXPECT_DOUBLE_EQ(got.r, c.r) << hex;
    EXPECT_DOUBLE_EQ(got.g, c.g) << hex;
    EXPECT_DOUBLE_EQ(got.b, c.b) << hex;
  }
  // Refused: no digits, five or seven digits, a non-hex digit, a doubled '#', and an inner space.
  for (const char* bad : {"", "#", "#12345", "#1234567", "#GG0000", "##000000", "12 456"}) {
    EXPECT_THROW(rgb_hex(bad), std::invalid_argument) << bad;
  }
}

TEST(PdfKit, WinAnsiText) {
  // Latin-1 letters keep their code and €, en dash and curly quotes take WinAnsi 0x80, 0x96, 0x93
  // and 0x94; tab, LF and CR become spaces; any other character, NUL, control (U+0081 too) or
  // invalid byte becomes one '?'.
  const std::pair<std::string, std::string> cases[] = {
      {"Peña ó °", "Pe\xF1" "a \xF3 \xB0"},
      {"€ – “x”", "\x80 \x96 \x93x\x94"},
      {"漢字", "??"},
      {"a\tb\nc\rd", "a b c d"},
      {std::string("a\0b", 3), "a?b"},
      {"\x01\x7F\xC2\x81", "???"},
      {"ok\xFF", "ok?"},
  };
  for (const auto& [utf8, bytes] : cases) EXPECT_EQ(to_winansi(utf8), bytes) << utf8;
}

TEST(PdfKit, FitCentred) {
  const Box frame{10, 20, 46, 46};
  // A 100x50 image keeps its 2:1 shape at 46 by 23 and is centred: y = 20 + (46 − 23) / 2 = 31.5.
  // A 5x5 image is scaled up to fill the frame, and a zero width yields the frame itself.
  const std::tuple<double, double, Box> cases[] = {
      {100, 50, {10, 31.5, 46, 23}},
      {20, 40, {21.5, 20, 23, 46}},
      {5, 5, {10, 20, 46, 46}},
      {0, 5, frame},
  };
  for (const auto& [w, h, expected] : cases) {
    const Box got = fit_centred(w, h, frame);
    EXPECT_DOUBLE_EQ(got.x, expected.x);
    EXPECT_DOUBLE_EQ(got.y, expected.y);
    EXPECT_DOUBLE_EQ(got.width, expected.width);
    EXPECT_DOUBLE_EQ(got.height, expected.height);
  }
}

TEST(PdfKit, LibraryFailuresBecomeExceptions) {
  Document doc;
  Page page = doc.add_page();
  EXPECT_THROW(page.text(10, 10, "sin fuente"), Error);
  EXPECT_THROW(page.set_font(Font::helvetica, 0), Error);
  EXPECT_THROW(page.set_font(Font::helvetica, 601), Error);
  EXPECT_THROW(doc.load_png("no es un PNG"), std::runtime_error);
  // The document is still usable after a failure.
  page.set_font(Font::helvetica_bold, 10);
  EXPECT_DOUBLE_EQ(page.text_width("AB"), 14.44);  // 722 + 722 thousandths
  // Helvetica's A is 667 thousandths, so 2 × 667 × 10 / 1000 = 13.34.
  EXPECT_DOUBLE_EQ(page.text_width("AB", Font::helvetica, 10), 13.34);
  page.text_centred(100, 100, "Año");
  EXPECT_EQ(doc.save().substr(0, 5), "%PDF-");
}

}  // namespace
}  // namespace kv::pdf
