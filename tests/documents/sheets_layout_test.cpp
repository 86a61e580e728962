// The two-copy sheets checked from outside: pdftotext for texts and their
// positions, pdftoppm for what only pixels show (the cut line, the bands, the
// logo), qpdf and pdfinfo for the file itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>

#include "documents/paragraph.h"
#include "documents/sheets.h"
#include "tests/documents/sheets_support.h"

namespace kv::test::sheets {
namespace {

namespace gc = kv::generador_comprobantes;

const double kW = gc::PAGE_W - 2 * gc::MARGIN;  // width of a copy
const double kCut = gc::PAGE_H / 2;
// The customer copy is the store copy moved down by this much.
const double kShift = (gc::PAGE_H - 12) - (kCut - 4);
constexpr double kTol = 0.05;

enum class Half { tienda, cliente };

bool in_half(const Word& w, Half half) { return half == Half::tienda ? w.baseline > kCut : w.baseline < kCut; }

// A run of words as printed on one line.
struct Span {
  double x0 = 0, x1 = 0, baseline = 0, size = 0;
  double centre() const { return (x0 + x1) / 2; }
};

std::vector<std::string> tokens(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string t; in >> t;) out.push_back(t);
  return out;
}

// The first place, in reading order, where the words of `phrase` follow each
// other on one line of the given half.
std::optional<Span> find_phrase(const std::vector<Word>& words, const std::string& phrase, Half half) {
  const std::vector<std::string> want = tokens(phrase);
  for (std::size_t i = 0; i + want.size() <= words.size(); ++i) {
    bool match = true;
    for (std::size_t k = 0; k < want.size() && match; ++k) {
      const Word& w = words[i + k];
      match = w.text == want[k] && in_half(w, half) && std::abs(w.baseline - words[i].baseline) < kTol;
    }
    if (match) {
      const Word& first = words[i];
      const Word& last = words[i + want.size() - 1];
      return Span{first.x0, last.x1, first.baseline, first.size};
    }
  }
  return std::nullopt;
}

std::string normalise_blanks(const std::string& text) {
  std::string out;
  for (const std::string& t : tokens(text)) out += (out.empty() ? "" : " ") + t;
  return out;
}

// The lines of a paragraph printed between two heights of one half.
struct PrintedLine {
  double baseline = 0, x0 = 0, x1 = 0;
  std::vector<const Word*> words;
  std::string text() const {
    std::string s;
    for (const Word* w : words) s += (s.empty() ? "" : " ") + w->text;
    return s;
  }
};

std::vector<PrintedLine> lines_between(const std::vector<Word>& words, double top, double bottom) {
  std::vector<PrintedLine> lines;
  for (const Word& w : words) {
    if (w.baseline >= top || w.baseline <= bottom) continue;
    if (lines.empty() || std::abs(lines.back().baseline - w.baseline) > kTol) {
      lines.push_back(PrintedLine{w.baseline, w.x0, w.x1, {}});
    }
    lines.back().x1 = w.x1;
    lines.back().words.push_back(&w);
  }
  return lines;
}

Json sample_data() {
  return Json{{"fecha", "05/03/2025"},         {"nombre", "María Ñandú"},
              {"usuario_ml", "MARIA.ML"},      {"nro_pedido", "2000012345"},
              {"producto", "Heladera 300 L"},  {"sku", "HEL-300"},
              {"sku_devuelto", "NB-15-I5"},    {"serial_devuelto", "SN-AAA-111"},
              {"sku_retirado", "NB-15-I7"},    {"serial_retirado", "SN-BBB-222"},
              {"observaciones", "Caja abierta"}, {"recepcionado_por", "Carlos"},
              {"direccion", "Los Ombues 480, Valtiera. BsAs."}, {"devuelto_por", "Ana DNI 30111222"}};
}

std::string repeat(const std::string& piece, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += piece;
  return s;
}

// Both sheets of the sample data, made once for the whole suite.
class SheetLayout : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    std::ostringstream out;
    gc::generar_comprobante_cambio(sample_data(), cambio(), out, shipped_icon());
    gc::generar_comprobante_devolucion(sample_data(), devolucion(), out, shipped_icon());
    printed_ = new std::string(out.str());
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete printed_;
  }
  static fs::path cambio() { return dir_->path() / "cambio.pdf"; }
  static fs::path devolucion() { return dir_->path() / "devolucion.pdf"; }
  static TempDir* dir_;
  static std::string* printed_;
};
TempDir* SheetLayout::dir_ = nullptr;
std::string* SheetLayout::printed_ = nullptr;

