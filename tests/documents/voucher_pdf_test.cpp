/*
 * Checks the voucher PDFs and the watermark from outside the program: each test builds a document
 * in memory, writes it into a LocalDesk folder and reads it back with poppler and qpdf
 * command-line tools. pdftotext word boxes become Word values, and expect_placed matches phrases
 * against expected positions in PDF points. A LocalDesk must be alive before any voucher is drawn,
 * because it points the settings and the drive Z and resource variables at its own folders, and
 * logo lookup depends on them. The watermark tests use bare pages from pdf_kit and rendered grey
 * pixels; the logo tests place PNG files in either folder and list the embedded images.
 */
#include "documents/voucher_pdf.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

#include "documents/pdf_kit.h"
#include "documents/watermark.h"
#include "tests/documents/voucher_support.h"

namespace kv {
namespace {

using test::find_phrase;
using test::LocalDesk;
using test::run;
using test::Word;
using test::words_of;

// Each pair is an input and the text expected for it. Numbers and trimmed strings gain a "$ "
// prefix unless they already begin with "$". "-", "", null, 0 and false all print "-". A string of
// blanks alone gives "$ " rather than "-".
TEST(Money, PriceTexts) {
  const std::pair<Json, std::string> cases[] = {
      {"150", "$ 150"},    {"  150 ", "$ 150"}, {Json(150), "$ 150"}, {Json(12.5), "$ 12.5"},
      {"$150", "$150"},    {" $ 1.500 ", "$ 1.500"}, {"-", "-"},   {" - ", "-"},
      {"", "-"},           {Json(), "-"},       {Json(0), "-"},     {Json(false), "-"},
      {"   ", "$ "},       {"-5", "$ -5"},      {"USD 3", "$ USD 3"},
  };
  // dump() puts the failing input into the message, since several inputs share one expected text.
  for (const auto& [value, expected] : cases) EXPECT_EQ(_money(value), expected) << value.dump();
}

// A PDF written to the desk folder, and what the outside tools say of it.
struct Checked {
  // Path under the desk root, so it is removed along with the desk.
  fs::path file;
  // Words as words_of reads them, with baselines in PDF coordinates.
  std::vector<Word> words;
};

// The bytes must be written before any tool can read them, so the write comes before words_of.
Checked check_pdf(const LocalDesk& desk, const std::string& bytes, const std::string& name) {
  Checked c{desk.root() / name, {}};
  test::write_text(c.file, bytes);
  c.words = words_of(c.file);
  return c;
}

// Only the standard output is kept; the exit status of pdfinfo is not checked here.
std::string pdfinfo(const fs::path& file) { return run("pdfinfo '" + file.string() + "'").output; }

struct Placed {
  std::string phrase;
  double x;         // left edge, or the middle when centred
  double baseline;  // PDF coordinates
  // Which point of the found phrase x is compared with: the first word's left edge, the middle
  // between that edge and the last word's right edge, or the last word's right edge.
  enum { left, centred, right } align = left;
};

// If a phrase is missing, best_x and best_baseline stay at 1e9, so both EXPECT_NEAR checks fail
// and name the phrase.
void expect_placed(const std::vector<Word>& words, const std::vector<Placed>& places) {
  for (const Placed& p : places) {
    // Of several occurrences ("-" prints often), the one nearest the place.
    double best_x = 1e9, best_baseline = 1e9;
    for (const std::vector<Word>& found : test::find_phrases(words, p.phrase)) {
      double x = found.front().x_min;
      // For example, "Firma cliente" centred at 139 means its two words span evenly to both sides
      // of x 139.
      if (p.align == Placed::centred) x = (found.front().x_min + found.back().x_max) / 2;
      if (p.align == Placed::right) x = found.back().x_max;
      // Distance is measured in both directions at once. With a strict "<", the first of two
      // equally near occurrences wins.
      if (std::hypot(x - p.x, found.front().baseline - p.baseline) <
          std::hypot(best_x - p.x, best_baseline - p.baseline)) {
        best_x = x;
        best_baseline = found.front().baseline;
      }
    }
    EXPECT_NEAR(best_x, p.x, 0.05) << p.phrase;
    EXPECT_NEAR(best_baseline, p.baseline, 0.05) << p.phrase;
  }
}

// Everything of the file format the tools can see from outside.
void expect_sound_a4(const fs::path& file, const std::string& title) {
  const std::string info = pdfinfo(file);
  // pdfinfo pads each label to a fixed column, so the spaces are part of the match. The newline
  // keeps a count such as 10 from matching 1.
  EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Page size:       595.276 x 841.89 pts (A4)"), std::string::npos) << info;
  EXPECT_NE(info.find("Title:           " + title + "\n"), std::string::npos) << info;
  // Only qpdf's exit status counts; its output is discarded.
  EXPECT_EQ(run("qpdf --check '" + file.string() + "' >/dev/null 2>&1").status, 0);
  const std::string fonts = run("pdffonts '" + file.string() + "'").output;
  // The leading newline anchors the name at the start of a line. The trailing space keeps
  // "Helvetica" from matching "Helvetica-Bold".
  EXPECT_NE(fonts.find("\nHelvetica-Bold "), std::string::npos) << fonts;
  EXPECT_NE(fonts.find("\nHelvetica "), std::string::npos) << fonts;
  // Standard fonts only, nothing embedded: every font line says "no" there.
  for (const std::string& line : split(fonts, '\n')) {
    if (starts_with(line, "Helvetica")) {
      // In pdffonts output, the encoding column reads WinAnsi and the embedded column that follows
      // it reads "no".
      EXPECT_NE(line.find(" WinAnsi          no "), std::string::npos) << line;
    }
  }
}

// Shared by both vouchers: two signature captions on baseline 58, and the footer centred at
// 297.6378, half the A4 width of 595.2756, on baseline 34.
const std::vector<Placed> kFoot = {
    {"Firma cliente", 139, 58, Placed::centred},
    {"Firma sucursal", 456.2756, 58, Placed::centred},
    {std::string(POSTVENTA_FOOTER), 297.6378, 34, Placed::centred},
};

// Missing fields fall back to other fields. A missing branch shows the address, a missing DNI
// shows the user, and an empty quantity prints 1.
TEST(ExchangeVoucher, LayoutAndFallBacks) {
  LocalDesk desk;
  const Json data = {{"nro_pedido", "2000123"},       {"direccion", "Av. Siempre Viva 742"},
                     {"nombre", "Ana Peña"},          {"usuario_ml", "ANAML"},
                     {"sku_devuelto", "SKU-1"},       {"producto_devuelto", "Monitor 24"},
                     {"precio_devuelto", "150"},      {"sku_retirado", "SKU-2"},
                     {"producto_retirado", "Monitor 27"}, {"cantidad_retirada", "2"},
                     {"observaciones", "Caja abierta"}};
  // The watermark is applied first, so the layout is checked with the mark drawn under it.
  const Checked pdf = check_pdf(desk, _with_postventa_watermark(_comprobante_cambio_pdf(data, kCaptionMl)), "c.pdf");
  expect_sound_a4(pdf.file, "Comprobante de Cambio - Mercado Libre");
  // Section headings start at x 42 and row labels at 41. Field rows step down 22 pt, for example
  // 688.3898, 666.3898, 644.3898.
  std::vector<Placed> places = {
      {"COMPROBANTE DE CAMBIO", 54, 767.8898},
      {"DATOS DE LA GESTION", 42, 704.8898},
      {"Origen de la compra Mercado Libre", 41, 688.3898},
      {"Numero de Pedido 2000123", 41, 666.3898},
      {"Sucursal de Retiro", 41, 644.3898},
      {"Av. Siempre Viva 742", 211, 644.3898},  // no sucursal: the address
      {"DATOS DEL CLIENTE", 42, 608.8898},
      {"Nombre y Apellido Ana Peña", 41, 592.3898},
      {"DNI / Usuario ANAML", 41, 570.3898},  // no dni: the user
      {"1. PRODUCTO/S ENTREGADO/S POR EL CLIENTE (A DEVOLVER)", 42, 534.8898},
      {"Codigo", 41, 517.3898},
      {"Producto", 127, 517.3898},
      {"Cantidad", 407, 517.3898},
      {"Precio", 554, 517.3898, Placed::right},
      {"SKU-1 Monitor 24 1", 41, 499.8898},  // quantity "1" when empty
      {"$ 150", 554, 499.8898, Placed::right},
      {"IMPORTANTE - CONDICION DE ENTREGA:", 42, 449.8898},
      {"El cliente debe entregar", 42, 436.8898},
      {"entrega del nuevo articulo.", 42, 427.8898},
      {"2. PRODUCTO/S A RECIBIR POR EL CLIENTE (NUEVO)", 42, 407.8898},
      {"SKU-2 Monitor 27 2", 41, 372.8898},
      {"BALANCE DE CAJA", 42, 325.8898},
      {"Diferencia a abonar por cliente", 41, 309.3898},
      {"Estado del saldo PAGADO", 41, 287.3898},
      {"OBSERVACION", 42, 251.8898},
      {"Caja abierta", 42, 216.8898},
      {"DISCLAIMER INTERNO", 42, 199.8898},
      {"Este documento constituye", 42, 164.8898},
  };
  // Appended so one call checks both the body and the foot.
  places.insert(places.end(), kFoot.begin(), kFoot.end());
  expect_placed(pdf.words, places);
  // Marketplace vouchers carry no note; the empty price and difference print "-".
  EXPECT_TRUE(find_phrase(pdf.words, "Firmar y pegar").empty());
  // "-" prints in several places, so expect_placed picks the one nearest each position: the
  // received product's price, right-aligned at 554, and the difference value at x 261.
  expect_placed(pdf.words, {{"-", 554, 372.8898, Placed::right}, {"-", 261, 309.3898}});
}

TEST(ExchangeVoucher, WebShopNoteBelowTheDisclaimer) {
  LocalDesk desk;
  // An empty object exercises every fallback at once.
  const Checked pdf = check_pdf(desk, _comprobante_cambio_pdf(Json::object(), kCaptionPagina), "c.pdf");
  expect_sound_a4(pdf.file, "Comprobante de Cambio - Venta de Pagina");
  // The empty observation prints "-"; the disclaimer takes two lines from
  // 164.89 and the note comes 8 below the line after them.
  expect_placed(pdf.words, {{"Origen de la compra Venta de Pagina", 41, 688.3898},
                            {"-", 42, 216.8898},
                            {"Firmar y pegar copia con el producto devuelto.", 42, 136.8898}});
}

// A usuario_ml of blanks prints nothing, while an absent sender prints "-".
TEST(ReturnVoucher, LayoutAndFallBacks) {
  LocalDesk desk;
  const Json data = {{"fecha", "13/12/2024"},  {"nro_pedido", "PAGINA WEB 55"},
                     {"recepcionado_por", "Luis"}, {"nombre", "José Ñandú"},
                     {"usuario_ml", "   "},     {"sku", "SKU-9"},
                     {"producto", "Silla"},    {"observaciones", "Rayada"},
                     {"direccion", "Depósito 2° piso"}};
  const Checked pdf = check_pdf(desk, _with_postventa_watermark(_comprobante_devolucion_pdf(data)), "d.pdf");
  expect_sound_a4(pdf.file, "Comprobante de Devolucion");
  std::vector<Placed> places = {
      {"COMPROBANTE DE DEVOLUCION", 54, 767.8898},
      {"DATOS DE LA GESTION", 42, 704.8898},
      {"Fecha 13/12/2024", 41, 688.3898},
      {"Numero de Pedido PAGINA WEB 55", 41, 666.3898},
      {"Recepcionado por Luis", 41, 644.3898},
      {"DATOS DEL CLIENTE", 42, 608.8898},
      {"Nombre y Apellido José Ñandú", 41, 592.3898},
      {"Usuario ML", 41, 570.3898},
      {"Devuelto por -", 41, 548.3898},
      {"PRODUCTO DEVUELTO", 42, 512.8898},
      {"Codigo Producto Observaciones", 41, 495.8898},  // header row: baseline 6 up
      {"SKU-9 Silla Rayada", 41, 479.8898},
      {"OBSERVACION", 42, 428.8898},
      {"Rayada", 42, 393.8898},
      {"DESTINO / CONTROL", 42, 376.8898},
      {"Direccion Depósito 2° piso", 41, 360.3898},
      {"Este documento constituye", 42, 311.8898},
  };
  places.insert(places.end(), kFoot.begin(), kFoot.end());
  expect_placed(pdf.words, places);
  // A value of blanks is not empty: nothing is printed for it, not even "-".
  for (const Word& w : pdf.words) EXPECT_FALSE(std::fabs(w.baseline - 570.3898) < 0.1 && w.x_min > 200) << w.text;
}

TEST(ReturnVoucher, ValuesReadingLikeTheHeaderAreDrawnAsHeader) {
  LocalDesk desk;
  const Json data = {{"sku", "CODIGO"}, {"producto", "producto"}, {"observaciones", "Observaciones"}};
  const Checked pdf = check_pdf(desk, _comprobante_devolucion_pdf(data), "d.pdf");
  expect_placed(pdf.words, {{"CODIGO producto Observaciones", 41, 475.8898}});
}

TEST(Vouchers, TextsOutsideTheirCellsAndOutsideWinAnsi) {
  LocalDesk desk;
  // Sixty capitals, far wider than the product cell.
  const std::string long_name(60, 'N');
  const Json data = {{"producto_devuelto", long_name},
                     {"precio_devuelto", "1234567890123456789012345"},
                     {"nombre", "Muñoz ó ° € 漢字 \x01x"}};
  const Checked pdf = check_pdf(desk, _comprobante_cambio_pdf(data, kCaptionMl), "c.pdf");
  const std::vector<Word> product = find_phrase(pdf.words, long_name);
  ASSERT_FALSE(product.empty());
  // 36 + 86 + 280 = 402 is the product cell's right edge. The name is neither clipped nor wrapped
  // there.
  EXPECT_GT(product.front().x_max, 36 + 86 + 280);  // past its cell's right edge
  const std::vector<Word> price = find_phrase(pdf.words, "$ 1234567890123456789012345");
  ASSERT_FALSE(price.empty());
  // The price stays right-aligned at 554 however long it is. It runs left past 464, where its
  // column begins.
  EXPECT_NEAR(price.back().x_max, 554, 0.05);
  EXPECT_LT(price.front().x_min, 36 + 86 + 280 + 62);  // runs out to the left
  // WinAnsi letters print as themselves; anything else as a visible "?".
  expect_placed(pdf.words, {{"Muñoz ó ° € ?? ?x", 211, 592.3898}});
}

TEST(Vouchers, LongObservationGrowsDownOnOnePage) {
  LocalDesk desk;
  std::string remarks;
  // 540 words cycling through palabra0 to palabra9 give more than 30 wrapped lines.
  for (int i = 0; i < 540; ++i) remarks += "palabra" + std::to_string(i % 10) + " ";
  // The first word is wider than the column (68 "W" at 8 pt make 513.5 pt
  // against 511.28) yet inside the page: it stands alone on the first line.
  const std::string giant(68, 'W');
  const Checked pdf = check_pdf(desk, _with_postventa_watermark(_comprobante_devolucion_pdf(
                                          {{"observaciones", giant + " " + remarks}})),
                                "d.pdf");
  EXPECT_NE(pdfinfo(pdf.file).find("Pages:           1\n"), std::string::npos);
  std::vector<double> lines;
  for (const Word& w : pdf.words) {
    // Only the first word of each observation line sits at x 42, so this collects one baseline per
    // line below 400.
    if (std::fabs(w.x_min - 42) < 0.01 && w.baseline < 400 &&
        (starts_with(w.text, "palabra") || w.text == giant)) {
      lines.push_back(w.baseline);
    }
  }
  ASSERT_GT(lines.size(), 30u);
  // The first line matches the plain observation row in ReturnVoucher.
  EXPECT_NEAR(lines.front(), 393.8898, 0.05);
  EXPECT_EQ(find_phrase(pdf.words, giant).front().baseline, lines.front());
  // Lines are exactly 10 pt apart all the way down.
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_NEAR(lines[i - 1] - lines[i], 10, 0.05);
  // The text grows down into the signature area rather than onto a second page.
  EXPECT_LT(lines.back(), 72);  // over the signature lines
  expect_placed(pdf.words, kFoot);  // the foot does not move
}

// Page 1 rendered in grey at a low resolution.
struct Grey {
  int width = 0, height = 0;
  std::vector<unsigned char> pixels;
};

Grey grey_pixels(const fs::path& pdf) {
  // pdftoppm with -singlefile writes "<out>.pgm" without a page-number suffix.
  const fs::path out = pdf.parent_path() / (pdf.stem().string() + "-grey");
  run("pdftoppm -gray -r 20 -singlefile '" + pdf.string() + "' '" + out.string() + "'");
  const std::string pgm = test::read_text(out.string() + ".pgm");
  Grey g;
  int maxval = 0, consumed = 0;
  // %n records where the header ends. The one whitespace byte after maxval is then skipped, and
  // each remaining byte is one pixel.
  std::sscanf(pgm.c_str(), "P5 %d %d %d%n", &g.width, &g.height, &maxval, &consumed);
  g.pixels.assign(pgm.begin() + consumed + 1, pgm.end());
  return g;
}

// A bare page with a title and no voucher content. The optional full-page fill_rect is what the
// watermark tests expect to render black.
std::string one_page(double width, double height, bool black) {
  pdf::Document doc;
  doc.set_title("Prueba");
  pdf::Page page = doc.add_page(width, height);
  if (black) page.fill_rect(0, 0, width, height);
  return doc.save();
}

// The letters of the watermark: poppler gives rotated text letter by letter.
std::multiset<std::string> single_letters(const std::vector<Word>& words) {
  // A multiset, so repeated letters count: POSTVENTA has two T.
  std::multiset<std::string> letters;
  for (const Word& w : words)
    if (w.text.size() == 1) letters.insert(w.text);
  return letters;
}

const std::multiset<std::string> kPostventa = {"P", "O", "S", "T", "V", "E", "N", "T", "A"};

TEST(Watermark, LiesUnderTheContent) {
  LocalDesk desk;
  const fs::path blank = desk.root() / "blank.pdf", black = desk.root() / "black.pdf";
  test::write_text(blank, _with_postventa_watermark(one_page(pdf::kA4Width, pdf::kA4Height, false)));
  test::write_text(black, _with_postventa_watermark(one_page(pdf::kA4Width, pdf::kA4Height, true)));
  for (const fs::path& file : {blank, black}) {
    const std::string info = pdfinfo(file);
    EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Page size:       595.276 x 841.89 pts (A4)"), std::string::npos) << info;
    EXPECT_NE(info.find("Title:           Prueba\n"), std::string::npos) << info;
    // The watermark keeps the page's PDF version, 1.4.
    EXPECT_NE(info.find("PDF version:     1.4"), std::string::npos) << info;
    EXPECT_EQ(run("qpdf --check '" + file.string() + "' >/dev/null 2>&1").status, 0);
  }
  EXPECT_EQ(single_letters(words_of(blank)), kPostventa);
  // On a white page the word shows as a faint grey (255 - 0.1 * 127).
  const Grey white_page = grey_pixels(blank);
  size_t faint = 0;
  for (unsigned char v : white_page.pixels) {
    EXPECT_GE(v, 238);
    if (v < 250) ++faint;
  }
  // More than 100 pixels below 250 shows the mark is actually drawn, not merely present as text.
  EXPECT_GT(faint, 100u);
  // A black page drawn over it stays black everywhere (the last column of
  // pixels lies partly outside the page).
  const Grey black_page = grey_pixels(black);
  // Confirms one byte per pixel before indexing by y * width + x.
  ASSERT_EQ(black_page.pixels.size(), static_cast<size_t>(black_page.width * black_page.height));
  for (int y = 0; y < black_page.height; ++y)
    for (int x = 0; x + 1 < black_page.width; ++x) ASSERT_EQ(black_page.pixels[y * black_page.width + x], 0);
}

TEST(Watermark, DrawnFaintRotatedAndSizedByThePage) {
  LocalDesk desk;
  struct Case {
    double width, height;
    std::string font_size, page_size;
  } cases[] = {
      {pdf::kA4Width, pdf::kA4Height, "83.33858", "595.276 x 841.89 pts"},
      {400, 200, "28", "400 x 200 pts"},
  };
  for (const Case& c : cases) {
    const fs::path file = desk.root() / "page.pdf";
    test::write_text(file, _with_postventa_watermark(one_page(c.width, c.height, false)));
    EXPECT_NE(pdfinfo(file).find("Page size:       " + c.page_size), std::string::npos) << pdfinfo(file);
    // The page height is passed so baselines convert correctly on the 200-pt-high page.
    EXPECT_EQ(single_letters(words_of(file, c.height)), kPostventa);
    // The drawing operators as qpdf shows them uncompressed.
    const std::string qdf = run("qpdf --qdf --object-streams=disable '" + file.string() + "' -").output;
    // Fill alpha 0.1 set through the graphics state.
    EXPECT_NE(qdf.find("/ca 0.1"), std::string::npos);
    EXPECT_NE(qdf.find("0.50196 0.50196 0.50196 rg"), std::string::npos);
    EXPECT_NE(qdf.find(" " + c.font_size + " Tf"), std::string::npos) << c.font_size;
    // A rotation matrix, since 0.78801² + 0.61566² ≈ 1.
    EXPECT_NE(qdf.find("0.78801 0.61566 -0.61566 0.78801 0 0 cm"), std::string::npos);
    EXPECT_NE(qdf.find("/BaseFont /Helvetica-Bold"), std::string::npos);
  }
}

TEST(Watermark, FailureGivesTheDocumentBack) {
  // Non-PDF text, an empty string, and a header followed straight by %%EOF must each come back
  // byte for byte.
  for (const std::string& input : {std::string("no es un PDF"), std::string(), std::string("%PDF-1.4\n%%EOF")}) {
    EXPECT_EQ(_with_postventa_watermark(input), input);
  }
}

// libpng's simplified API: the first call, with a null buffer, only reports the needed size. The
// second call writes 16-bit linear RGBA samples, all 40000.
std::string png_16bit(unsigned width, unsigned height) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_LINEAR_RGB_ALPHA;
  std::vector<png_uint_16> samples(width * height * 4, 40000);
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, samples.data(), 0, nullptr);
  std::string out(size, '\0');
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, samples.data(), 0, nullptr));
  out.resize(size);
  return out;
}

