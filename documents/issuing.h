// Issuing a voucher: checks, PDF with watermark, number, HTML copy, record,
// and the PDF stored in the reports folder.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/time.h"

namespace kv {

// The most bytes the PDF library draws in one text (Windows-1252, one byte a
// character): a longer value cannot be put on a voucher.
inline constexpr size_t kMaxDrawnText = 65535;

// An issued voucher: the stored PDF (watermarked), its file name and its
// number as a ProformaCode ("RT-00832212").
struct IssuedVoucher {
  std::string pdf;
  std::string filename;
  std::string proforma;
};

// The order number a web-shop return voucher prints: the trimmed text with
// "PAGINA WEB " in front, unless it is empty or already begins with "PAGINA"
// in any letter case (then the value stays as given).
Json printed_order_number(const Json& nro_pedido);

// Why `data` cannot be issued, as the Spanish message of a 400 answer, or
// nothing: a `tipo` other than exactly "devolucion" or "cambio" gives
// "Tipo de comprobante invalido"; a value the voucher draws that is longer,
// as drawn, than kMaxDrawnText characters gives "El campo <key> es demasiado
// largo (máximo <n> caracteres)", n being what is left of the limit after
// the text the voucher puts around the value ("$ " before a price, "PAGINA
// WEB " before a web-shop order number).
std::optional<std::string> voucher_request_error(const Json& data);

// What the caller of a document's issue hears of its number, for a server
// that may stop midway (either may be empty).
struct NumberHooks {
  // Asked right before the number is taken; false drops the document with
  // nothing numbered or written (DocumentDropped).
  std::function<bool()> before;
  // Told the ProformaCode ("RT-00832212") as soon as it is taken.
  std::function<void(const std::string&)> taken;
};

// A document its caller dropped before it took a number (NumberHooks::before
// said no): nothing was numbered or written.
class DocumentDropped : public std::runtime_error {
 public:
  DocumentDropped() : std::runtime_error("document dropped before its number") {}
};

// Issues the voucher that `data` asks for. Everything that can fail without
// touching the disk (the checks of voucher_request_error, drawing the PDF)
// runs before the number is taken; then the HTML copy, the PDF and last the
// record are written, each published whole, so that a record never names a
// file that is not there, not even when the process ends between two of
// them (the copy comes first: the numbers already issued are read from the
// copies too). The writes are one FolderWrite, which a stopping server
// waits for. When the disk refuses a write, the copy is removed again (and
// the PDF, when no earlier voucher of its name was there and no other has
// replaced it since) and DocumentNotWritten is thrown; the number stays
// spent. Throws std::invalid_argument, with nothing numbered or written,
// for a request voucher_request_error refuses, the failures of
// _next_proforma, with nothing numbered or written, and DocumentDropped.
IssuedVoucher issue_voucher(const Json& data, TimePoint at, const NumberHooks& hooks = {});

}  // namespace kv
