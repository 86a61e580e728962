/*
 * Wraps libharu behind Document, Page and Image, turning its error callback into C++ exceptions.
 * Document installs record_error with its own error slot; each libharu call is followed by
 * check(), which throws the first failure recorded as pdf::Error and resets the slot and the
 * library. Pages keep a pointer back to their document for fonts, alpha states and checks; fonts
 * and alpha states are created once per document and cached. Text is converted to Windows-1252 by
 * to_winansi before it is measured or drawn, and save streams the finished document out as bytes.
 */
#include "documents/pdf_kit.h"

#include <hpdf_doc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "common/text.h"

namespace kv::pdf {

namespace {

// libharu calls this instead of returning rich errors; the document keeps the
// first failure until the next check turns it into an exception.
void HPDF_STDCALL record_error(HPDF_STATUS error_no, HPDF_STATUS detail_no, void* user_data) {
  // user_data is the Document's error_ slot, registered with HPDF_New.
  auto* slot = static_cast<detail::ErrorSlot*>(user_data);
  // Only the first failure is kept; later ones, often its consequences, are dropped until check()
  // clears the slot.
  if (slot->code == 0) {
    slot->code = error_no;
    slot->detail = detail_no;
  }
}

// A -1 marks a character that is not hex; rgb_hex refuses it.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

HPDF_REAL real(double value) { return static_cast<HPDF_REAL>(value); }

const char* font_name(Font font) {
  // Any font other than helvetica_bold maps to plain Helvetica.
  return font == Font::helvetica_bold ? "Helvetica-Bold" : "Helvetica";
}

}  // namespace

Error::Error(const std::string& what, unsigned long code, unsigned long detail)
    : std::runtime_error([&] {
        char codes[64];
        // Code 0x15 with detail 3 appends " (libharu error 0x0015, detail 3)".
        std::snprintf(codes, sizeof codes, " (libharu error 0x%04lX, detail %lu)", code, detail);
        return what + codes;
      }()),
      code_(code),
      detail_(detail) {}

Color rgb_hex(std::string_view hex) {
  if (!hex.empty() && hex.front() == '#') hex.remove_prefix(1);
  // Checking the length first keeps the six-slot values array from overflowing.
  if (hex.size() != 3 && hex.size() != 6) throw std::invalid_argument("not an RGB hex colour");
  int values[6];
  for (size_t i = 0; i < hex.size(); ++i) {
    values[i] = hex_digit(hex[i]);
    if (values[i] < 0) throw std::invalid_argument("not an RGB hex colour");
  }
  auto component = [&](int index) {
    // A three-digit colour repeats each digit: "f80" gives 15*17 = 255, 8*17 = 136 and 0, so (1,
    // 0.533, 0); in "1a2b3c" the red is 1*16 + 10 = 26, so 26/255.
    int v = hex.size() == 3 ? values[index] * 17 : values[index * 2] * 16 + values[index * 2 + 1];
    return v / 255.0;
  };
  return Color{component(0), component(1), component(2)};
}

std::string to_winansi(std::string_view utf8) {
  std::u32string clean;
  clean.reserve(utf8.size());
  for (char32_t c : utf8_to_u32(utf8)) {
    // Whitespace controls become spaces, so words stay apart on a line.
    if (c == U'\t' || c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f') {
      clean.push_back(U' ');
    } else if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0xFFFD) {
      // Controls have no glyph, and a NUL would cut the text short in libharu.
      clean.push_back(U'?');
    } else {
      clean.push_back(c);
    }
  }
  // Back to UTF-8 and then Windows-1252, with '?' for anything outside that code page; one byte
  // per character, which is the size voucher_request_error checks against kMaxDrawnText.
  return utf8_to_cp1252(u32_to_utf8(clean), '?');
}

Box fit_centred(double image_width, double image_height, const Box& frame) {
  // Negated tests send zero, negative and NaN sizes to the frame unchanged.
  if (!(image_width > 0) || !(image_height > 0)) return frame;
  // The smaller ratio keeps the aspect: 200x100 into a 100x100 frame scales by 0.5 to 100x50,
  // raised 25 to centre it.
  double scale = std::min(frame.width / image_width, frame.height / image_height);
  Box box;
  box.width = image_width * scale;
  box.height = image_height * scale;
  box.x = frame.x + (frame.width - box.width) / 2;
  box.y = frame.y + (frame.height - box.height) / 2;
  return box;
}