// `pdfimages -list` rows: type, width, height, colour and x-ppi of each image.
std::vector<std::vector<std::string>> images_of(const fs::path& pdf) {
  std::vector<std::vector<std::string>> rows;
  const std::vector<std::string> lines = split(run("pdfimages -list '" + pdf.string() + "'").output, '\n');
  // The first two lines are the column header and its rule.
  for (size_t i = 2; i < lines.size(); ++i) {
    std::vector<std::string> cols;
    for (const std::string& c : split(lines[i], ' '))
      if (!c.empty()) cols.push_back(c);
    // Fields 2 to 5 are type, width, height and colour, and field 12 is x-ppi. Rows with fewer
    // fields, such as the empty last line, are skipped.
    if (cols.size() > 12) rows.push_back({cols[2], cols[3], cols[4], cols[5], cols[12]});
  }
  return rows;
}

// The logo fits a 46-pt square keeping its shape. For 100 × 50 px: 100 / 46 × 72 ≈ 157 ppi. For 20
// × 40 px, height governs: 40 / 46 × 72 ≈ 63.
TEST(Logo, DriveZFirstThenShippedGreyWithAlpha) {
  struct Case {
    std::string drive_z_png, shipped_png;
    std::vector<std::vector<std::string>> images;
  } cases[] = {
      {"", "", {}},
      // Colour with transparency becomes a grey picture with its soft mask;
      // 100 px across 46 pt.
      {test::solid_png(100, 50, 255, 0, 0, 128), "",
       {{"image", "100", "50", "gray", "157"}, {"smask", "100", "50", "gray", "157"}}},
      {"", test::solid_png(20, 40, 0, 0, 255, 255),
       {{"image", "20", "40", "gray", "63"}, {"smask", "20", "40", "gray", "63"}}},
      {test::solid_png(10, 10, 0, 0, 0, 255), test::solid_png(20, 40, 0, 0, 255, 255),
       {{"image", "10", "10", "gray", "16"}, {"smask", "10", "10", "gray", "16"}}},
      {png_16bit(30, 30), "", {{"image", "30", "30", "gray", "47"}, {"smask", "30", "30", "gray", "47"}}},
  };
  for (const Case& c : cases) {
    LocalDesk desk;
    // The drive Z logo is looked for under LOGOS, and the shipped one under static in the resource
    // folder.
    if (!c.drive_z_png.empty()) test::write_text(desk.drive_z() / "LOGOS" / "kv_iso_negro.png", c.drive_z_png);
    if (!c.shipped_png.empty()) test::write_text(desk.resources() / "static" / "logo.png", c.shipped_png);
    const Checked pdf = check_pdf(desk, _with_postventa_watermark(_comprobante_devolucion_pdf(Json::object())), "d.pdf");
    EXPECT_EQ(images_of(pdf.file), c.images);
    // The title keeps its place whether or not a logo is drawn.
    expect_placed(pdf.words, {{"COMPROBANTE DE DEVOLUCION", 54, 767.8898}});
  }
}

// Red with alpha 77 reads as grey plus alpha. The grey is 76, which matches 0.299 × 255 ≈ 76.
TEST(Logo, ReadsTheColourAsGrey) {
  LocalDesk desk;
  test::write_text(desk.drive_z() / "LOGOS" / "kv_iso_negro.png", test::solid_png(2, 1, 255, 0, 0, 77));
  const std::optional<png::Picture> logo = _logo_reader();
  ASSERT_TRUE(logo);
  EXPECT_EQ(logo->channels, 2u);
  EXPECT_EQ(logo->samples, (std::vector<std::uint8_t>{76, 77, 76, 77}));
}

// An unreadable logo file throws, rather than the voucher being drawn without a logo.
TEST(Logo, UnreadableLogoFailsTheVoucher) {
  LocalDesk desk;
  test::write_text(desk.drive_z() / "LOGOS" / "kv_iso_negro.png", "no es un PNG");
  EXPECT_THROW(_comprobante_cambio_pdf(Json::object(), kCaptionMl), std::runtime_error);
}

}  // namespace
}  // namespace kv
