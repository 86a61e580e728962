// The HTTP server of the program: cpp-httplib underneath, our route table,
// the login guard and the request log on top.
#pragma once

#include <string>

#include "web/frame.h"
#include "web/limits.h"
#include "web/session.h"

namespace kv {

// Public endpoints pass the guard without a session.
bool is_public_endpoint(const std::string& endpoint);

// Runs one request through the frame: match, guard, handler, error answers,
// session cookie. Exposed for tests and fuzzing; the server calls it for every
// request.
Response handle_request(const RouteTable& table, const SessionKeys& keys, Request& request);

// Serves `table` on host:port until the process ends. Returns false when the
// server could not listen.
bool serve(const RouteTable& table, const SessionKeys& keys, const std::string& host, int port);

}  // namespace kv
