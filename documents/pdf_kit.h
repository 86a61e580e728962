// A small drawing layer over libharu shared by every PDF the documents
// subsystem writes. It keeps the libharu rules in one place:
//  - libharu reports errors through a callback; here every call checks it and
//    a failure becomes a kv::pdf::Error exception (never a half-drawn page
//    passed on silently);
//  - the two standard fonts, Helvetica and Helvetica-Bold, are used by name in
//    WinAnsiEncoding with their standard metrics (nothing embedded);
//  - text is given in UTF-8 and converted to Windows-1252 here; a character
//    the code page cannot hold prints as "?" so it is never dropped silently;
//  - pictures are decoded by libpng to 8-bit samples and placed as raw images
//    with a soft mask for their alpha (16-bit PNGs included);
//  - streams are compressed.
// Coordinates are PDF points, origin at the lower-left corner, y upwards.
// Objects of this layer are for one thread at a time; separate Documents
// share nothing.
#pragma once

#include <hpdf.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "documents/png_image.h"

namespace kv::pdf {

// A4 portrait in points (210 x 297 mm).
inline constexpr double kA4Width = 595.2756;
inline constexpr double kA4Height = 841.8898;

// Millimetres to points.
inline constexpr double mm(double millimetres) { return millimetres * 72.0 / 25.4; }

// A colour with components from 0 to 1.
struct Color {
  double r = 0, g = 0, b = 0;
};

// "#RRGGBB", "RRGGBB", "#RGB" or "RGB" (hex digits in either case) as a
// Color. Throws std::invalid_argument for anything else.
Color rgb_hex(std::string_view hex);

inline constexpr Color kBlack{0, 0, 0};
inline constexpr Color kWhite{1, 1, 1};

enum class Font { helvetica, helvetica_bold };

// A libharu failure: its error and detail codes, and what was being done.
class Error : public std::runtime_error {
 public:
  Error(const std::string& what, unsigned long code, unsigned long detail);
  unsigned long code() const { return code_; }
  unsigned long detail() const { return detail_; }

 private:
  unsigned long code_;
  unsigned long detail_;
};

// UTF-8 text as the bytes the standard fonts print in WinAnsiEncoding:
// Windows-1252, with "?" for every character the code page lacks and for
// control characters (which have no glyph); tabs and line ends become blanks
// because every text of this layer is one line. Ill-formed UTF-8 prints "?"
// too.
std::string to_winansi(std::string_view utf8);

// A placement rectangle: lower-left corner, width and height.
struct Box {
  double x = 0, y = 0, width = 0, height = 0;
};

// The largest box of the given aspect (image_width : image_height) that fits
// inside `frame`, centred in it. A degenerate image size gives `frame`.
Box fit_centred(double image_width, double image_height, const Box& frame);

class Document;

namespace detail {
// The first libharu failure reported since the last check.
struct ErrorSlot {
  unsigned long code = 0;
  unsigned long detail = 0;
};
}  // namespace detail

// A picture loaded into one Document; valid while that Document lives.
class Image {
 public:
  // Size in pixels.
  unsigned width() const { return width_; }
  unsigned height() const { return height_; }

 private:
  friend class Document;
  friend class Page;
  HPDF_Image handle_ = nullptr;
  unsigned width_ = 0, height_ = 0;
};

// One page of a Document; a light handle, valid while its Document lives.
// Every call throws kv::pdf::Error when libharu reports a failure.
class Page {
 public:
  double width() const;
  double height() const;

  // Fonts and text. Texts are UTF-8 (see to_winansi). A text call without a
  // font chosen first throws. `y` is always the baseline.
  void set_font(Font font, double size);
  // Width in points of `text` in the current font and size.
  double text_width(std::string_view text) const;
  // Width in points of `text` in the given font and size (the current font
  // stays as it was).
  double text_width(std::string_view text, Font font, double size) const;
  // Text starting at x.
  void text(double x, double y, std::string_view text);
  // Text whose middle is at x.
  void text_centred(double x, double y, std::string_view text);
  // Text ending at x.
  void text_right(double x, double y, std::string_view text);

  // Colours: fill for areas and text, stroke for lines and outlines.
  void set_fill_color(const Color& color);
  void set_stroke_color(const Color& color);
  // Opacity of fills (and text) from 0 to 1, through an ExtGState; makes the
  // document PDF 1.4.
  void set_fill_alpha(double alpha);

  // Lines. The width is the PDF default (1 pt) until set.
  void set_line_width(double width);
  // Dash pattern of on/off lengths in points (at most 8 numbers); an empty
  // pattern draws solid lines again.
  void set_dash(std::initializer_list<unsigned> pattern, unsigned phase = 0);
  void line(double x1, double y1, double x2, double y2);

  // Areas. `stroke_*` draws the outline only, `fill_*` the filled area without
  // an outline, `fill_stroke_*` both.
  void stroke_rect(double x, double y, double width, double height);
  void fill_rect(double x, double y, double width, double height);
  void fill_stroke_rect(double x, double y, double width, double height);
  void stroke_circle(double cx, double cy, double radius);
  void fill_circle(double cx, double cy, double radius);

  // Graphics state (colours, alpha, line style, coordinate changes).
  void save_state();
  void restore_state();
  // Coordinate changes, applied to everything drawn afterwards.
  void translate(double dx, double dy);
  // Counter-clockwise by `degrees`.
  void rotate(double degrees);

  // Draws a loaded image stretched to the box.
  void draw_image(const Image& image, const Box& box);

 private:
  friend class Document;
  Page(Document* doc, HPDF_Page page) : doc_(doc), page_(page) {}
  Document* doc_;
  HPDF_Page page_;
};

// One PDF being written. Not copyable and not movable (libharu's error
// callback holds its address).
class Document {
 public:
  // Starts an empty document with compression on. Throws Error when libharu
  // cannot start one.
  Document();
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // Appends a page of the given size in points.
  Page add_page(double width = kA4Width, double height = kA4Height);

  // The document title (Info dictionary). Characters beyond Latin-1 print as
  // "?", since the entry is written in PDFDocEncoding.
  void set_title(std::string_view utf8);

  // Loads a PNG held in memory (any depth or colour type). Throws
  // std::runtime_error for bytes libpng cannot decode.
  Image load_png(std::string_view png_bytes);

  // Loads a decoded picture: 4 channels as RGB with a soft mask from the
  // alpha, 2 channels as grey with a soft mask, 1 channel as grey. A soft
  // mask makes the document PDF 1.4.
  Image load_picture(const png::Picture& picture);

  // The finished document's bytes. Pages added afterwards would belong to a
  // later save.
  std::string save();

  // The libharu handle, for what this layer does not cover.
  HPDF_Doc handle() const { return doc_; }

 private:
  friend class Page;
  // Throws the pending libharu error, if any, naming `what`.
  void check(const char* what);
  HPDF_Font font(Font which);
  HPDF_ExtGState fill_alpha_state(double alpha);
  void require_version_14();

  detail::ErrorSlot error_;
  HPDF_Doc doc_ = nullptr;
  HPDF_Font fonts_[2] = {nullptr, nullptr};
  std::map<double, HPDF_ExtGState> alpha_states_;
};

}  // namespace kv::pdf
