// The HTTP routes of the returns lists: save, download and load a list, the
// daily returns text, the history and the duplicate lists. Each handler
// reads the request, calls the subsystem's free functions and shapes the
// answer.
#include "common/files.h"
#include "common/log.h"
#include "common/text.h"
#include "common/time.h"
#include "config/config.h"
#include "lookup/customers.h"
#include "web/frame.h"
#include "returns/routes.h"
#include "returns/daily_text.h"
#include "returns/duplicates.h"
#include "returns/history.h"
#include "returns/list_body.h"
#include "returns/list_file.h"
#include "returns/list_json.h"
#include "returns/open_list.h"

namespace kv {

namespace {

// Holds `bytes` in all of the memory budget for what the handler builds, or
// ends the request with the server's 503 when they do not fit.
void hold_or_refuse(Request& request, size_t bytes) {
  if (request.memory && !request.memory->hold_at_least(bytes)) throw HttpStatus(503);
}

// The allowance of a reader of lists, from the request's hold.
MemoryAllowance allowance_of(Request& request) {
  return [&request](size_t bytes) { hold_or_refuse(request, bytes); };
}

// A save the disk refused: every file is written whole or not at all, so
// nothing is left half-written; the answer says which file and why.
Response list_not_saved(const std::filesystem::filesystem_error& e) {
  log::error("Lista sin guardar: {}", e.what());
  return Response::error(write_failure_text(e) +
                             ". La lista no se guard\u00F3; ning\u00FAn archivo qued\u00F3 a medio escribir.",
                         500);
}

// The list routes read their bodies straight into orders (read_list_body):
// the generic JSON value would cost more than the rest of the save.
Response api_save_csv(Request& request) {
  const ListBody body = read_list_body(request.body);
  if (body.state == ListBody::Orders::none) return Response::error("No hay ordenes para guardar", 400);
  // A save that names the version it was based on is refused, with the list
  // as it is now, when another save got there first: the page joins both.
  // A refusal answers the list as it is: what it builds comes on top of
  // what the body already holds. Its text ends with a line feed, as the
  // frame's JSON answers do.
  const size_t held = request.memory ? request.memory->held() : 0;
  const auto allowance = [&request, held](size_t bytes) { hold_or_refuse(request, held + bytes); };
  SaveOutcome outcome;
  try {
    outcome = save_orders_if_current(body.checked_orders(), body.filename, body.close, body.version, now(),
                                     body.chosen, allowance);
  } catch (const std::filesystem::filesystem_error& e) {
    return list_not_saved(e);
  }
  if (outcome.stale) return Response::text(std::move(outcome.refusal) + "\n", "application/json", 409);
  return Response::json(outcome.answer);
}

Response api_download_csv(Request& request) {
  const ListBody body = read_list_body(request.body);
  Response response = Response::text(list_csv_bytes(body.checked_orders()), "text/csv; charset=utf-8");
  response.headers.emplace_back("Content-Disposition", "attachment; filename=" + csv_filename(now()));
  return response;
}

Response api_load_csv(Request& request) {
  const UploadedFile* upload = request.file("file");
  if (upload == nullptr || upload->filename.empty()) {
    return Response::error("Falta archivo CSV", 400);
  }
  Json answer = Json::object();
  answer["orders"] = parse_orders_csv(upload->content);
  return Response::json(answer);
}

Response api_report_text(Request& request) {
  const ListBody body = read_list_body(request.body);
  const std::vector<ReturnOrder>& orders = body.checked_orders();
  Json answer = Json::object();
  answer["text"] = daily_report_text(orders, now(), counted_folders());
  return Response::json(answer);
}

Response api_history(Request& request) {
  Json answer = Json::object();
  answer["items"] = history(request.query_value("kind", "all"), request.query_value("report_type", "all"),
                            allowance_of(request));
  return Response::json(answer);
}

// The answer is written straight from the file's records: its allowance is
// taken from the file's size before the file is read, and made exact before
// the answer's text is built.
Response api_history_file(Request& request) {
  const auto param = request.params.find("filename");
  size_t file_bytes = 0;
  const std::optional<StoredList> list =
      stored_list(param == request.params.end() ? "" : param->second, [&](size_t size) {
        file_bytes = size;
        hold_or_refuse(request, size + orders_json_cost(size));
      });
  if (!list) return Response::error("Archivo no encontrado", 404);
  file_bytes = list->bytes.capacity();
  std::string body = R"({"orders":)";
  append_orders_json(body, list->bytes, [&](size_t built) { hold_or_refuse(request, file_bytes + built); });
  body += R"(,"filename":)";
  body += Json(list->filename).dump(-1, ' ', false, Json::error_handler_t::replace);
  body += R"(,"version":)";
  body += Json(list->version).dump(-1, ' ', false, Json::error_handler_t::replace);
  body += '}';
  return Response::text(std::move(body), "application/json");
}

// Which list the desk has open and its version: what every station checks
// now and then to follow the desk without reading the history.
Response api_open_list(Request&) {
  return Response::json(open_list_now());
}

Response api_search_history(Request& request) {
  const std::string q = request.query_value("q");
  if (trim(q).empty()) return Response::json(Json{{"items", Json::array()}});
  return Response::json(search_history(q, export_dir(), search_customers_from_mysql, allowance_of(request)));
}

Response duplicate_csvs_view(Request&) {
  return Response::json(duplicate_groups_json(_duplicate_groups()));
}

Response resolve_duplicate_csvs_view(Request& request) {
  const Json body = request.json_body();
  return Response::json(resolve_duplicate_lists(body, _devolucion_csv_paths(), export_dir(), now()));
}

}  // namespace

void register_returns_routes(RouteTable& table) {
  table.add({"POST"}, "/api/save-csv", "api_save_csv", api_save_csv, BodyLimit{kListBodyBytes});
  table.add({"POST"}, "/api/download-csv", "api_download_csv", api_download_csv, BodyLimit{kListBodyBytes});
  table.add({"POST"}, "/api/load-csv", "api_load_csv", api_load_csv,
            BodyLimit{kUploadBodyBytes, kUploadBuiltBytesPerByte});
  table.add({"POST"}, "/api/report-text", "api_report_text", api_report_text,
            BodyLimit{kListBodyBytes, kDailyTextBuiltBytesPerByte});
  table.add({"GET"}, "/api/history", "api_history", api_history);
  table.add({"GET"}, "/api/open-list", "api_open_list", api_open_list);
  table.add({"GET"}, "/api/history/<path:filename>", "api_history_file", api_history_file);
  // Its buyer search waits on the sales database.
  table.add({"GET"}, "/api/search-history", "api_search_history", api_search_history, Lane::sales_db);
  table.add({"GET"}, "/api/duplicate-csvs", "duplicate_csvs_view", duplicate_csvs_view);
  table.add({"POST"}, "/api/duplicate-csvs/resolve", "resolve_duplicate_csvs_view",
            resolve_duplicate_csvs_view, BodyLimit{kFormBodyBytes});
}

}  // namespace kv
