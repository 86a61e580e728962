#include "web/server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>

#include "common/log.h"
#include "common/text.h"
#include "web/session.h"
#include "web/worker_pool.h"

namespace kv {

namespace {

// Enough workers that idle keep-alive connections (each holds a worker for up
// to the keep-alive time-out) never starve a new request.
constexpr size_t kWorkerThreads = 256;

const char* reason_phrase(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Request Entity Too Large";
    case 500: return "Internal Server Error";
    default: return "Error";
  }
}

// The server's own answer for a status, as a small HTML page.
Response status_page(int status) {
  static const std::map<int, std::string> kText = {
      {400, "The browser (or proxy) sent a request that this server could not understand."},
      {404, "The requested URL was not found on the server."},
      {405, "The method is not allowed for the requested URL."},
      {413, "The data value transmitted exceeds the capacity limit."},
      {500, "The server encountered an internal error and was unable to complete your request."}};
  auto it = kText.find(status);
  const std::string title = std::to_string(status) + " " + reason_phrase(status);
  return Response::text("<!doctype html>\n<html lang=en>\n<title>" + title + "</title>\n<h1>" +
                            reason_phrase(status) + "</h1>\n<p>" +
                            (it != kText.end() ? it->second : std::string()) + "</p>\n",
                        "text/html; charset=utf-8", status);
}

bool guard_passes(const Request& req) {
  if (is_public_endpoint(req.endpoint)) return true;
  return is_truthy(get_or_null(req.session, "authenticated"));
}

}  // namespace

bool is_public_endpoint(const std::string& endpoint) {
  return endpoint == "login" || endpoint == "static" || endpoint == "favicon";
}

Response handle_request(const RouteTable& table, const SessionKeys& keys, Request& req) {
  req.session = decode_session(cookie_value(req.header("cookie"), kSessionCookie), keys.secret_key);

  const RouteTable::Match match = table.match(req.method, req.path);
  if (match.route) {
    req.endpoint = match.route->endpoint;
    req.params = match.params;
  }

  Response res;
  if (!guard_passes(req)) {
    if (req.path.starts_with("/api/")) {
      res = Response::error("Sesion vencida. Inicia sesion nuevamente.", 401);
    } else {
      res = Response::redirect("/login");
    }
  } else if (!match.route) {
    res = status_page(match.path_exists ? 405 : 404);
  } else {
    try {
      res = match.route->handler(req);
    } catch (const BadRequest&) {
      res = status_page(400);
    } catch (const HttpStatus& status) {
      res = status_page(status.status);
    } catch (const std::exception& e) {
      log::error("Exception on {} [{}]: {}", req.path, req.method, e.what());
      res = status_page(500);
    } catch (...) {
      log::error("Exception on {} [{}]", req.path, req.method);
      res = status_page(500);
    }
  }
  if (req.session_changed) {
    res.headers.emplace_back("Set-Cookie", session_set_cookie(req.session, keys.secret_key, keys.cookie_secure));
    res.headers.emplace_back("Vary", "Cookie");
  }
  return res;
}

namespace {

Request make_request(const httplib::Request& h) {
  Request req;
  req.method = h.method;
  req.path = h.path;
  req.target = h.target;
  req.remote_addr = h.remote_addr;
  for (const auto& [k, v] : h.params) req.query.emplace(k, v);
  for (const auto& [k, v] : h.headers) req.headers.emplace(ascii_lower(k), v);
  return req;
}

void send(const Response& res, const httplib::Request& h, httplib::Response& out) {
  out.status = res.status;
  for (const auto& [k, v] : res.headers) out.set_header(k, v);
  if (h.method == "HEAD") {
    out.set_header("Content-Type", res.content_type);
    out.set_header("Content-Length", std::to_string(res.body.size()));
  } else {
    out.set_content(res.body, res.content_type);
  }
}

void fill_form(Request& req) {
  const std::string type = ascii_lower(req.header("content-type"));
  if (type.starts_with("application/x-www-form-urlencoded")) {
    httplib::Params params;
    httplib::detail::parse_query_text(req.body, params);
    for (auto& [k, v] : params) req.form.emplace(k, v);
  }
}

}  // namespace

bool serve(const RouteTable& table, const SessionKeys& keys, const std::string& host, int port) {
  httplib::Server server;
  server.new_task_queue = [] { return new LastIdleFirstPool(kWorkerThreads); };
  server.set_payload_max_length(kMaxBodyBytes);
  server.set_keep_alive_timeout(5);
  server.set_keep_alive_max_count(1000);
  // Headers and body go out in separate writes: without this, Nagle's
  // algorithm meets the client's delayed ACK and every answer waits ~40 ms.
  server.set_tcp_nodelay(true);

  auto plain = [&table, &keys](const httplib::Request& h, httplib::Response& out) {
    Request req = make_request(h);
    req.body = h.body;
    fill_form(req);
    send(handle_request(table, keys, req), h, out);
  };
  // Bodies are read through a content reader so that the library's small cap
  // on form-encoded bodies never turns away a JSON body sent with a form type.
  auto with_reader = [&table, &keys](const httplib::Request& h, httplib::Response& out,
                              const httplib::ContentReader& reader) {
    Request req = make_request(h);
    // A reader that fails has already set the library's answer (413 for a
    // body over the cap, 400 for a broken one); leave it as it is.
    if (h.is_multipart_form_data()) {
      const bool read = reader(
          [&](const httplib::MultipartFormData& part) {
            req.files.push_back(UploadedFile{part.name, part.filename, part.content_type, {}});
            return true;
          },
          [&](const char* data, size_t length) {
            if (!req.files.empty()) req.files.back().content.append(data, length);
            return true;
          });
      if (!read) return;
      for (const auto& f : req.files)
        if (f.filename.empty() && f.content_type.empty()) req.form.emplace(f.field, f.content);
    } else {
      const bool read = reader([&](const char* data, size_t length) {
        req.body.append(data, length);
        return true;
      });
      if (!read) return;
      fill_form(req);
    }
    send(handle_request(table, keys, req), h, out);
  };
  const std::string any = "[\\s\\S]*";
  server.Get(any, plain);
  server.Options(any, plain);
  server.Post(any, plain);
  server.Post(any, with_reader);
  server.Put(any, plain);
  server.Put(any, with_reader);
  server.Patch(any, plain);
  server.Patch(any, with_reader);
  server.Delete(any, plain);
  server.Delete(any, with_reader);

  server.set_logger([](const httplib::Request& h, const httplib::Response& out) {
    log::write(log::Level::info, "http",
               fmt::format("{} - \"{} {} {}\" {} -", h.remote_addr, h.method, h.target, h.version, out.status));
  });
  server.set_error_handler([](const httplib::Request&, httplib::Response& out) {
    // Errors the library answers itself (400, 413, ...) keep a small body.
    if (out.body.empty()) {
      Response page = status_page(out.status);
      out.set_content(page.body, page.content_type);
    }
  });
  // The packaged library listens with a backlog of 5: a burst of browsers
  // and scripts beyond that overflows the accept queue, and the kernel drops
  // those connections before any worker sees them. Listening again on the
  // bound socket only raises the backlog.
  // Its default options also share the port with any other process that
  // asks (SO_REUSEPORT): a second start would serve beside the first, each
  // with its own locks on the counter and the open list. Only a restart's
  // leftover connections may stand in the way (SO_REUSEADDR).
  int listening = -1;
  server.set_socket_options([&listening](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listening = sock;
  });
  if (!server.bind_to_port(host, port)) return false;
  ::listen(listening, SOMAXCONN);
  return server.listen_after_bind();
}

}  // namespace kv
