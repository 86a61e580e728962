// The watermark copies the voucher's compressed streams as they are: the
// logo and its mask keep the drawing library's bytes, the document stays
// valid and renders the same as one whose streams were all inflated and
// deflated again.
#include <gtest/gtest.h>

#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <map>

#include "common/files.h"
#include "documents/voucher_pdf.h"
#include "documents/watermark.h"
#include "tests/documents/voucher_support.h"

namespace kv {
namespace {

using test::LocalDesk;
using test::run;

// Raw (still compressed) data of every image stream, by its size and kind.
std::multimap<std::string, std::string> image_streams(const std::string& pdf) {
  QPDF doc;
  doc.setSuppressWarnings(true);
  doc.processMemoryFile("doc.pdf", pdf.data(), pdf.size());
  std::multimap<std::string, std::string> found;
  for (QPDFObjectHandle object : doc.getAllObjects()) {
    if (!object.isStream()) continue;
    QPDFObjectHandle dict = object.getDict();
    if (!dict.getKey("/Subtype").isNameAndEquals("/Image")) continue;
    const std::string key = std::to_string(dict.getKey("/Width").getIntValue()) + "x" +
                            std::to_string(dict.getKey("/Height").getIntValue()) + " " +
                            dict.getKey("/ColorSpace").unparse();
    std::shared_ptr<Buffer> raw = object.getRawStreamData();
    found.emplace(key, std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize()));
  }
  return found;
}

TEST(WatermarkStreams, LogoStreamsCopiedAsDrawn) {
  LocalDesk desk;
  test::write_text(desk.resources() / "static" / "logo.png",
                   read_file(std::string(KV_TEST_SOURCE_DIR) + "/../static/logo.png").value());
  const std::string voucher = _comprobante_cambio_pdf(
      Json{{"nombre", "Mar\u00eda"}, {"nro_pedido", "2000004512345"}, {"producto_devuelto", "Monitor"}},
      kCaptionPagina);
  const std::string marked = _with_postventa_watermark(voucher);
  ASSERT_NE(marked, voucher) << "the watermark failed";

  const auto before = image_streams(voucher);
  ASSERT_EQ(before.size(), 2u) << "the logo and its mask";
  EXPECT_EQ(image_streams(marked), before);

  const fs::path file = desk.root() / "v.pdf", again = desk.root() / "again.pdf";
  test::write_text(file, marked);
  EXPECT_EQ(run("qpdf --check '" + file.string() + "' >/dev/null 2>&1").status, 0);
  // Every stream inflated and deflated again renders the same pixels.
  ASSERT_EQ(run("qpdf --decode-level=generalized --recompress-flate '" + file.string() + "' '" +
                again.string() + "'").status, 0);
  ASSERT_EQ(run("pdftoppm -r 60 -singlefile '" + file.string() + "' '" + (desk.root() / "a").string() + "'").status, 0);
  ASSERT_EQ(run("pdftoppm -r 60 -singlefile '" + again.string() + "' '" + (desk.root() / "b").string() + "'").status, 0);
  const std::string a = read_file(desk.root() / "a.ppm").value_or("");
  const std::string b = read_file(desk.root() / "b.ppm").value_or("");
  EXPECT_GT(a.size(), 100000u);
  EXPECT_TRUE(a == b);
}

}  // namespace
}  // namespace kv