// ---- Document ----

Document::Document() {
  // error_ must already exist, since libharu keeps its address for every later callback.
  doc_ = HPDF_New(record_error, &error_);
  if (!doc_) throw Error("libharu could not start a document", 0, 0);
  HPDF_SetCompressionMode(doc_, HPDF_COMP_ALL);
  check("compression");
}

// Frees everything libharu made for this document, the fonts, states and image handles given out
// included.
Document::~Document() {
  if (doc_) HPDF_Free(doc_);
}

void Document::check(const char* what) {
  if (error_.code == 0) return;
  unsigned long code = error_.code, detail = error_.detail;
  // Slot and library are reset before throwing, so the document stays usable after a caught
  // failure.
  error_ = detail::ErrorSlot{};
  HPDF_ResetError(doc_);
  throw Error(what, code, detail);
}

HPDF_Font Document::font(Font which) {
  // Slot 0 holds Helvetica and slot 1 the bold face; each is fetched once per document.
  HPDF_Font& slot = fonts_[which == Font::helvetica_bold ? 1 : 0];
  if (!slot) {
    slot = HPDF_GetFont(doc_, font_name(which), "WinAnsiEncoding");
    check("font");
  }
  return slot;
}

HPDF_ExtGState Document::fill_alpha_state(double alpha) {
  // Clamped before the lookup, so 1.5 and 1.0 share one state; the cache is keyed by the exact
  // double.
  alpha = std::clamp(alpha, 0.0, 1.0);
  auto found = alpha_states_.find(alpha);
  if (found != alpha_states_.end()) return found->second;
  HPDF_ExtGState state = HPDF_CreateExtGState(doc_);
  check("graphics state");
  HPDF_ExtGState_SetAlphaFill(state, real(alpha));
  check("fill alpha");
  // Raised only when a state is first made; cached states already raised the version.
  require_version_14();
  alpha_states_.emplace(alpha, state);
  return state;
}

void Document::require_version_14() {
  // Transparency (soft masks, constant alpha) needs PDF 1.4 readers.
  if (doc_->pdf_version < HPDF_VER_14) doc_->pdf_version = HPDF_VER_14;
}

Page Document::add_page(double width, double height) {
  HPDF_Page page = HPDF_AddPage(doc_);
  check("page");
  HPDF_Page_SetWidth(page, real(width));
  HPDF_Page_SetHeight(page, real(height));
  check("page size");
  return Page(this, page);
}

void Document::set_title(std::string_view utf8) {
  // PDFDocEncoding agrees with Latin-1 from 0xA1 on, apart from 0xAD.
  std::string bytes;
  for (char32_t c : utf8_to_u32(utf8)) {
    // 'é' (0xE9) passes as its own byte; 0xA0, the soft hyphen and anything above 0xFF become '?'.
    bool plain = (c >= 0x20 && c < 0x7F) || (c > 0xA0 && c <= 0xFF && c != 0xAD);
    bytes.push_back(plain ? static_cast<char>(c) : '?');
  }
  HPDF_SetInfoAttr(doc_, HPDF_INFO_TITLE, bytes.c_str());
  check("title");
}

Image Document::load_png(std::string_view png_bytes) {
  return load_picture(png::decode_rgba(png_bytes));
}

