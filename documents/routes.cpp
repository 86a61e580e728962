// The HTTP routes of the documents: each handler reads the request, calls the
// subsystem's free functions and shapes the answer.
#include "documents/issuing.h"
#include "documents/records.h"
#include "documents/reprint.h"
#include "documents/technical_report.h"
#include "web/frame.h"
#include "documents/routes.h"

namespace kv {

namespace {

Response api_generate_pdf(Request& request) { return issue_voucher(request.json_body(), now()); }

Response report_data_view(Request& request) {
  const auto path = _report_csv_path(request.params["filename"]);
  if (!path) return Response::error("Reporte no encontrado", 404);
  Json answer = Json::object();
  answer["filename"] = path->filename().string();
  answer["row"] = read_record_row(*path);
  return Response::json(answer);
}

}  // namespace

void register_documents_routes(RouteTable& table) {
  table.add({"POST"}, "/api/generate-pdf", "api_generate_pdf", api_generate_pdf);
  table.add({"GET"}, "/api/report-data/<path:filename>", "report_data_view", report_data_view);
  table.add({"POST"}, "/api/technical-report", "api_technical_report", api_technical_report);
  table.add({"GET"}, "/api/report-file/<path:filename>", "report_file_view", report_file_view);
  table.add({"DELETE"}, "/api/report-delete/<path:filename>", "report_delete_view", report_delete_view);
}

}  // namespace kv