TEST_F(SheetLayout, EachSheetIsOneCleanA4PageAndSaysSo) {
  EXPECT_EQ(*printed_, "✓ Comprobante de Cambio generado: " + cambio().string() + "\n" +
                           "✓ Comprobante de Devolución generado: " + devolucion().string() + "\n");
  for (const fs::path& pdf : {cambio(), devolucion()}) {
    SCOPED_TRACE(pdf.string());
    EXPECT_EQ(run_program({"qpdf", "--check", pdf.string()}, fs::current_path()).status, 0);
    const auto info = pdf_info(pdf);
    EXPECT_EQ(info.at("Pages"), "1");
    EXPECT_EQ(info.at("Page size"), "595.276 x 841.89 pts (A4)");
  }
}

TEST_F(SheetLayout, StoreCopyElementsSitWhereTheLayoutPutsThem) {
  enum Anchor { left, centre, right };
  struct Case {
    std::string phrase;
    Anchor anchor;
    double x, baseline, size;
  };
  const double m = gc::MARGIN;
  const double caption_centre = m + 0.38 * kW / 2, value_x = m + 0.38 * kW + 3;
  // "OBSERVACIONES:" in Helvetica-Bold 7 is 63.784 pt wide; the observation
  // starts 3 pt after it.
  const double obs_x = m + 3 + 63.784 + 3;
  const std::vector<Case> cambio_cases = {
      {"FECHA: 05/03/2025", right, gc::PAGE_W - m, 831.89, 8},
      {"Comprobante de Cambio", centre, gc::PAGE_W / 2, 806.89, 18},
      {"DATOS COMPRA", centre, gc::PAGE_W / 2, 784.89, 8},
      {"Nombre Completo", centre, caption_centre, 772.39, 7.5},
      {"María Ñandú", left, value_x, 772.39, 7.5},
      {"Usuario ML", centre, caption_centre, 759.39, 7.5},
      {"Numero de PEDIDO", centre, caption_centre, 746.39, 7.5},
      {"2000012345", left, value_x, 746.39, 7.5},
      {"Producto Devuelto", left, m + 3, 733.89, 7.5},
      {"NB-15-I5", left, value_x, 720.39, 7.5},
      {"Serial de producto Devuelto", centre, caption_centre, 707.39, 7.5},
      {"Producto Retirado", left, m + 3, 694.89, 7.5},
      {"SN-BBB-222", left, value_x, 668.39, 7.5},
      {"OBSERVACIONES:", left, m + 3, 655.39, 7},
      {"Caja abierta", left, obs_x, 655.39, 7},
      {"RECEPCIONADO POR: Carlos", left, m + kW / 2 + 3, 655.39, 7},
  };
  const std::vector<Case> devolucion_cases = {
      {"Fecha: 05/03/2025", right, gc::PAGE_W - m, 831.89, 8},
      {"Comprobante de Devolucion", centre, gc::PAGE_W / 2, 806.89, 18},
      {"Producto", centre, caption_centre, 733.39, 7.5},
      {"Heladera 300 L", left, value_x, 733.39, 7.5},
      {"HEL-300", left, value_x, 720.39, 7.5},
      {"Recepcionado en: Los Ombues 480, Valtiera. BsAs.", left, m + 3, 707.39, 7},
      {"Recepcionado por: Carlos", left, m + kW / 2 + 3, 707.39, 7},
      {"OBSERVACIONES:", left, m + 3, 694.39, 7},
      {"Caja abierta", left, obs_x, 694.39, 7},
  };
  for (const auto& [pdf, cases] : {std::pair{cambio(), cambio_cases}, std::pair{devolucion(), devolucion_cases}}) {
    const std::vector<Word> words = pdf_words(pdf, gc::PAGE_H);
    for (const Case& c : cases) {
      SCOPED_TRACE(pdf.filename().string() + ": " + c.phrase);
      const auto span = find_phrase(words, c.phrase, Half::tienda);
      ASSERT_TRUE(span);
      const double x = c.anchor == left ? span->x0 : c.anchor == centre ? span->centre() : span->x1;
      EXPECT_NEAR(x, c.x, kTol);
      EXPECT_NEAR(span->baseline, c.baseline, kTol);
      EXPECT_NEAR(span->size, c.size, kTol);
    }
  }
}

