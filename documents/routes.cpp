// The HTTP routes of the documents: each handler reads the request, calls the
// subsystem's free functions and shapes the answer.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "common/files.h"
#include "common/log.h"
#include "common/text.h"
#include "common/time.h"
#include "config/config.h"
#include "documents/issuing.h"
#include "documents/numbers.h"
#include "documents/records.h"
#include "documents/reprint.h"
#include "documents/technical_report.h"
#include "web/frame.h"
#include "web/pages.h"
#include "documents/routes.h"

namespace kv {

namespace {

constexpr const char* kPlainText = "text/plain; charset=utf-8";
constexpr const char* kNotFoundText =
    "No se pudo reimprimir: la unidad de reportes no esta disponible en este momento. "
    "Verifica que Z:\\POSTVENTA\\Devoluciones\\reportes este conectado y volve a intentar.";

bool is_token_char(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Content-Disposition for showing a file in the browser. Plain names go as
// they are; any other name is quoted with a safe ASCII stand-in and its UTF-8
// form, so no file name can break the header.
std::string inline_disposition(const std::string& name) {
  bool token = !name.empty();
  for (unsigned char c : name) token = token && is_token_char(c);
  if (token) return "inline; filename=" + name;
  std::string fallback, encoded;
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : name) {
    const bool printable = c >= 0x20 && c < 0x7F;
    fallback += (printable && c != '"' && c != '\\') ? static_cast<char>(c) : '_';
    if (is_token_char(c)) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += hex[c >> 4];
      encoded += hex[c & 0xF];
    }
  }
  return "inline; filename=\"" + fallback + "\"; filename*=UTF-8''" + encoded;
}

// A document cannot be numbered while config.json cannot be read. The fault
// is the server's own file, not the request, and it lasts until someone
// mends the file, so it is a 500 (not a 4xx, and not a 503 that says "try
// again later"); the error answer names the file and the problem so that
// the page can say it in words.
Response unreadable_config(const ConfigUnreadable& e) {
  log::warning("Documento sin numerar: {}", e.what());
  return Response::error(e.what(), 500);
}

// Runs `issue` and answers the ways a document can fail to be issued that
// are no fault of the request as JSON in Spanish, with status 500 like the
// unreadable config.json above: the sentence says what failed, why, and
// whether a number was spent. `what` names the document ("este
// comprobante").
template <class Issue>
Response issued_or_why_not(const std::string& what, Issue&& issue) {
  try {
    return issue();
  } catch (const DocumentDropped&) {
    // The server stopped first and has answered already; this goes nowhere.
    return Response::error("El servidor se detuvo antes de terminar esta petici\u00F3n. Vuelve a intentarlo cuando "
                           "est\u00E9 en marcha.",
                           503);
  } catch (const ConfigUnreadable& e) {
    return unreadable_config(e);
  } catch (const NoDocumentNumber& e) {
    log::warning("Documento sin numerar: {}", e.what());
    return Response::error(e.what(), 500);
  } catch (const DocumentNotWritten& e) {
    log::error("Documento {} sin escribir: {}", e.proforma, e.what());
    return Response::error(std::string(e.what()) + ". El n\u00FAmero " + e.proforma +
                               " qued\u00F3 usado y no se vuelve a dar; no qued\u00F3 ning\u00FAn archivo de " + what +
                               ".",
                           500);
  } catch (const std::filesystem::filesystem_error& e) {
    // Only the counter is written before the number is taken.
    log::error("Documento sin numerar: {}", e.what());
    return Response::error(write_failure_text(e) + ". No se us\u00F3 ning\u00FAn n\u00FAmero y no qued\u00F3 "
                               "ning\u00FAn archivo de " + what + ".",
                           500);
  }
}

// A document's number as the request's carried-out mark: a server that
// stops before the document is answered says whether a number was spent,
// and which, instead of "try again", which would spend a second number on
// the same document.
NumberHooks number_hooks(Request& request) {
  std::shared_ptr<CarriedOut> carried = request.carried_out;
  return {[carried] {
            return carried->begin(
                "puede que ya haya quedado usado un n\u00FAmero de documento. Revisa el Historial antes de volver a "
                "emitir el documento.");
          },
          [carried](const std::string& proforma) {
            carried->set("el n\u00FAmero " + proforma +
                         " ya qued\u00F3 usado. Revisa el Historial antes de volver a emitir el documento.");
          }};
}

// The stored voucher as a download under its own name, with its number in
// X-Proforma, so the page shows the number this voucher took.
Response _send_pdf(IssuedVoucher voucher) {
  Response answer = Response::text(std::move(voucher.pdf), "application/pdf");
  answer.headers.emplace_back("Content-Disposition", "attachment; filename=" + voucher.filename);
  answer.headers.emplace_back("X-Proforma", voucher.proforma);
  return answer;
}

Response api_generate_pdf(Request& request) {
  const Json data = request.json_body();
  if (const auto error = voucher_request_error(data)) return Response::error(*error, 400);
  return issued_or_why_not("este comprobante", [&] { return _send_pdf(issue_voucher(data, now(), number_hooks(request))); });
}

Response report_data_view(Request& request) {
  const auto path = _report_csv_path(request.params["filename"]);
  if (!path) return Response::error("Reporte no encontrado", 404);
  Json answer = Json::object();
  answer["filename"] = path->filename().string();
  answer["row"] = read_record_row(*path);
  return Response::json(answer);
}

Response api_technical_report(Request& request) {
  const Json data = request.json_body();
  if (auto key = missing_technical_report_key(data)) return Response::error("Falta " + *key, 400);
  return issued_or_why_not("este reporte t\u00E9cnico", [&] {
    IssuedTechnicalReport report = issue_technical_report(data, now(), number_hooks(request));
    Response answer = Response::text(std::move(report.page), "text/html; charset=utf-8");
    answer.headers.emplace_back("Content-Disposition", "inline; filename=" + report.filename);
    answer.headers.emplace_back("X-Report-Filename", report.filename);
    return answer;
  });
}

// Failures are answered as plain text, for the browser shows the answer as
// it is.
Response report_file_view(Request& request) {
  const std::string asked = request.params["filename"];
  const auto path = _report_file_path(asked);
  if (!path) return Response::text(kNotFoundText, kPlainText, 404);

  std::string bytes;
  if (const std::error_code error = read_document(*path, bytes)) {
    return Response::text("No se pudo abrir el reporte " + base_name(asked) + ": " + error.message(),
                          kPlainText, 500);
  }
  const std::string document = path->filename().string();
  if (ends_with(ascii_lower(document), ".html")) {
    return Response::text(replace_invalid_utf8(bytes), "text/html; charset=utf-8");
  }
  Response answer = Response::text(std::move(bytes), content_type_for(document));
  answer.headers.emplace_back("Content-Disposition", inline_disposition(document));
  return answer;
}

Response report_delete_view(Request& request) {
  if (!delete_report(request.params["filename"])) return Response::error("Reporte no encontrado", 404);
  Json answer = Json::object();
  answer["status"] = "ok";
  return Response::json(answer);
}

}  // namespace

void register_documents_routes(RouteTable& table) {
  table.add({"POST"}, "/api/generate-pdf", "api_generate_pdf", api_generate_pdf, BodyLimit{kFormBodyBytes});
  table.add({"GET"}, "/api/report-data/<path:filename>", "report_data_view", report_data_view);
  table.add({"POST"}, "/api/technical-report", "api_technical_report", api_technical_report,
            BodyLimit{kFormBodyBytes});
  table.add({"GET"}, "/api/report-file/<path:filename>", "report_file_view", report_file_view);
  table.add({"DELETE"}, "/api/report-delete/<path:filename>", "report_delete_view", report_delete_view);
}

}  // namespace kv
