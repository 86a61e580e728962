// The request frame: our own route table (method, path pattern, endpoint,
// handler), the request and answer records handlers work with, and the error
// answer. Matching runs first, then the login guard, then the handler.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "web/budget.h"
#include "web/limits.h"

namespace kv {

// One uploaded file of a multipart form.
struct UploadedFile {
  std::string field;
  std::string filename;
  std::string content_type;
  std::string content;
};

// What a handler has carried out that cannot be taken back, and who answers
// its request: the handler, or the server when it stops before the handler
// is done. Both sides go through one lock, so exactly one of them answers,
// and the stop's answer says truly what was done: a handler may begin
// something only while the stop has not answered, and the stop reads what
// was begun in the same step as it takes the answer.
class CarriedOut {
 public:
  // Handler: about to do what cannot be taken back (take a document
  // number); `what` says, in the operator's words, what may then have
  // happened. False when the server has already answered the request (it is
  // stopping): the handler must not start it.
  bool begin(std::string what) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (claim_ == Claim::stop) return false;
    mark_begun();
    what_ = std::move(what);
    return true;
  }
  // Handler: what was carried out, once it is known ("el número
  // RT-00001234 ya quedó usado. ...").
  void set(std::string what) {
    std::lock_guard<std::mutex> lock(mutex_);
    mark_begun();
    what_ = std::move(what);
  }
  std::string get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return what_;
  }
  // Whether the handler began something that cannot be taken back and has
  // not answered yet: a stop gives it a while to finish.
  bool in_hand() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return begun_ && claim_ == Claim::open;
  }
  // Whether the answer is taken, by either side.
  bool claimed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return claim_ != Claim::open;
  }

  // Server: takes the answer for the handler's own; false when the stop
  // answered first (the handler's answer is then dropped).
  bool claim_for_handler() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (claim_ != Claim::open) return claim_ == Claim::handler;
    claim_ = Claim::handler;
    leave_pending();
    return true;
  }
  // Server, at a stop: takes the answer for the stop's own, and gives what
  // was carried out until now in `what` (empty: nothing). False when the
  // handler claimed it first: its answer is on its way.
  bool claim_for_stop(std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (claim_ == Claim::handler) return false;
    if (claim_ == Claim::open) {
      claim_ = Claim::stop;
      leave_pending();
    }
    what = what_;
    return true;
  }
  // Server: counts this request in `pending` from the moment its handler
  // begins something until its answer is claimed, so that a stop can wait
  // for every such handler at once. `pending` outlives the request.
  void count_in(std::atomic<size_t>* pending) {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ = pending;
    if (begun_ && claim_ == Claim::open && pending_) pending_->fetch_add(1);
  }

 private:
  enum class Claim { open, handler, stop };

  void mark_begun() {
    if (begun_) return;
    begun_ = true;
    if (pending_ && claim_ == Claim::open) pending_->fetch_add(1);
  }
  void leave_pending() {
    if (begun_ && pending_) pending_->fetch_sub(1);
  }

  mutable std::mutex mutex_;
  std::string what_;
  bool begun_ = false;
  Claim claim_ = Claim::open;
  std::atomic<size_t>* pending_ = nullptr;
};

struct Request {
  std::string method;   // "GET", "POST", ... (HEAD arrives as "GET": the server drops the body)
  std::string path;     // percent-decoded path
  std::string target;   // the raw request target
  std::string remote_addr;
  std::multimap<std::string, std::string> query;    // decoded query parameters
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;                                 // raw body (not multipart)
  std::vector<UploadedFile> files;                  // multipart file parts
  std::multimap<std::string, std::string> form;     // urlencoded or multipart fields
  std::map<std::string, std::string> params;        // path parameters, decoded ("filename")
  std::string endpoint;                             // matched endpoint name

  // The session of this browser (a JSON object). Handlers may change it;
  // the frame sends the new cookie when they do.
  Json session = Json::object();
  bool session_changed = false;

  // What this request holds of the server's memory budget (its body, and
  // what is built from it); none outside the server.
  std::shared_ptr<MemoryHold> memory;