// Both copies show the same things at the same places, the customer copy
// lower by the distance between their tops; only the reception texts and,
// on the return sheet, the last element differ.
TEST_F(SheetLayout, CustomerCopyRepeatsTheStoreCopyExceptReceptionAndEnding) {
  struct Case {
    fs::path pdf;
    double reception_baseline;  // store copy; its right half differs
    bool ending_differs;
  };
  for (const Case& c : {Case{cambio(), 655.39, false}, Case{devolucion(), 707.39, true}}) {
    SCOPED_TRACE(c.pdf.filename().string());
    const std::vector<Word> words = pdf_words(c.pdf, gc::PAGE_H);
    const auto firma = find_phrase(words, "Firma y Aclaracion:", Half::tienda);
    ASSERT_TRUE(firma);
    auto compared = [&](const Word& w, Half half) {
      const double shift = half == Half::tienda ? 0 : kShift;
      const double b = w.baseline + shift;
      if (std::abs(b - c.reception_baseline) < kTol && w.x0 >= gc::MARGIN + kW / 2) return false;
      if (c.ending_differs && b < firma->baseline - kTol) return false;
      return true;
    };
    std::vector<const Word*> store, customer;
    for (const Word& w : words) {
      if (in_half(w, Half::tienda) && compared(w, Half::tienda)) store.push_back(&w);
      if (in_half(w, Half::cliente) && compared(w, Half::cliente)) customer.push_back(&w);
    }
    ASSERT_GT(store.size(), 100u);
    EXPECT_EQ(store.size(), customer.size());
    for (const Word* s : store) {
      const bool twin = std::any_of(customer.begin(), customer.end(), [&](const Word* k) {
        return k->text == s->text && std::abs(k->x0 - s->x0) < kTol &&
               std::abs(k->baseline + kShift - s->baseline) < kTol;
      });
      EXPECT_TRUE(twin) << s->text << " at " << s->x0 << ", " << s->baseline;
    }
  }
  // The reception texts of the customer copies; within 55 characters the
  // default address leaves only "Devue" of "  Devuelto y Retirado por: ".
  const auto exchange = pdf_words(cambio(), gc::PAGE_H);
  EXPECT_TRUE(find_phrase(exchange, "Recepcionado en: Los Ombues 480, Valtiera. BsAs. Devue", Half::cliente));
  const auto giveback = pdf_words(devolucion(), gc::PAGE_H);
  const auto devuelto = find_phrase(giveback, "Devuelto por: Ana DNI 30111222", Half::cliente);
  ASSERT_TRUE(devuelto);
  EXPECT_NEAR(devuelto->x0, gc::MARGIN + kW / 2 + 3, kTol);
  EXPECT_NEAR(devuelto->baseline, 707.39 - kShift, kTol);
}

