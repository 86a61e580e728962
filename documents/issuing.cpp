#include "documents/issuing.h"

#include <sys/stat.h>

#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "common/files.h"
#include "common/text.h"
#include "config/config.h"
#include "documents/numbers.h"
#include "documents/pdf_kit.h"
#include "documents/records.h"
#include "documents/report_html.h"
#include "documents/voucher_pdf.h"
#include "documents/watermark.h"

namespace kv {

namespace fs = std::filesystem;

namespace {

bool text_is(const Json& value, const char* wanted) {
  return value.is_string() && value.get_ref<const std::string&>() == wanted;
}

// One request value as the voucher draws it: one text each, so each must fit
// the drawing library's limit on its own.
struct Drawn {
  const char* key;
  Json value;        // the request's value
  std::string text;  // the text drawn for it, with what the voucher adds
};

const Json& value_of(const Json& data, const char* key) { return get_or_null(data, key); }

// The first non-empty of two keys, as the exchange voucher's shared rows
// draw them.
const char* either_key(const Json& data, const char* key, const char* fallback) {
  return is_empty_value(value_of(data, key)) ? fallback : key;
}

std::vector<Drawn> drawn_values(const Json& data) {
  std::vector<Drawn> out;
  auto plain = [&](const char* key) {
    const Json& v = value_of(data, key);
    if (!is_empty_value(v)) out.push_back({key, v, value_text(v)});
  };
  auto money = [&](const char* key) {
    const Json& v = value_of(data, key);
    if (!is_empty_value(v)) out.push_back({key, v, _money(v)});
  };
  if (text_is(value_of(data, "tipo"), "devolucion")) {
    const bool pagina = text_is(value_of(data, "origen"), "pagina");
    const Json& order = value_of(data, "nro_pedido");
    if (!is_empty_value(order)) {
      const Json printed = pagina ? printed_order_number(order) : order;
      out.push_back({"nro_pedido", order, value_text(printed)});
    }
    for (const char* key : {"fecha", "recepcionado_por", "nombre", "usuario_ml", "devuelto_por", "sku",
                            "producto", "observaciones", "direccion"}) {
      plain(key);
    }
  } else {
    plain("nro_pedido");
    plain(either_key(data, "sucursal", "direccion"));
    plain("nombre");
    plain(either_key(data, "dni", "usuario_ml"));
    for (const char* key : {"sku_devuelto", "producto_devuelto", "cantidad_devuelta", "sku_retirado",
                            "producto_retirado", "cantidad_retirada", "pago_estado", "observaciones"}) {
      plain(key);
    }
    for (const char* key : {"precio_devuelto", "precio_retirado", "diferencia"}) money(key);
  }
  return out;
}

// Removes what a failed issue wrote; failures to remove are passed over, the
// original failure is what the caller hears about.
void remove_written(const std::vector<fs::path>& written) {
  for (const fs::path& path : written) {
    std::error_code ec;
    fs::remove(path, ec);
  }
}

// The parts of one voucher that do not depend on its number (the PDF does
// not print it).
struct VoucherPlan {
  std::string pdf_name;
  std::string title;
  std::string note;
  Json copy;        // what the HTML copy and the record are written from
  std::string pdf;  // drawn and watermarked
};

VoucherPlan plan_return(const Json& data) {
  const std::string order = _clean_filename(get_or_null(data, "nro_pedido"));
  const bool pagina = text_is(get_or_null(data, "origen"), "pagina");
  const std::string origin = pagina ? "pagina" : "ml";
  VoucherPlan plan;
  plan.pdf_name = "devolucion_" + origin + "_" + order + ".pdf";
  plan.copy = data;
  plan.copy["origen"] = origin;
  plan.title = pagina ? "Comprobante de Devolucion - Venta de Pagina" : "Comprobante de Devolucion - Mercado Libre";
  // Only the PDF carries the web-shop prefix; the copy and the record keep the
  // number as typed.
  Json printed = plan.copy;
  if (pagina) printed["nro_pedido"] = printed_order_number(get_or_null(plan.copy, "nro_pedido"));
  plan.pdf = _with_postventa_watermark(_comprobante_devolucion_pdf(printed));
  return plan;
}

VoucherPlan plan_exchange(const Json& data) {
  const std::string order = _clean_filename(get_or_null(data, "nro_pedido"));
  const bool pagina = text_is(get_or_null(data, "origen"), "pagina");
  const std::string caption(pagina ? kCaptionPagina : kCaptionMl);
  VoucherPlan plan;
  plan.pdf_name = std::string(pagina ? "cambio_pagina_" : "cambio_ml_") + order + ".pdf";
  plan.title = "Comprobante de Cambio - " + caption;
  plan.note = pagina ? "Firmar y pegar copia con el producto devuelto." : "";
  plan.copy = data;
  plan.pdf = _with_postventa_watermark(_comprobante_cambio_pdf(data, caption));
  return plan;
}

}  // namespace

Json printed_order_number(const Json& nro_pedido) {
  const std::string trimmed = is_empty_value(nro_pedido) ? "" : trim(value_text(nro_pedido));
  if (trimmed.empty() || starts_with(to_upper(trimmed), "PAGINA")) return nro_pedido;
  return "PAGINA WEB " + trimmed;
}

std::optional<std::string> voucher_request_error(const Json& data) {
  const Json& tipo = get_or_null(data, "tipo");
  if (!text_is(tipo, "devolucion") && !text_is(tipo, "cambio")) return "Tipo de comprobante invalido";
  for (const Drawn& d : drawn_values(data)) {
    const size_t drawn = pdf::to_winansi(d.text).size();
    if (drawn <= kMaxDrawnText) continue;
    const size_t own = pdf::to_winansi(value_text(d.value)).size();
    const size_t around = drawn > own ? drawn - own : 0;
    return "El campo " + std::string(d.key) + " es demasiado largo (m\u00E1ximo " +
           std::to_string(kMaxDrawnText - around) + " caracteres)";
  }
  return std::nullopt;
}

IssuedVoucher issue_voucher(const Json& data, TimePoint at, const NumberHooks& hooks) {
  if (const auto error = voucher_request_error(data)) throw std::invalid_argument(*error);
  // Drawn before the number: a voucher the PDF library refuses spends
  // nothing and leaves nothing behind.
  const bool exchange = text_is(get_or_null(data, "tipo"), "cambio");
  VoucherPlan plan = exchange ? plan_exchange(data) : plan_return(data);

  const FolderWrite writing;
  if (hooks.before && !hooks.before()) throw DocumentDropped();
  const std::string proforma = _proforma_code(_next_proforma());
  if (hooks.taken) hooks.taken(proforma);
  const fs::path pdf_path = report_dir() / plan.pdf_name;
  std::error_code exists_ec;
  const bool pdf_was_there = fs::exists(fs::symlink_status(pdf_path, exists_ec));
  std::optional<fs::path> copy;
  std::optional<FileStamp> pdf_written;
  auto undo = [&] {
    if (copy) remove_written({*copy});
    // Our PDF goes only when it was new and is still ours: an earlier
    // voucher's records name that file, and so may a voucher issued beside
    // this one.
    if (pdf_written && !pdf_was_there) {
      struct stat now {};
      if (::stat(pdf_path.c_str(), &now) == 0 && static_cast<unsigned long long>(now.st_ino) == pdf_written->inode &&
          static_cast<unsigned long long>(now.st_dev) == pdf_written->device) {
        remove_written({pdf_path});
      }
    }
  };
  try {
    copy = _save_report_html(plan.copy, plan.title, proforma, plan.note, at);
    pdf_written = write_file_atomic(pdf_path, plan.pdf);
    _save_report_csv(plan.copy, plan.pdf_name, proforma, copy->filename().string(), at);
  } catch (const fs::filesystem_error& e) {
    undo();
    throw DocumentNotWritten(proforma, write_failure_text(e));
  } catch (...) {
    undo();
    throw;
  }
  return {std::move(plan.pdf), plan.pdf_name, proforma};
}

}  // namespace kv
