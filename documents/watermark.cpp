#include "documents/watermark.h"

// qpdf's newest interface only: no PointerHolder compatibility layer.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <memory>

#include "documents/pdf_kit.h"

namespace kv {

namespace {

std::string watermarked(std::string_view input) {
  QPDF voucher;
  voucher.setSuppressWarnings(true);
  voucher.processMemoryFile("voucher.pdf", input.data(), input.size());

  QPDF out;
  out.setSuppressWarnings(true);
  out.emptyPDF();
  QPDFPageDocumentHelper out_pages(out);

  // The overlay documents must outlive the copy of their pages into `out`,
  // and their bytes with them: QPDF reads a memory file lazily, up to the
  // moment the output is written.
  struct Overlay {
    std::string bytes;
    QPDF pdf;
  };
  std::vector<std::unique_ptr<Overlay>> overlays;
  for (QPDFPageObjectHelper page : QPDFPageDocumentHelper(voucher).getAllPages()) {
    const QPDFObjectHandle::Rectangle box = page.getMediaBox().getArrayAsRectangle();
    const double width = box.urx - box.llx;
    const double height = box.ury - box.lly;

    auto overlay = std::make_unique<Overlay>();
    overlay->bytes = postventa_watermark_page(width, height);
    overlay->pdf.setSuppressWarnings(true);
    overlay->pdf.processMemoryFile("watermark.pdf", overlay->bytes.data(), overlay->bytes.size());
    QPDFPageObjectHelper base = QPDFPageDocumentHelper(overlay->pdf).getAllPages().at(0);
    out_pages.addPage(base, false);
    QPDFPageObjectHelper combined = out_pages.getAllPages().back();

    // The voucher page becomes a form XObject drawn after the watermark.
    QPDFObjectHandle form = out.copyForeignObject(page.getFormXObjectForPage());
    QPDFObjectHandle resources = combined.getObjectHandle().getKey("/Resources");
    if (!resources.isDictionary()) {
      resources = QPDFObjectHandle::newDictionary();
      combined.getObjectHandle().replaceKey("/Resources", resources);
    }
    QPDFObjectHandle xobjects = resources.getKey("/XObject");
    if (!xobjects.isDictionary()) {
      xobjects = QPDFObjectHandle::newDictionary();
      resources.replaceKey("/XObject", xobjects);
    }
    int suffix = 0;
    const std::string name = resources.getUniqueResourceName("/Voucher", suffix);
    xobjects.replaceKey(name, form);
    const std::string placement =
        combined.placeFormXObject(form, name, combined.getMediaBox().getArrayAsRectangle());
    combined.addPageContents(QPDFObjectHandle::newStream(&out, "q\n"), true);
    combined.addPageContents(QPDFObjectHandle::newStream(&out, "\nQ\nq\n" + placement + "\nQ\n"),
                             false);
    overlays.push_back(std::move(overlay));
  }

  QPDFObjectHandle info = voucher.getTrailer().getKey("/Info");
  if (info.isDictionary() && info.getKey("/Title").isString()) {
    QPDFObjectHandle out_info = QPDFObjectHandle::newDictionary();
    out_info.replaceKey("/Title", QPDFObjectHandle::newString(info.getKey("/Title").getStringValue()));
    out.getTrailer().replaceKey("/Info", out.makeIndirectObject(out_info));
  }

  QPDFWriter writer(out);
  writer.setOutputMemory();
  // The drawing library has compressed every stream already, but names the
  // filter in an array ([/FlateDecode]), which the writer does not take for
  // compressed data: it would inflate and deflate the logo and its mask
  // again. Streams are copied as they are; only the writer's own new streams
  // (the placement of the page) get compressed.
  writer.setDecodeLevel(qpdf_dl_none);
  writer.setCompressStreams(true);
  writer.setMinimumPDFVersion("1.4");
  writer.setDeterministicID(true);
  writer.write();
  std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

}  // namespace

std::string postventa_watermark_page(double width, double height) {
  pdf::Document doc;
  pdf::Page page = doc.add_page(width, height);
  page.save_state();
  page.set_fill_alpha(0.1);
  page.set_fill_color(pdf::Color{128 / 255.0, 128 / 255.0, 128 / 255.0});
  page.set_font(pdf::Font::helvetica_bold, std::min(width, height) * 0.14);
  page.translate(width / 2, height / 2);
  page.rotate(38);
  page.text_centred(0, 0, "POSTVENTA");
  page.restore_state();
  return doc.save();
}

std::string _with_postventa_watermark(std::string_view pdf) {
  try {
    return watermarked(pdf);
  } catch (...) {
    // The voucher stands without its watermark; the operator still gets it.
    return std::string(pdf);
  }
}

}  // namespace kv