// The legal text is one paragraph layout: greedy lines no wider than the
// text width, each centred, at a leading of 9 with one empty line between
// paragraphs; what follows it hangs from the paragraph's height.
TEST_F(SheetLayout, LegalTextIsWrappedCentredAndMovesWhatFollows) {
  struct Case {
    fs::path pdf;
    const char* text;
    double top;  // the legal text's top y (4 pt under the observation row)
  };
  const double space = 0.278 * 6.5;  // a blank in Helvetica 6.5
  for (const Case& c : {Case{cambio(), gc::kTextoLegalCambio, 651.89 - 4},
                        Case{devolucion(), gc::kTextoLegalDevolucion, 690.89 - 4}}) {
    SCOPED_TRACE(c.pdf.filename().string());
    const std::vector<Word> words = pdf_words(c.pdf, gc::PAGE_H);
    const auto firma = find_phrase(words, "Firma y Aclaracion:", Half::tienda);
    ASSERT_TRUE(firma);
    const std::vector<PrintedLine> lines = lines_between(words, c.top, firma->baseline + kTol);
    ASSERT_GE(lines.size(), 6u);

    std::string joined;
    int paragraph_breaks = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      SCOPED_TRACE("line " + std::to_string(i));
      joined += (joined.empty() ? "" : " ") + lines[i].text();
      EXPECT_NEAR((lines[i].x0 + lines[i].x1) / 2, gc::PAGE_W / 2, 0.1);
      EXPECT_LE(lines[i].x1 - lines[i].x0, kW - 6);
      if (i + 1 == lines.size()) break;
      const double step = lines[i].baseline - lines[i + 1].baseline;
      if (std::abs(step - 18) < kTol) {
        ++paragraph_breaks;
      } else {
        EXPECT_NEAR(step, 9, kTol);
        // Greedy: the next line's first word would not have fitted here.
        const Word* next = lines[i + 1].words.front();
        EXPECT_GT(lines[i].x1 - lines[i].x0 + space + (next->x1 - next->x0), kW - 6);
      }
    }
    EXPECT_EQ(paragraph_breaks, 2);
    EXPECT_EQ(joined, normalise_blanks(c.text));
    EXPECT_NEAR(lines.front().baseline, c.top - 2 - 6.5, kTol);

    // Height: every line slot including the two empty ones.
    const double h = (lines.front().baseline - lines.back().baseline) + 9;
    const double firma_top = c.top - h - 6 - 4;
    EXPECT_NEAR(firma->baseline, firma_top - 4, kTol);
    EXPECT_NEAR(firma->x0, gc::MARGIN + kW / 4, kTol);
    const auto footer = find_phrase(words, "Korvane - RMA", Half::tienda);
    ASSERT_TRUE(footer);
    EXPECT_NEAR(footer->baseline, firma_top - 12 - 4 - 11, kTol);
    EXPECT_NEAR(footer->centre(), gc::PAGE_W / 2, 0.1);
  }
}

TEST_F(SheetLayout, ReturnCustomerCopyEndsWithTheCertificationBand) {
  const std::vector<Word> words = pdf_words(devolucion(), gc::PAGE_H);
  EXPECT_FALSE(find_phrase(words, "Korvane - RMA", Half::cliente));
  const auto firma = find_phrase(words, "Firma y Aclaracion:", Half::cliente);
  ASSERT_TRUE(firma);
  const double band_top = firma->baseline + 4 - 12 - 4;
  const std::vector<PrintedLine> lines = lines_between(words, band_top, 0);
  ASSERT_GE(lines.size(), 2u);
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    joined += (joined.empty() ? "" : " ") + lines[i].text();
    EXPECT_NEAR((lines[i].x0 + lines[i].x1) / 2, gc::PAGE_W / 2, 0.1);
    EXPECT_NEAR(lines[i].words.front()->size, 6, kTol);
    EXPECT_NEAR(lines[i].baseline, band_top - 2 - 6 - 8.0 * static_cast<double>(i), kTol);
  }
  EXPECT_EQ(joined, normalise_blanks(gc::kNotaCertificacion));

  // Dark band from the copy's left to its right edge, h + 4 high.
  const double h = 8.0 * static_cast<double>(lines.size());
  const Raster page = render(devolucion(), 144, gc::PAGE_H);
  const std::array<int, 3> dark{0x2d, 0x2d, 0x2d}, white{255, 255, 255};
  EXPECT_EQ(page.rgb(gc::MARGIN + 1, band_top - 1), dark);
  EXPECT_EQ(page.rgb(gc::MARGIN + kW - 1, band_top - h - 3), dark);
  EXPECT_EQ(page.rgb(gc::MARGIN + kW / 2, band_top - h - 5), white);
  EXPECT_EQ(page.rgb(gc::MARGIN - 1, band_top - 2), white);
}

