// Issuing a voucher: number, HTML copy, record, PDF with watermark, stored in
// the reports folder and answered as a download.
#pragma once

#include <string>
#include <string_view>

#include "common/json.h"
#include "common/time.h"
#include "web/frame.h"

namespace kv {

// Watermarks `pdf`, stores it as `filename` in the reports folder (created
// when missing; a file of that name is replaced atomically) and answers it:
// status 200, application/pdf, as an attachment under `filename`. Throws when
// the file cannot be written.
Response _send_pdf(std::string_view pdf, const std::string& filename);

// The order number a web-shop return voucher prints: the trimmed text with
// "PAGINA WEB " in front, unless it is empty or already begins with "PAGINA"
// in any letter case (then the value stays as given).
Json printed_order_number(const Json& nro_pedido);

// Issues the voucher that `data` asks for (`tipo` exactly "devolucion" or
// "cambio"): takes the number, writes the HTML copy and the record, then
// renders, stores and answers the PDF. Any other `tipo` answers 400
// "Tipo de comprobante invalido" with nothing numbered or written. Failures
// after the number is taken throw (the frame's 500).
Response issue_voucher(const Json& data, TimePoint at);

}  // namespace kv
