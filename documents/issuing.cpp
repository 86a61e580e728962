#include "documents/issuing.h"

#include "common/files.h"
#include "common/text.h"
#include "documents/numbers.h"
#include "documents/records.h"
#include "documents/report_html.h"
#include "documents/voucher_pdf.h"
#include "documents/watermark.h"
#include "config/config.h"

namespace kv {

namespace {

bool text_is(const Json& value, const char* wanted) {
  return value.is_string() && value.get_ref<const std::string&>() == wanted;
}

Response issue_return_voucher(const Json& data, TimePoint at) {
  const std::string order = _clean_filename(get_or_null(data, "nro_pedido"));
  const std::string proforma = _proforma_code(_next_proforma());
  const bool pagina = text_is(get_or_null(data, "origen"), "pagina");
  const std::string origin = pagina ? "pagina" : "ml";
  const std::string pdf_name = "devolucion_" + origin + "_" + order + ".pdf";

  Json copy = data;
  copy["origen"] = origin;
  const std::string title = pagina ? "Comprobante de Devolucion - Venta de Pagina"
                                   : "Comprobante de Devolucion - Mercado Libre";
  const auto html = _save_report_html(copy, title, proforma, "", at);
  _save_report_csv(copy, pdf_name, proforma, html.filename().string(), at);

  // Only the PDF carries the web-shop prefix; the copy and the record keep the
  // number as typed.
  Json printed = copy;
  if (pagina) printed["nro_pedido"] = printed_order_number(get_or_null(copy, "nro_pedido"));
  return _send_pdf(_comprobante_devolucion_pdf(printed), pdf_name);
}

Response issue_exchange_voucher(const Json& data, TimePoint at) {
  const std::string order = _clean_filename(get_or_null(data, "nro_pedido"));
  const std::string proforma = _proforma_code(_next_proforma());
  const bool pagina = text_is(get_or_null(data, "origen"), "pagina");
  const std::string caption(pagina ? kCaptionPagina : kCaptionMl);
  const std::string pdf_name = std::string(pagina ? "cambio_pagina_" : "cambio_ml_") + order + ".pdf";
  const std::string note = pagina ? "Firmar y pegar copia con el producto devuelto." : "";

  const auto html = _save_report_html(data, "Comprobante de Cambio - " + caption, proforma, note, at);
  _save_report_csv(data, pdf_name, proforma, html.filename().string(), at);
  return _send_pdf(_comprobante_cambio_pdf(data, caption), pdf_name);
}

}  // namespace

Response _send_pdf(std::string_view pdf, const std::string& filename) {
  std::string bytes = _with_postventa_watermark(pdf);
  write_file_atomic(report_dir() / filename, bytes);
  Response answer = Response::text(std::move(bytes), "application/pdf");
  answer.headers.emplace_back("Content-Disposition", "attachment; filename=" + filename);
  return answer;
}

Json printed_order_number(const Json& nro_pedido) {
  const std::string trimmed = is_empty_value(nro_pedido) ? "" : trim(value_text(nro_pedido));
  if (trimmed.empty() || starts_with(to_upper(trimmed), "PAGINA")) return nro_pedido;
  return "PAGINA WEB " + trimmed;
}

Response issue_voucher(const Json& data, TimePoint at) {
  const Json& tipo = get_or_null(data, "tipo");
  if (text_is(tipo, "devolucion")) return issue_return_voucher(data, at);
  if (text_is(tipo, "cambio")) return issue_exchange_voucher(data, at);
  return Response::error("Tipo de comprobante invalido", 400);
}

}  // namespace kv