TEST_F(SheetLayout, CutLineIsDashedAndLaterLinesAreSolid) {
  const Raster page = render(cambio(), 144, gc::PAGE_H);
  const std::array<int, 3> white{255, 255, 255};
  // 4 pt on, 4 pt off from the left margin; the date line covers its right end.
  for (int k = 0; k < 50; ++k) {
    SCOPED_TRACE("dash " + std::to_string(k));
    const auto on = page.rgb(gc::MARGIN + 8 * k + 2, kCut);
    EXPECT_EQ(on, (std::array<int, 3>{0x88, 0x88, 0x88}));
    EXPECT_EQ(page.rgb(gc::MARGIN + 8 * k + 6, kCut), white);
  }
  EXPECT_EQ(page.rgb(gc::MARGIN - 2, kCut), white);
  // The customer copy's signature line, drawn after the cut, has no gaps.
  const std::vector<Word> words = pdf_words(cambio(), gc::PAGE_H);
  const auto firma = find_phrase(words, "Firma y Aclaracion:", Half::cliente);
  ASSERT_TRUE(firma);
  const double left = gc::MARGIN + kW / 4;
  for (double x = left + 91; x < left + 180; x += 1) {
    EXPECT_EQ(page.rgb(x, firma->baseline), (std::array<int, 3>{0, 0, 0})) << x;
  }
  EXPECT_EQ(page.rgb(left + 182, firma->baseline), white);
}