Image Document::load_picture(const png::Picture& picture) {
  // The product is taken in size_t, so two large sides do not wrap around in unsigned arithmetic.
  const size_t pixels = static_cast<size_t>(picture.width) * picture.height;
  // Refuses empty pictures and sample buffers whose length disagrees with width, height and
  // channels.
  if (pixels == 0 || picture.samples.size() != pixels * picture.channels) {
    throw std::invalid_argument("picture samples do not match its size");
  }
  std::vector<HPDF_BYTE> colour;
  std::vector<HPDF_BYTE> alpha;
  HPDF_ColorSpace space = HPDF_CS_DEVICE_RGB;
  switch (picture.channels) {
    // RGBA is split into an RGB colour plane and a separate alpha plane for the soft mask.
    case 4:
      colour.resize(pixels * 3);
      alpha.resize(pixels);
      for (size_t i = 0; i < pixels; ++i) {
        std::copy_n(&picture.samples[i * 4], 3, &colour[i * 3]);
        alpha[i] = picture.samples[i * 4 + 3];
      }
      break;
    // Grey with alpha splits the same way into a grey plane and an alpha plane.
    case 2:
      space = HPDF_CS_DEVICE_GRAY;
      colour.resize(pixels);
      alpha.resize(pixels);
      for (size_t i = 0; i < pixels; ++i) {
        colour[i] = picture.samples[i * 2];
        alpha[i] = picture.samples[i * 2 + 1];
      }
      break;
    // Plain grey gets no mask and leaves the PDF version alone.
    case 1:
      space = HPDF_CS_DEVICE_GRAY;
      colour.assign(picture.samples.begin(), picture.samples.end());
      break;
    default:
      throw std::invalid_argument("unsupported channel count");
  }
  Image image;
  image.width_ = picture.width;
  image.height_ = picture.height;
  image.handle_ =
      HPDF_LoadRawImageFromMem(doc_, colour.data(), picture.width, picture.height, space, 8);
  check("image");
  if (!alpha.empty()) {
    HPDF_Image mask = HPDF_LoadRawImageFromMem(doc_, alpha.data(), picture.width, picture.height,
                                               HPDF_CS_DEVICE_GRAY, 8);
    check("image mask");
    // The alpha plane becomes the image's soft mask, which only PDF 1.4 readers honour.
    HPDF_Image_AddSMask(image.handle_, mask);
    check("image mask");
    require_version_14();
  }
  return image;
}

std::string Document::save() {
  // The whole document goes to libharu's memory stream first and is then copied out.
  HPDF_SaveToStream(doc_);
  check("save");
  HPDF_UINT32 size = HPDF_GetStreamSize(doc_);
  check("save");
  std::string bytes(size, '\0');
  HPDF_UINT32 read = size;
  // `read` goes in as the buffer size and comes back as the bytes read; the resize below trims to
  // it.
  HPDF_ReadFromStream(doc_, reinterpret_cast<HPDF_BYTE*>(bytes.data()), &read);
  // Reading the whole stream may report its end as an error; that is no
  // failure.
  if (error_.code == HPDF_STREAM_EOF) {
    error_ = detail::ErrorSlot{};
    HPDF_ResetError(doc_);
  }
  check("save");
  bytes.resize(read);
  return bytes;
}

// ---- Page ----

double Page::width() const { return HPDF_Page_GetWidth(page_); }
double Page::height() const { return HPDF_Page_GetHeight(page_); }

void Page::set_font(Font font, double size) {
  HPDF_Page_SetFontAndSize(page_, doc_->font(font), real(size));
  doc_->check("font");
}

// Measures in the page's current font and size, so a set_font must come first.
double Page::text_width(std::string_view text) const {
  HPDF_Font font = HPDF_Page_GetCurrentFont(page_);
  if (!font) throw Error("text measured before a font was chosen", 0, 0);
  std::string bytes = to_winansi(text);
  HPDF_TextWidth tw = HPDF_Font_TextWidth(font, reinterpret_cast<const HPDF_BYTE*>(bytes.data()),
                                          static_cast<HPDF_UINT>(bytes.size()));
  doc_->check("text width");
  // libharu widths are in thousandths of the font size: 5000 at size 10 is 50 points.
  return tw.width * HPDF_Page_GetCurrentFontSize(page_) / 1000.0;
}

// Measures without touching the page's current font, which is how layout_paragraph sizes text
// before anything is drawn.
double Page::text_width(std::string_view text, Font font, double size) const {
  std::string bytes = to_winansi(text);
  HPDF_TextWidth tw =
      HPDF_Font_TextWidth(doc_->font(font), reinterpret_cast<const HPDF_BYTE*>(bytes.data()),
                          static_cast<HPDF_UINT>(bytes.size()));
  doc_->check("text width");
  return tw.width * size / 1000.0;
}

void Page::text(double x, double y, std::string_view text) {
  if (!HPDF_Page_GetCurrentFont(page_)) throw Error("text drawn before a font was chosen", 0, 0);
  std::string bytes = to_winansi(text);
  // Text that converts to nothing draws nothing; to_winansi has already replaced any NUL, which
  // c_str() would otherwise cut at.
  if (bytes.empty()) return;
  HPDF_Page_BeginText(page_);
  HPDF_Page_TextOut(page_, real(x), real(y), bytes.c_str());
  HPDF_Page_EndText(page_);
  doc_->check("text");
}

