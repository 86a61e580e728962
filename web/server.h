// The HTTP server of the program: Boost.Beast over Boost.Asio underneath, our
// route table, the login guard and the request log on top.
//
// A few I/O threads, each owning its share of the connections, run every
// connection asynchronously, with the limits and deadlines of web/limits.h; a
// request whose header block is in is matched and guarded before its body is
// read; a whole request goes to a bounded pool of handler threads (or to the
// small lane of its route; the few handlers that only compute answer on the
// I/O thread), and its answer goes back to the connection's own I/O thread.
// Slow or idle clients hold no handler.
#pragma once

#include <signal.h>

#include <optional>
#include <string>

#include "web/frame.h"
#include "web/limits.h"
#include "web/session.h"

namespace kv {

// Public endpoints pass the guard without a session.
bool is_public_endpoint(const std::string& endpoint);

// What the frame decides from the header block alone.
struct Admission {
  const Route* route = nullptr;  // null: no route for this method and path
  bool path_exists = false;      // some route has this path (-> 405)
  // The guard's answer (401 for /api/ paths, else a redirect to /login) when
  // the request may not pass; the body is then never read.
  std::optional<Response> refusal;
};

// Reads the session from the cookie, matches the method and path, sets the
// request's endpoint and path parameters, and runs the login guard. Needs
// only the method, path and headers of `request`.
Admission admit_request(const RouteTable& table, const SessionKeys& keys, Request& request);

// The answer to an admitted request whose body is in: the refusal, the
// server's 404/405 page, or the handler's answer (400/500 pages for what it
// throws), with the session cookie when the handler changed the session.
Response answer_request(const SessionKeys& keys, Request& request, const Admission& admission);

// admit_request then answer_request: one request through the whole frame.
// Exposed for tests and fuzzing.
Response handle_request(const RouteTable& table, const SessionKeys& keys, Request& request);

// The server's own plain page for a status (400, 404, 405, 408, 413, 414,
// 415, 431, 500, 503).
Response status_page(int status);

// The login's answer when the server cannot take it now (busy, or
// stopping): a page in the login page's style that says so in Spanish and
// offers to try again, status 503.
Response login_unavailable_page();

// Notes SIGTERM and SIGINT from now on instead of ending the process by them,
// and unblocks them (one that waited, blocked, arrives then): called first
// thing at start-up, so that a stop asked for before the server listens ends
// serve() at once, with success.
void catch_stop_signals();

// Blocks SIGTERM and SIGINT in the calling thread and gives the mask it had
// (to restore with pthread_sigmask). A thread started meanwhile keeps them
// blocked for good: before the server's own signal handling is in place, a
// stop must land on the thread that checks for it, not on a helper thread
// whose handler could note it a moment too late.
sigset_t hold_stop_signals();

// Serves `table` on host:port until SIGTERM or SIGINT (true) or until the
// process ends. Returns false when the server could not listen (the port is
// taken, the address is not ours). Handlers that an outside service still
// holds at the end of a stop end the process there, with status 0.
bool serve(const RouteTable& table, const SessionKeys& keys, const std::string& host, int port);

}  // namespace kv