// Long values: the observation and reception texts are cut to a number of
// characters (not bytes), fixed words of the reception texts included; row
// values never are.
TEST(SheetCuts, LongValuesAreCutToTheirLengths) {
  TempDir dir;
  Json data = sample_data();
  data["observaciones"] = repeat("abcdefghij", 10);
  data["recepcionado_por"] = repeat("klmnopqrst", 10);
  data["devuelto_por"] = repeat("uvwxyzuvwx", 10);
  data["direccion"] = repeat("ABCDEFGHIJ", 10);
  // Longer than any cut, narrow enough to stay on the page for pdftotext.
  data["nombre"] = repeat("i", 100);
  Json accented = sample_data();
  accented["observaciones"] = repeat("ñ", 100);
  std::ostringstream out;
  const fs::path cambio = dir.path() / "c.pdf", devolucion = dir.path() / "d.pdf",
                 cambio_acentos = dir.path() / "ca.pdf", devolucion_acentos = dir.path() / "da.pdf";
  gc::generar_comprobante_cambio(data, cambio, out, shipped_icon());
  gc::generar_comprobante_devolucion(data, devolucion, out, shipped_icon());
  gc::generar_comprobante_cambio(accented, cambio_acentos, out, shipped_icon());
  gc::generar_comprobante_devolucion(accented, devolucion_acentos, out, shipped_icon());

  struct Case {
    const char* what;
    fs::path pdf;
    Half half;
    std::string prefix;    // the word shown starts so
    std::string expected;  // and reads in full
  };
  const std::string obs = repeat("abcdefghij", 10), rec = repeat("klmnopqrst", 10),
                    dev = repeat("uvwxyzuvwx", 10), dir_ = repeat("ABCDEFGHIJ", 10);
  const Case cases[] = {
      {"exchange observation", cambio, Half::tienda, "abc", obs.substr(0, 60)},
      {"exchange observation, customer", cambio, Half::cliente, "abc", obs.substr(0, 60)},
      {"return observation", devolucion, Half::tienda, "abc", obs.substr(0, 80)},
      {"return observation, customer", devolucion, Half::cliente, "abc", obs.substr(0, 80)},
      {"accented observation", cambio_acentos, Half::tienda, "ñ", repeat("ñ", 60)},
      {"accented observation, return", devolucion_acentos, Half::tienda, "ñ", repeat("ñ", 80)},
      // "RECEPCIONADO POR:    " is 21 of the 55.
      {"exchange reception, store", cambio, Half::tienda, "klm", rec.substr(0, 34)},
      // "Recepcionado en: " is 17: the address fills the rest.
      {"exchange reception, customer", cambio, Half::cliente, "ABC", dir_.substr(0, 38)},
      // "Recepcionado en:   " is 19, "Recepcionado por:   " 20, "Devuelto por:   " 16.
      {"return reception place", devolucion, Half::tienda, "ABC", dir_.substr(0, 36)},
      {"return reception place, customer", devolucion, Half::cliente, "ABC", dir_.substr(0, 36)},
      {"return received by", devolucion, Half::tienda, "klm", rec.substr(0, 35)},
      {"return returned by", devolucion, Half::cliente, "uvw", dev.substr(0, 39)},
      {"row value whole", cambio, Half::tienda, "iii", repeat("i", 100)},
      {"row value whole, customer", devolucion, Half::cliente, "iii", repeat("i", 100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Word> words = pdf_words(c.pdf, gc::PAGE_H);
    std::vector<std::string> found;
    for (const Word& w : words) {
      if (in_half(w, c.half) && w.text.rfind(c.prefix, 0) == 0) found.push_back(w.text);
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.front(), c.expected);
  }
}

// The logo: the icon's largest picture with its transparent parts left
// transparent, or the placeholder when the icon is missing or unreadable.
TEST(SheetLogo, IconDrawnWithTransparencyElsePlaceholder) {
  TempDir dir;
  // Left half transparent, right half red; a smaller green bitmap beside it
  // must not be the one drawn.
  const png::Picture half_red = picture(32, 32, [](unsigned x, unsigned) {
    return x < 16 ? std::array<std::uint8_t, 4>{0, 0, 0, 0} : std::array<std::uint8_t, 4>{255, 0, 0, 255};
  });
  const png::Picture green = picture(16, 16, [](unsigned, unsigned) {
    return std::array<std::uint8_t, 4>{0, 255, 0, 255};
  });
  write_text(dir.path() / "logo.ico", ico_file({bmp_entry(green, 32), png::encode(half_red)}, {16, 32}));
  write_text(dir.path() / "garbage.ico", "GIF89a not an icon");

  const std::array<int, 3> white{255, 255, 255}, red{255, 0, 0}, dark{0x2d, 0x2d, 0x2d};
  const double cx = gc::MARGIN + 18, cy = gc::PAGE_H - 12 - 16;  // store copy's logo centre
  struct Case {
    const char* icon;
    bool placeholder;
  };
  for (const Case& c : {Case{"logo.ico", false}, Case{"missing.ico", true}, Case{"garbage.ico", true}}) {
    SCOPED_TRACE(c.icon);
    const fs::path pdf = dir.path() / (std::string(c.icon) + ".pdf");
    std::ostringstream out;
    gc::generar_comprobante_devolucion(sample_data(), pdf, out, dir.path() / c.icon);
    const std::vector<Word> words = pdf_words(pdf, gc::PAGE_H);
    const Raster page = render(pdf, 144, gc::PAGE_H);
    for (const double shift : {0.0, kShift}) {
      const double y = cy - shift;
      std::vector<const Word*> esses;
      for (const Word& w : words) {
        if (w.text == "S" && std::abs(w.baseline - (y - 0.22 * 22)) < kTol) esses.push_back(&w);
      }
      if (c.placeholder) {
        ASSERT_EQ(esses.size(), 1u);
        EXPECT_NEAR(esses.front()->centre(), cx, 0.1);
        EXPECT_NEAR(esses.front()->size, 13.2, kTol);
        EXPECT_EQ(page.rgb(cx - 8, y), dark);        // the disc, left of the letter
        EXPECT_EQ(page.rgb(cx - 10.5, y + 10.5), white);  // outside the disc, inside its square
      } else {
        EXPECT_TRUE(esses.empty());
        EXPECT_EQ(page.rgb(cx - 6, y), white);  // transparent half: the white band shows
        EXPECT_EQ(page.rgb(cx + 6, y), red);
        EXPECT_EQ(page.rgb(cx + 10.5, y + 10.5), red);  // the picture fills its 22 pt square
        EXPECT_EQ(page.rgb(cx + 11.5, y), white);
      }
    }
  }
}

TEST(SheetParagraph, WrapsAtWordBoundariesToTheWidth) {
  // One point per byte keeps the arithmetic visible.
  const MeasureText bytes = [](std::string_view s) { return static_cast<double>(s.size()); };
  struct Case {
    const char* text;
    double width;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"uno dos tres", 7, {"uno dos", "tres"}},
      {"uno dos tres", 12, {"uno dos tres"}},              // exact fit stays on one line
      {"  uno   dos  ", 7, {"uno dos"}},                   // blanks between words print as one
      {"a larguisima b", 5, {"a", "larguisima", "b"}},     // a word wider than the width is never split
      {"uno\n\ndos tres", 20, {"uno", "", "dos tres"}},    // an empty line between paragraphs
      {"uno\ndos", 20, {"uno", "dos"}},
      {"", 10, {}},
      {" \n \t", 10, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(wrap_words(c.text, c.width, bytes), c.lines);
  }
}

}  // namespace
}  // namespace kv::test::sheets