void Page::text_centred(double x, double y, std::string_view text) {
  // Centred on x: a text 40 points wide at x = 100 starts at 80.
  this->text(x - text_width(text) / 2, y, text);
}

void Page::text_right(double x, double y, std::string_view text) {
  this->text(x - text_width(text), y, text);
}

void Page::set_fill_color(const Color& color) {
  HPDF_Page_SetRGBFill(page_, real(color.r), real(color.g), real(color.b));
  doc_->check("fill colour");
}

void Page::set_stroke_color(const Color& color) {
  HPDF_Page_SetRGBStroke(page_, real(color.r), real(color.g), real(color.b));
  doc_->check("stroke colour");
}

void Page::set_fill_alpha(double alpha) {
  // The state stays in force for later fills until restore_state or another set_fill_alpha.
  HPDF_Page_SetExtGState(page_, doc_->fill_alpha_state(alpha));
  doc_->check("fill alpha");
}

void Page::set_line_width(double width) {
  HPDF_Page_SetLineWidth(page_, real(width));
  doc_->check("line width");
}

void Page::set_dash(std::initializer_list<unsigned> pattern, unsigned phase) {
  std::vector<HPDF_UINT16> values(pattern.begin(), pattern.end());
  // An empty pattern passes no array and phase 0, which gives a solid line.
  HPDF_Page_SetDash(page_, values.empty() ? nullptr : values.data(),
                    static_cast<HPDF_UINT>(values.size()), values.empty() ? 0 : phase);
  doc_->check("dash");
}

void Page::line(double x1, double y1, double x2, double y2) {
  HPDF_Page_MoveTo(page_, real(x1), real(y1));
  HPDF_Page_LineTo(page_, real(x2), real(y2));
  HPDF_Page_Stroke(page_);
  doc_->check("line");
}

void Page::stroke_rect(double x, double y, double width, double height) {
  HPDF_Page_Rectangle(page_, real(x), real(y), real(width), real(height));
  HPDF_Page_Stroke(page_);
  doc_->check("rectangle");
}

void Page::fill_rect(double x, double y, double width, double height) {
  HPDF_Page_Rectangle(page_, real(x), real(y), real(width), real(height));
  HPDF_Page_Fill(page_);
  doc_->check("rectangle");
}

void Page::fill_stroke_rect(double x, double y, double width, double height) {
  HPDF_Page_Rectangle(page_, real(x), real(y), real(width), real(height));
  HPDF_Page_FillStroke(page_);
  doc_->check("rectangle");
}

void Page::stroke_circle(double cx, double cy, double radius) {
  HPDF_Page_Circle(page_, real(cx), real(cy), real(radius));
  HPDF_Page_Stroke(page_);
  doc_->check("circle");
}

void Page::fill_circle(double cx, double cy, double radius) {
  HPDF_Page_Circle(page_, real(cx), real(cy), real(radius));
  HPDF_Page_Fill(page_);
  doc_->check("circle");
}

void Page::save_state() {
  // Each save_state needs a matching restore_state, which brings back colours, alpha, line
  // settings and transforms.
  HPDF_Page_GSave(page_);
  doc_->check("save state");
}

void Page::restore_state() {
  HPDF_Page_GRestore(page_);
  doc_->check("restore state");
}

void Page::translate(double dx, double dy) {
  // Moves the origin; the shift applies to everything drawn afterwards.
  HPDF_Page_Concat(page_, 1, 0, 0, 1, real(dx), real(dy));
  doc_->check("translate");
}

void Page::rotate(double degrees) {
  double radians = degrees * std::numbers::pi / 180.0;
  double c = std::cos(radians), s = std::sin(radians);
  // Rotates counter-clockwise about the current origin; translate first to turn about another
  // point, since each transform multiplies into the current matrix.
  HPDF_Page_Concat(page_, real(c), real(s), real(-s), real(c), 0, 0);
  doc_->check("rotate");
}

void Page::draw_image(const Image& image, const Box& box) {
  // The image is stretched to fill the box; fit_centred gives a box that keeps the image's aspect.
  HPDF_Page_DrawImage(page_, image.handle_, real(box.x), real(box.y), real(box.width),
                      real(box.height));
  doc_->check("image");
}

}  // namespace kv::pdf