  // Empty until the handler carries out something it cannot take back.
  std::shared_ptr<CarriedOut> carried_out = std::make_shared<CarriedOut>();

  // The first value of a query parameter, or `fallback` when absent.
  std::string query_value(const std::string& name, const std::string& fallback = "") const;
  bool has_query(const std::string& name) const;
  std::string form_value(const std::string& name, const std::string& fallback = "") const;
  std::string header(const std::string& lower_name) const;
  const UploadedFile* file(const std::string& field) const;

  // The body as a JSON object, whatever the content type: null, false, 0,
  // "", [] and {} give an empty object. Throws BadRequest when the body is not
  // JSON, nests arrays and objects more than kMaxBodyNesting deep, holds more
  // than kMaxBodyKeys keys in one object or would cost more than
  // kMaxBodyCostFactor times its size once built (the frame's 400),
  // HttpStatus(503) when the memory budget cannot hold what it builds, and
  // std::runtime_error for any other non-object (the frame's 500).
  Json json_body() const;
};

struct Response {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;

  static Response json(const Json& value, int status = 200);
  // {"error": message}
  static Response error(const std::string& message, int status);
  static Response redirect(const std::string& location);
  static Response text(std::string body, std::string content_type, int status = 200);
};

// Thrown for a body that is not JSON: the frame answers the server's plain
// 400 page, not an error answer.
struct BadRequest : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Thrown by a handler that wants the server's own answer for a status
// (404 for a missing page file, 500 with nothing else said).
struct HttpStatus : std::runtime_error {
  explicit HttpStatus(int code) : std::runtime_error("http status"), status(code) {}
  int status;
};

using Handler = std::function<Response(Request&)>;

// Where the server runs a route's handler. `slow_backend` is for handlers that
// may wait on an outside service without a time-out of their own: they run in
// a small lane apart, so a service that hangs holds only that lane.
// `sales_db` is for handlers that wait on the sales database (the product
// search, the history search): a sales database that stops answering holds
// that lane alone, never the threads of the routes that only touch files.
// `login` is the staff check's own lane: it waits on the staff table with no
// read time-out, so logins held there hold no search. `io` is
// for handlers that only compute from the request or read a small local file
// (as any static file server does on its event loop): they answer on the
// connection's own I/O thread, sparing the two thread hand-overs that would
// otherwise cost more than the work itself.
enum class Lane { general, slow_backend, sales_db, login, io };

// The most body bytes a route reads (see web/limits.h); larger bodies are
// answered 413 before they are read. While its handler runs, a request holds
// from the memory budget its body and `built_per_byte` bytes a byte of it for
// what the handler builds.
struct BodyLimit {
  size_t bytes;
  size_t built_per_byte = kBuiltBytesPerBodyByte;
};

struct Route {
  std::vector<std::string> methods;
  std::string pattern;  // "/api/ping" or "/api/history/<path:filename>"
  std::string endpoint;
  Handler handler;
  Lane lane = Lane::general;
  BodyLimit body_limit{0};
};

class RouteTable {
 public:
  // Adds a route. An endpoint name is registered once, or once per method on
  // the same path (each method then with its own handler, lane and body
  // limit). A route that takes only GET or DELETE reads no body; any other
  // reads up to kDefaultPostBodyBytes unless it names its own limit.
  void add(std::vector<std::string> methods, std::string pattern, std::string endpoint,
           Handler handler, Lane lane = Lane::general);
  void add(std::vector<std::string> methods, std::string pattern, std::string endpoint,
           Handler handler, BodyLimit limit);
  void add(std::vector<std::string> methods, std::string pattern, std::string endpoint,
           Handler handler, Lane lane, BodyLimit limit);

  struct Match {
    const Route* route = nullptr;             // null: no route for this method
    bool path_exists = false;                 // some route has this path (-> 405)
    std::map<std::string, std::string> params;
  };
  // Finds the route for a method and a decoded path.
  Match match(const std::string& method, const std::string& path) const;

  const std::vector<Route>& routes() const { return routes_; }

 private:
  std::vector<Route> routes_;
};

}  // namespace kv
