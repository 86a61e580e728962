#include "web/server.h"

#include <malloc.h>
#include <poll.h>
#include <sys/resource.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/files.h"
#include "common/log.h"
#include "common/json.h"
#include "common/text.h"
#include "web/budget.h"
#include "web/multipart.h"
#include "web/session.h"

namespace kv {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using error_code = boost::system::error_code;

namespace {

const char* reason_phrase(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Large";
    case 415: return "Unsupported Media Type";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

bool guard_passes(const Request& req) {
  if (is_public_endpoint(req.endpoint)) return true;
  return is_truthy(get_or_null(req.session, "authenticated"));
}

}  // namespace

Response status_page(int status) {
  static const std::map<int, std::string> kText = {
      {400, "The browser (or proxy) sent a request that this server could not understand."},
      {404, "The requested URL was not found on the server."},
      {405, "The method is not allowed for the requested URL."},
      {408, "The server closed the network connection because the browser didn't finish the request "
            "within the specified time."},
      {413, "The data value transmitted exceeds the capacity limit."},
      {414, "The length of the requested URL exceeds the capacity limit for this server. The request "
            "cannot be processed."},
      {415, "The server does not support the media type transmitted in the request."},
      {431, "One or more header fields exceeds the maximum size."},
      {500, "The server encountered an internal error and was unable to complete your request."},
      {503, "The server is temporarily unable to service your request due to maintenance downtime or "
            "capacity problems. Please try again later."}};
  auto it = kText.find(status);
  const std::string title = std::to_string(status) + " " + reason_phrase(status);
  return Response::text("<!doctype html>\n<html lang=en>\n<title>" + title + "</title>\n<h1>" +
                            reason_phrase(status) + "</h1>\n<p>" +
                            (it != kText.end() ? it->second : std::string()) + "</p>\n",
                        "text/html; charset=utf-8", status);
}

bool is_public_endpoint(const std::string& endpoint) {
  return endpoint == "login" || endpoint == "static" || endpoint == "favicon";
}

Admission admit_request(const RouteTable& table, const SessionKeys& keys, Request& req) {
  req.session = decode_session(cookie_value(req.header("cookie"), kSessionCookie), keys.secret_key);
  const RouteTable::Match match = table.match(req.method, req.path);
  Admission admission;
  admission.route = match.route;
  admission.path_exists = match.path_exists;
  if (match.route) {
    req.endpoint = match.route->endpoint;
    req.params = match.params;
  }
  if (!guard_passes(req)) {
    admission.refusal = req.path.starts_with("/api/")
                            ? Response::error("Sesion vencida. Inicia sesion nuevamente.", 401)
                            : Response::redirect("/login");
  }
  return admission;
}

Response answer_request(const SessionKeys& keys, Request& req, const Admission& admission) {
  Response res;
  if (admission.refusal) {
    res = *admission.refusal;
  } else if (!admission.route) {
    res = status_page(admission.path_exists ? 405 : 404);
  } else {
    try {
      res = admission.route->handler(req);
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

Response handle_request(const RouteTable& table, const SessionKeys& keys, Request& req) {
  const Admission admission = admit_request(table, keys, req);
  return answer_request(keys, req, admission);
}

namespace {

// ---------------------------------------------------------------- pools

// A fixed set of threads and a bounded queue. A task goes to the thread that
// went idle last: a thread that has served keeps what it touched (allocator
// caches, stack), so under a light load the same few threads serve and the
// working set follows the load instead of the pool's size.
class BoundedPool {
 public:
  BoundedPool(size_t threads, size_t queue) : capacity_(queue) {
    workers_.reserve(threads);
    for (size_t i = 0; i < threads; ++i) {
      workers_.push_back(std::make_unique<Worker>());
      Worker& worker = *workers_.back();
      threads_.emplace_back([this, &worker] { run(worker); });
    }
  }
  ~BoundedPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      for (Worker* worker : idle_) worker->wake.notify_one();
    }
    for (std::thread& thread : threads_) thread.join();
  }
  BoundedPool(const BoundedPool&) = delete;
  BoundedPool& operator=(const BoundedPool&) = delete;

  // Tasks running or waiting: at the end of a stop, anything left here is a
  // handler held by an outside service that may never let it go.
  size_t busy() {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_ + waiting_.size();
  }

  // Runs `task` on a thread of the pool, now or after those waiting before
  // it; false (and `task` dropped) when the queue is full.
  bool try_post(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return false;
    if (idle_.empty()) {
      if (waiting_.size() >= capacity_) return false;
      waiting_.push_back(std::move(task));
      return true;
    }
    ++running_;
    Worker* worker = idle_.back();
    idle_.pop_back();
    worker->task = std::move(task);
    worker->wake.notify_one();
    return true;
  }

 private:
  struct Worker {
    std::condition_variable wake;
    std::function<void()> task;
  };

  void run(Worker& self) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      std::function<void()> task;
      if (!waiting_.empty()) {
        task = std::move(waiting_.front());
        waiting_.pop_front();
        ++running_;
      } else if (stopping_) {
        return;
      } else {
        idle_.push_back(&self);
        self.wake.wait(lock, [&] { return static_cast<bool>(self.task) || stopping_; });
        if (!self.task) {
          std::erase(idle_, &self);
          continue;
        }
        task = std::move(self.task);
        self.task = nullptr;
      }
      lock.unlock();
      task();
      task = nullptr;  // whatever it held goes before the next wait
      lock.lock();
      --running_;
    }
  }

  const size_t capacity_;
  std::mutex mutex_;
  std::vector<Worker*> idle_;
  std::deque<std::function<void()>> waiting_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<std::thread> threads_;
  size_t running_ = 0;
  bool stopping_ = false;
};

// ---------------------------------------------------------------- request text

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX escapes decoded (a broken escape stays as it is); '+' is a blank only in
// query strings and form bodies.
std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += (plus_is_space && c == '+') ? ' ' : c;
  }
  return out;
}

// "a=1&b=dos+tres" into name/value pairs; a pair without a name is skipped.
void parse_form_text(std::string_view text, std::multimap<std::string, std::string>& into) {
  size_t pos = 0;
  while (pos <= text.size()) {
    const size_t amp = std::min(text.find('&', pos), text.size());
    const std::string_view pair = text.substr(pos, amp - pos);
    if (!pair.empty()) {
      const size_t eq = pair.find('=');
      std::string name = percent_decode(pair.substr(0, eq), true);
      std::string value = eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1), true);
      if (!name.empty()) into.emplace(std::move(name), std::move(value));
    }
    pos = amp + 1;
  }
}

// Form fields and uploaded files from the body, by its content type; false
// when a multipart body is broken (the server's 400).
bool read_body_fields(Request& req) {
  const std::string type = req.header("content-type");
  const std::string lower = ascii_lower(type);
  if (lower.starts_with("application/x-www-form-urlencoded")) {
    parse_form_text(req.body, req.form);
    return true;
  }
  if (!lower.starts_with("multipart/form-data")) return true;
  const std::optional<std::string> boundary = multipart_boundary(type);
  if (!boundary) return false;
  std::optional<std::vector<MultipartPart>> parts = parse_multipart(req.body, *boundary);
  if (!parts) return false;
  // The raw multipart text is of no use to a handler once it is split.
  req.body.clear();
  req.body.shrink_to_fit();
  for (MultipartPart& part : *parts) {
    // A plain field (no file, no type) is a form field as well.
    if (part.filename.empty() && part.content_type.empty()) req.form.emplace(part.name, part.content);
    req.files.push_back(UploadedFile{std::move(part.name), std::move(part.filename),
                                     std::move(part.content_type), std::move(part.content)});
  }
  return true;
}

// The server's 503 for a request it cannot take now (no room, lanes full,
// stopping): the login's own page for the login, whose visitor has no other
// page to read it on; the plain page for the rest.
Response busy_page(std::string_view path) {
  path = path.substr(0, path.find('?'));
  return path == "/login" ? login_unavailable_page() : status_page(503);
}

// ---------------------------------------------------------------- server state

class Connection;

// Gives freed memory back to the system soon after a large request ends: the
// allocator keeps what a request freed for later requests otherwise, and a
// burst of large bodies would leave the server at its peak for good. One
// thread, so that no I/O or handler thread pays for the walk over the heap.
class Trimmer {
 public:
  Trimmer() : thread_([this] { run(); }) {}
  ~Trimmer() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  Trimmer(const Trimmer&) = delete;
  Trimmer& operator=(const Trimmer&) = delete;

  void request() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      wanted_ = true;
    }
    wake_.notify_one();
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return wanted_ || done_; });
      // The other requests of a burst end first; then one trim for all, and
      // never more than one a second: the walk over the heaps holds each
      // arena's lock while it runs.
      const auto not_before = std::max(Clock::now() + std::chrono::milliseconds(200), last_ + std::chrono::seconds(1));
      if (done_ || wake_.wait_until(lock, not_before, [&] { return done_; })) return;
      wanted_ = false;
      lock.unlock();
      ::malloc_trim(0);
      lock.lock();
      last_ = Clock::now();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool wanted_ = false;
  bool done_ = false;
  Clock::time_point last_{};
  std::thread thread_;
};

// What every connection shares and outlives them all: the memory budget, the
// count and the roll of open connections (for the bound and for a graceful
// stop), and whether the server is stopping.
struct ServerState {
  ServerState() {
    budget.on_large_release([this] { trimmer.request(); });
  }

  Trimmer trimmer;
  MemoryBudget budget{kRequestMemoryBudget, kHeaderMemoryShare};
  std::atomic<bool> stopping{false};
  std::atomic<size_t> connections{0};
  size_t max_connections = kMaxConnections;
  // 503 answers of the stop's end not yet written.
  std::atomic<size_t> stop_answers{0};
  // Requests whose handler has begun what cannot be taken back (a document
  // number) and not answered yet: a stop lets them finish, within a bound.
  std::atomic<size_t> in_hand{0};

  // One more connection of `address`, when it holds fewer than its share.
  bool admit_address(const std::string& address) {
    std::lock_guard<std::mutex> lock(address_mutex);
    size_t& open = per_address[address];
    if (open >= kMaxConnectionsPerAddress) return false;
    ++open;
    return true;
  }
  void leave_address(const std::string& address) {
    std::lock_guard<std::mutex> lock(address_mutex);
    auto it = per_address.find(address);
    if (it != per_address.end() && --it->second == 0) per_address.erase(it);
  }
  // A warning a second at most about the connections turned away.
  void note_address_refused(const std::string& address) {
    refused_by_address.fetch_add(1, std::memory_order_relaxed);
    const auto now = Clock::now().time_since_epoch().count();
    auto last = last_address_warning.load(std::memory_order_relaxed);
    if (now - last < std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)).count() ||
        !last_address_warning.compare_exchange_strong(last, now, std::memory_order_relaxed)) {
      return;
    }
    log::write(log::Level::warning, "http",
               fmt::format("La dirección {} ya tiene {} conexiones abiertas: {} conexiones cerradas al llegar "
                           "desde el aviso anterior",
                           address, kMaxConnectionsPerAddress, refused_by_address.exchange(0)));
  }

  // Called (from any thread) when a connection is gone: a listener that
  // stopped accepting at the bound takes the next one.
  std::function<void()> on_connection_closed;

  void enrol(Connection* connection, std::weak_ptr<Connection> handle) {
    std::lock_guard<std::mutex> lock(roll_mutex);
    roll.emplace(connection, std::move(handle));
  }
  void leave(Connection* connection) {
    {
      std::lock_guard<std::mutex> lock(roll_mutex);
      roll.erase(connection);
    }
    connections.fetch_sub(1);
    if (on_connection_closed) on_connection_closed();
  }
  std::vector<std::shared_ptr<Connection>> open_connections() {
    std::vector<std::shared_ptr<Connection>> out;
    std::lock_guard<std::mutex> lock(roll_mutex);
    for (auto& [key, handle] : roll)
      if (auto connection = handle.lock()) out.push_back(std::move(connection));
    return out;
  }

 private:
  std::mutex roll_mutex;
  std::unordered_map<Connection*, std::weak_ptr<Connection>> roll;
  std::mutex address_mutex;
  std::unordered_map<std::string, size_t> per_address;
  std::atomic<size_t> refused_by_address{0};
  std::atomic<Clock::rep> last_address_warning{0};
};

struct Shared {
  const RouteTable& table;
  const SessionKeys& keys;
  BoundedPool& handlers;
  BoundedPool& slow_lane;
  BoundedPool& sales_lane;
  BoundedPool& login_lane;
  ServerState& state;
};

bool is_closed_by_peer(const error_code& ec) {
  return ec == http::error::end_of_stream || ec == http::error::partial_message || ec == net::error::eof ||
         ec == net::error::connection_reset || ec == net::error::operation_aborted;
}

// A Transfer-Encoding the server can read: one coding, chunked, in HTTP/1.1.
// Anything else leaves the body's length unknown (or asks for a decoding the
// server does not do), and reading on would take the body for the next
// request.
bool transfer_encoding_is_readable(const http::request_parser<http::empty_body>::value_type& message,
                                   bool http10) {
  auto [begin, end] = message.equal_range(http::field::transfer_encoding);
  if (begin == end) return true;
  if (http10) return false;
  std::vector<std::string> codings;
  for (auto it = begin; it != end; ++it) {
    for (const std::string& coding : split(std::string(it->value()), ',')) {
      const std::string name = ascii_lower(trim_ascii(coding));
      if (!name.empty()) codings.push_back(name);
    }
  }
  return codings.size() == 1 && codings.front() == "chunked";
}

// The scratch the drained rest of refused requests is read into: thrown
// away, so every connection of one I/O thread shares one.
char* drain_scratch(size_t& size) {
  thread_local std::unique_ptr<char[]> scratch;
  constexpr size_t kSize = 16 * 1024;
  if (!scratch) scratch = std::make_unique<char[]>(kSize);
  size = kSize;
  return scratch.get();
}

// ---------------------------------------------------------------- connections

// One client connection, driven entirely by the one I/O thread that owns it:
// wait for a request, read its header block, admit it, read its body, hand it
// to a pool, write the answer, and again. Every wait has a deadline, and
// every byte it holds beyond its small read buffer is taken from the memory
// budget first.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // `address` has been admitted for this connection (ServerState::admit_address).
  Connection(tcp::socket socket, Shared& shared, std::string address)
      : socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        shared_(shared),
        remote_(std::move(address)),
        buffer_(kConnectionBufferBytes),
        header_room_(&shared.state.budget, MemoryBudget::Kind::header) {
    chunk_header_ = [this](std::uint64_t size, beast::string_view extensions, error_code& ec) {
      on_chunk_header(size, extensions.size(), ec);
    };
  }
  ~Connection() {
    shared_.state.budget.small_freed(sizeof(*this) + buffer_.capacity());
    shared_.state.leave_address(remote_);
    shared_.state.leave(this);
  }

  void start() {
    shared_.state.enrol(this, weak_from_this());
    // From here on everything of this connection runs on its own I/O thread.
    net::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->wait_for_request(); });
  }

  // The server is stopping: no new request on this connection; the one in
  // flight (even one whose first bytes are in) is finished and answered.
  void stop() {
    net::dispatch(socket_.get_executor(), [self = shared_from_this()] {
      if (self->phase_ == Phase::linger || self->phase_ == Phase::room) return self->close();
      if (self->phase_ != Phase::idle) return;
      error_code ec;
      if (self->buffer_.size() == 0 && (self->socket_.available(ec) == 0 || ec)) self->close();
    });
  }

  // The stop's grace is over: a request still waiting (for its handler, or
  // for its own bytes) is answered 503 now, and its handler, if any, is left
  // to itself; every other connection closes. Before the `last` call, a
  // handler that has begun what cannot be taken back is left to finish and
  // answer for itself. A handler that has finished keeps its own answer.
  // Counted in stop_answers from the call until it is done.
  void expire(bool last) {
    shared_.state.stop_answers.fetch_add(1);
    net::dispatch(socket_.get_executor(), [self = shared_from_this(), last] {
      switch (self->phase_) {
        case Phase::header:
        case Phase::body:
          return self->answer_at_stop({});
        case Phase::handler: {
          CarriedOut& carried = *self->request_->carried_out;
          if (!last && carried.in_hand()) break;
          std::string what;
          if (carried.claim_for_stop(what)) return self->answer_at_stop(what);
          // The handler answered first: its answer is on its way here.
          [[fallthrough]];
        }
        case Phase::write:
          // An answer on its way gets the little time left to be written
          // (counted once, however many calls meet it).
          if (self->stop_answer_) break;
          self->stop_answer_ = true;
          return;
        default:
          self->close();
      }
      self->shared_.state.stop_answers.fetch_sub(1);
    });
  }

 private:
  enum class Phase { idle, header, body, handler, write, room, linger };

  // `carried` is what the handler carried out before the stop took its
  // answer (empty: nothing, so the request may simply be sent again).
  void answer_at_stop(const std::string& carried) {
    expired_ = true;
    disarm();
    error_code ignored;
    socket_.cancel(ignored);  // a read in progress ends, unheard
    const std::string path = request_  ? request_->path
                             : header_ ? std::string(header_->get().target())
                                       : target_;
    Response res = !path.starts_with("/api/") ? busy_page(path)
                   : carried.empty()
                       ? Response::error("El servidor se detuvo antes de terminar esta petición. "
                                         "Vuelve a intentarlo cuando esté en marcha.",
                                         503)
                       : Response::error("El servidor se detuvo antes de terminar esta petición; " + carried, 503);
    stop_answer_ = true;  // counted by expire() until it is written
    keep_alive_ = false;
    send(std::move(res), true);
  }

  // ---- deadlines

  void arm(Clock::time_point when) {
    const unsigned generation = ++timer_generation_;
    timer_.expires_at(when);
    timer_.async_wait([self = shared_from_this(), generation](error_code ec) {
      if (ec || generation != self->timer_generation_) return;
      self->on_deadline();
    });
  }
  void disarm() {
    ++timer_generation_;
    timer_.cancel();
  }

  void on_deadline() {
    timed_out_ = true;
    error_code ignored;
    switch (phase_) {
      case Phase::room:
        timed_out_ = false;
        if (has_room()) return room_found();
        if (Clock::now() >= room_deadline_) return close();
        arm(std::min(room_deadline_, Clock::now() + kRoomRecheck));
        break;
      case Phase::idle:
      case Phase::write:
      case Phase::linger:
        socket_.close(ignored);
        break;
      case Phase::header:
      case Phase::body:
        // The pending read ends with operation_aborted and answers 408.
        socket_.cancel(ignored);
        break;
      case Phase::handler:
        break;
    }
  }

  // ---- reading

  void wait_for_request() {
    timed_out_ = false;
    unread_input_ = false;
    if (buffer_.size() > 0) {  // a pipelined request is already here
      read_header();
      return;
    }
    if (shared_.state.stopping) return close();
    phase_ = Phase::idle;
    arm(Clock::now() + kIdleKeepAlive);
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](error_code ec) {
      if (ec || self->timed_out_) {
        self->close();
        return;
      }
      self->read_header();
    });
  }

  void read_header() {
    phase_ = Phase::header;
    request_start_ = Clock::now();
    arm(request_start_ + kHeaderDeadline);
    header_.emplace();
    header_->header_limit(static_cast<std::uint32_t>(kMaxHeaderBytes));
    // The body's size is checked here, once the header block is in.
    header_->body_limit(boost::none);
    body_.reset();
    read_header_some();
  }

  void read_header_some() {
    http::async_read_header(socket_, buffer_, *header_,
                            [self = shared_from_this()](error_code ec, size_t) { self->on_header(ec); });
  }

  // A header block larger than the connection's own buffer: room for it, in
  // steps, from the budget's share for headers.
  bool grow_header_room() {
    const size_t now = buffer_.max_size();
    const size_t next = std::min(now * 2, kMaxHeaderBytes);
    if (next <= now || !header_room_.take(next - now)) return false;
    buffer_.max_size(next);
    return true;
  }

  // Whether the request in the buffer is a HEAD: for the answers given
  // before its request line could be read.
  bool buffer_holds_head() const {
    const auto data = buffer_.data();
    std::string_view bytes(static_cast<const char*>(data.data()), data.size());
    while (bytes.starts_with("\r\n")) bytes.remove_prefix(2);
    return bytes.starts_with("HEAD ");
  }

  void on_header(error_code ec) {
    if (expired_) return;
    if (ec == http::error::buffer_overflow && !timed_out_) {
      if (grow_header_room()) return read_header_some();
      head_ = header_->get().method() == http::verb::head || buffer_holds_head();
      return refuse(503);
    }
    // The request line is read (and taken from the buffer) before the rest
    // of the header block is in.
    const auto& message = header_->get();
    method_text_ = std::string(message.method_string());
    target_ = std::string(message.target());
    http10_ = message.version() == 10;
    head_ = message.method() == http::verb::head || (method_text_.empty() && buffer_holds_head());
    if (timed_out_) return refuse(408);
    if (is_closed_by_peer(ec)) return close();
    if (ec == http::error::header_limit) return refuse(431);
    if (ec) return refuse(400);
    disarm();

    size_t fields = 0;
    for (auto it = message.begin(); it != message.end(); ++it) ++fields;
    if (fields > kMaxHeaderFields) return refuse(431);
    if (target_.size() > kMaxTargetBytes) return refuse(414);
    const std::string encoding = ascii_lower(trim_ascii(std::string(message[http::field::content_encoding])));
    if (!encoding.empty() && encoding != "identity") return refuse(415);
    if (!transfer_encoding_is_readable(message, http10_)) return refuse(400);
    // HTTP/1.1 names its host, once; HTTP/1.0 had no Host field, but two
    // are as ambiguous there as anywhere.
    const size_t hosts = message.count(http::field::host);
    if (hosts > 1 || (hosts == 0 && !http10_)) return refuse(400);

    request_ = std::make_shared<Request>();
    Request& req = *request_;
    req.method = head_ ? "GET" : method_text_;
    req.target = target_;
    req.remote_addr = remote_;
    const size_t question = target_.find('?');
    req.path = percent_decode(std::string_view(target_).substr(0, question), false);
    if (question != std::string::npos) parse_form_text(std::string_view(target_).substr(question + 1), req.query);
    for (const auto& field : message) {
      req.headers.emplace(ascii_lower(std::string(field.name_string())), std::string(field.value()));
    }
    keep_alive_ = message.keep_alive();
    body_announced_ = !header_->is_done();
    const bool chunked = header_->chunked();
    const boost::optional<std::uint64_t> length = header_->content_length();

    admission_ = admit_request(shared_.table, shared_.keys, req);
    body_limit_ = admission_.route ? admission_.route->body_limit.bytes : 0;
    // A body larger than its route reads is refused before any of it is
    // read, with or without a session; a route that reads none refuses any.
    if (admission_.route && ((length && *length > body_limit_) || (chunked && body_limit_ == 0))) {
      return refuse(413);
    }
    if (admission_.refusal || !admission_.route) {
      // Without a session, or without a route, nothing of the body is read:
      // the connection closes after the answer when one was announced.
      unread_input_ = body_announced_;
      return send(answer_request(shared_.keys, req, admission_), body_announced_);
    }
    if (!body_announced_) return dispatch();

    body_memory_ = std::make_shared<MemoryHold>(&shared_.state.budget, MemoryBudget::Kind::body);
    if (length && !body_memory_->take(static_cast<size_t>(*length))) return refuse(503);
    logged_in_ = is_truthy(get_or_null(req.session, "authenticated"));

    if (ascii_lower(req.header("expect")) == "100-continue") {
      phase_ = Phase::write;
      arm(Clock::now() + kHeaderDeadline);
      static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      net::async_write(socket_, net::buffer(kContinue, sizeof kContinue - 1),
                       [self = shared_from_this()](error_code ec, size_t) {
                         if (ec) return self->close();
                         self->read_body();
                       });
      return;
    }
    read_body();
  }

  void read_body() {
    phase_ = Phase::body;
    body_.emplace(std::move(*header_));
    header_.reset();
    body_->body_limit(body_limit_);
    body_->on_chunk_header(chunk_header_);
    chunk_extension_bytes_ = 0;
    body_start_ = Clock::now();
    body_received_ = 0;
    // Without a session a request is held no longer than its header block
    // may take; with one, not for minutes either, however fast it comes.
    body_deadline_ = request_start_ + (logged_in_ ? kRequestDeadline : kHeaderDeadline);
    arm_body_deadline();
    read_body_some();
  }

  // The body must keep kMinBodyBytesPerSecond from its first byte, after a
  // short start, and be in by the request's own deadline.
  void arm_body_deadline() {
    const auto at_rate = body_start_ + kBodyStartGrace +
                         std::chrono::milliseconds(body_received_ * 1000 / kMinBodyBytesPerSecond);
    arm(std::min<Clock::time_point>(at_rate, body_deadline_));
  }

  // Chunk extensions are bytes of the body like any other: they count against
  // the route's limit.
  void on_chunk_header(std::uint64_t size, size_t extension_bytes, error_code& ec) {
    chunk_extension_bytes_ += extension_bytes;
    if (chunk_extension_bytes_ + body_->get().body().size() + size > body_limit_) ec = http::error::body_limit;
  }

  // The framing of a chunked body that overflowed the read buffer: a chunk
  // line (its extensions too long: the body's limit) or the trailer after the
  // last chunk (a header block too large).
  bool overflow_is_in_trailer() const {
    const auto data = buffer_.data();
    std::string_view bytes(static_cast<const char*>(data.data()), data.size());
    if (bytes.starts_with("\r\n")) bytes.remove_prefix(2);
    const size_t digits = bytes.find_first_not_of('0');
    return digits > 0 && digits != std::string_view::npos && !std::isxdigit(static_cast<unsigned char>(bytes[digits]));
  }

  void read_body_some() {
    http::async_read_some(socket_, buffer_, *body_, [self = shared_from_this()](error_code ec, size_t n) {
      self->on_body(ec, n);
    });
  }

  void on_body(error_code ec, size_t n) {
    if (expired_) return;
    if (timed_out_) return refuse(408);
    if (ec == http::error::body_limit) return refuse(413);
    if (ec == http::error::buffer_overflow) return refuse(overflow_is_in_trailer() ? 431 : 413);
    if (is_closed_by_peer(ec)) return close();
    if (ec) return refuse(400);
    // A chunked body grows as it comes: what it holds comes from the budget.
    if (!body_memory_->hold_at_least(body_->get().body().capacity())) return refuse(503);
    if (body_->is_done()) {
      disarm();
      request_->body = std::move(body_->get().body());
      body_.reset();
      return dispatch();
    }
    body_received_ += n;
    arm_body_deadline();
    read_body_some();
  }

  // ---- handling

  void dispatch() {
    phase_ = Phase::handler;
    header_.reset();
    buffer_.shrink_to_fit();
    // Every request gets its hold, so that a handler can take room for what
    // it builds before building it, body or not.
    if (!body_memory_) body_memory_ = std::make_shared<MemoryHold>(&shared_.state.budget, MemoryBudget::Kind::body);
    if (!request_->body.empty()) {
      // What the handler builds from the body is held beside it.
      const size_t built = admission_.route->body_limit.built_per_byte;
      if (!body_memory_->hold_at_least(request_->body.capacity() * (1 + built))) {
        return send(busy_page(request_->path), !keep_alive_);
      }
    }
    request_->memory = std::move(body_memory_);
    body_memory_.reset();
    request_->carried_out->count_in(&shared_.state.in_hand);
    if (admission_.route->lane == Lane::io) {
      Response res = run_handler(shared_.keys, *request_, admission_);
      return send(std::move(res), !keep_alive_, request_->memory);
    }
    const Lane lane = admission_.route->lane;
    BoundedPool& pool = lane == Lane::slow_backend ? shared_.slow_lane
                        : lane == Lane::sales_db   ? shared_.sales_lane
                        : lane == Lane::login      ? shared_.login_lane
                                                   : shared_.handlers;
    const bool taken = pool.try_post([self = shared_from_this(), request = request_, admission = admission_] {
      // Answered by the stop while it waited for a thread: it never runs, as
      // its answer said.
      if (request->carried_out->claimed()) return;
      Response res = run_handler(self->shared_.keys, *request, admission);
      // The stop's grace may run out at this very moment: whichever claims
      // the answer first gives it, so a finished handler is never reported
      // as a failure, nor a 503 followed by a success.
      if (!request->carried_out->claim_for_handler()) return;
      net::post(self->socket_.get_executor(), [self, res = std::move(res), memory = request->memory]() mutable {
        self->send(std::move(res), !self->keep_alive_, std::move(memory));
      });
    });
    if (!taken) send(busy_page(request_->path), !keep_alive_);
  }

  // The handler's answer, which stays counted in the request's hold until it
  // is written (what else the handler held goes back now); 503 when the
  // budget has no room for it.
  static Response run_handler(const SessionKeys& keys, Request& request, const Admission& admission) {
    Response res = read_body_fields(request) ? answer_request(keys, request, admission) : status_page(400);
    if (request.memory && !request.memory->hold_exactly(res.body.size())) return busy_page(request.path);
    return res;
  }

  // ---- writing

  // An answer given before the request was read to its end: the connection
  // closes after it.
  void refuse(int status) {
    keep_alive_ = false;
    unread_input_ = true;  // whatever follows is left unread
    send(status == 503 ? busy_page(target_path()) : status_page(status), true);
  }

  // The path of the request being read, as far as its request line is in.
  std::string target_path() const {
    const std::string target = request_ ? request_->path : header_ ? std::string(header_->get().target()) : target_;
    return target.substr(0, target.find('?'));
  }

  // `answer_memory` is the hold that counts this answer until it is written.
  void send(Response res, bool close_after, std::shared_ptr<MemoryHold> answer_memory = nullptr) {
    phase_ = Phase::write;
    request_.reset();
    body_memory_.reset();
    answer_memory_ = std::move(answer_memory);
    body_.reset();
    close_after_ = close_after || !keep_alive_ || shared_.state.stopping;
    auto out = std::make_shared<http::response<http::string_body>>();
    out->version(11);
    out->result(static_cast<unsigned>(res.status));
    for (const auto& [name, value] : res.headers) out->insert(name, value);
    out->set(http::field::content_type, res.content_type);
    // HEAD gets the length its GET would have, and no body; so do the
    // refusals of a HEAD whose request line was never read whole.
    out->set(http::field::content_length, std::to_string(res.body.size()));
    if (!head_) out->body() = std::move(res.body);
    out->keep_alive(!close_after_);
    log::write(log::Level::info, "http",
               method_text_.empty()
                   ? fmt::format("{} - \"-\" {} -", remote_, res.status)
                   : fmt::format("{} - \"{} {} {}\" {} -", remote_, method_text_, target_,
                                 http10_ ? "HTTP/1.0" : "HTTP/1.1", res.status));
    response_ = out;
    arm(Clock::now() + kAnswerDeadline + std::chrono::seconds(out->body().size() / kMinBodyBytesPerSecond));
    http::async_write(socket_, *out, [self = shared_from_this()](error_code ec, size_t written) {
      self->unconfirmed_bytes_ += written;
      self->on_write(ec);
    });
  }

  void on_write(error_code ec) {
    response_.reset();
    if (answer_memory_) {
      answer_memory_->release();
      answer_memory_.reset();
    }
    disarm();
    if (stop_answer_) {
      stop_answer_ = false;
      shared_.state.stop_answers.fetch_sub(1);
    }
    if (ec) return close();
    if (close_after_) {
      if (unread_input_) return linger();
      error_code ignored;
      socket_.shutdown(tcp::socket::shutdown_send, ignored);
      return close();
    }
    head_ = false;
    method_text_.clear();
    target_.clear();
    // The room a large header block took goes back once no byte of it is
    // left; an idle connection holds no buffer at all.
    if (buffer_.size() <= kConnectionBufferBytes) {
      buffer_.max_size(kConnectionBufferBytes);
      buffer_.shrink_to_fit();
      header_room_.release();
    }
    // Small answers need no look at the send queue after each: it took at
    // least a third of its size when last seen, so a few kilobytes more
    // still fit (this spares a system call per answer of the hot paths).
    if (unconfirmed_bytes_ < kSendQueueBytes / 4) return wait_for_request();
    wait_for_room();
  }

  // ---- one answer at a time

  // The answer is out of our hands, but a client that does not read leaves
  // it in the connection's send queue: the next request (perhaps already
  // here) is read only once the connection can take another answer, so that
  // a client that asks and never reads holds one read buffer and no answer.
  // A connection that finds no room within kAnswerDeadline is closed.
  void wait_for_room() {
    if (has_room()) {
      unconfirmed_bytes_ = 0;
      return wait_for_request();
    }
    phase_ = Phase::room;
    room_deadline_ = Clock::now() + kAnswerDeadline;
    watch_room();
    // Readiness is told by edges; a check now and then makes sure none is
    // missed.
    arm(std::min(room_deadline_, Clock::now() + kRoomRecheck));
  }

  void watch_room() {
    socket_.async_wait(tcp::socket::wait_write,
                       [self = shared_from_this(), generation = room_generation_](error_code ec) {
                         if (generation != self->room_generation_ || self->phase_ != Phase::room) return;
                         if (ec) return self->close();
                         if (self->has_room()) return self->room_found();
                         self->watch_room();
                       });
  }

  void room_found() {
    unconfirmed_bytes_ = 0;
    ++room_generation_;
    disarm();
    error_code ignored;
    socket_.cancel(ignored);  // the other watch, if still waiting
    wait_for_request();
  }

  // Whether the connection's send queue takes more now (an error counts as
  // room: the next read meets it).
  bool has_room() {
    pollfd p{socket_.native_handle(), POLLOUT, 0};
    return ::poll(&p, 1, 0) != 0;
  }

  static constexpr std::chrono::seconds kRoomRecheck{1};

  // Reads and drops what the client still sends, up to a bound, so that it
  // gets to read the answer instead of a reset; then closes.
  void linger() {
    phase_ = Phase::linger;
    header_.reset();
    body_.reset();
    buffer_.consume(buffer_.size());
    buffer_.shrink_to_fit();
    header_room_.release();
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    if (shared_.state.stopping) return close();
    linger_left_ = kMaxLingerBytes;
    arm(Clock::now() + kMaxLingerTime);
    drain();
  }

  void drain() {
    size_t size = 0;
    char* scratch = drain_scratch(size);
    socket_.async_read_some(net::buffer(scratch, size), [self = shared_from_this()](error_code ec, size_t n) {
      if (ec || n >= self->linger_left_) return self->close();
      self->linger_left_ -= n;
      self->drain();
    });
  }

  void close() {
    disarm();
    error_code ignored;
    socket_.close(ignored);
  }

  tcp::socket socket_;
  net::steady_timer timer_;
  Shared& shared_;
  std::string remote_;
  beast::flat_buffer buffer_;
  MemoryHold header_room_;
  std::shared_ptr<MemoryHold> body_memory_;
  std::optional<http::request_parser<http::empty_body>> header_;
  std::optional<http::request_parser<http::string_body>> body_;
  std::function<void(std::uint64_t, beast::string_view, error_code&)> chunk_header_;
  std::shared_ptr<Request> request_;
  Admission admission_;
  std::shared_ptr<http::response<http::string_body>> response_;
  std::shared_ptr<MemoryHold> answer_memory_;
  Phase phase_ = Phase::idle;
  unsigned room_generation_ = 0;
  size_t unconfirmed_bytes_ = 0;  // written since the send queue was last seen with room
  Clock::time_point room_deadline_;
  bool expired_ = false;
  bool stop_answer_ = false;
  unsigned timer_generation_ = 0;
  bool timed_out_ = false;
  bool head_ = false;
  bool http10_ = false;
  bool keep_alive_ = true;
  bool body_announced_ = false;
  bool unread_input_ = false;
  bool close_after_ = false;
  bool logged_in_ = false;
  std::string method_text_;
  std::string target_;
  Clock::time_point request_start_;
  Clock::time_point body_start_;
  Clock::time_point body_deadline_;
  size_t body_limit_ = 0;
  size_t body_received_ = 0;
  size_t chunk_extension_bytes_ = 0;
  size_t linger_left_ = 0;
};

// Accepts on the first I/O context and hands each connection to the contexts
// in turn. Every context is run by one thread of its own, so a connection's
// work is serialised by its context alone (no strand), and the threads never
// contend for one scheduler. At the bound on open connections it stops
// accepting (new clients wait in the listen backlog) until one closes.
class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(std::vector<std::unique_ptr<net::io_context>>& contexts, tcp::acceptor acceptor, Shared& shared)
      : contexts_(contexts), acceptor_(std::move(acceptor)), retry_(*contexts.front()), shared_(shared) {}

  void start() {
    shared_.state.on_connection_closed = [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->connection_closed();
    };
    accept();
  }

  // Stops accepting for good: new clients are refused by the system.
  void stop() {
    net::dispatch(acceptor_.get_executor(), [self = shared_from_this()] {
      error_code ignored;
      self->acceptor_.close(ignored);
      self->retry_.cancel();
    });
  }

 private:
  void accept() {
    ServerState& state = shared_.state;
    if (state.stopping || !acceptor_.is_open()) return;
    if (state.connections.load() >= state.max_connections) {
      paused_ = true;
      // A connection that closed between the count and the flag must not be
      // missed.
      if (state.connections.load() >= state.max_connections || !paused_.exchange(false)) return;
    }
    net::io_context& target = *contexts_[next_++ % contexts_.size()];
    acceptor_.async_accept(target, [self = shared_from_this()](error_code ec, tcp::socket socket) {
      if (ec) {
        if (self->shared_.state.stopping || !self->acceptor_.is_open()) return;
        // Out of descriptors, most likely: wait a little instead of spinning.
        self->retry_.expires_after(std::chrono::milliseconds(50));
        self->retry_.async_wait([self](error_code wait_ec) {
          if (!wait_ec) self->accept();
        });
        return;
      }
      error_code ignored;
      const tcp::endpoint peer = socket.remote_endpoint(ignored);
      std::string address = ignored ? std::string("-") : peer.address().to_string();
      // One address holds at most its share of the bound: beyond it, its new
      // connections are closed at once, before they cost anything.
      if (!self->shared_.state.admit_address(address)) {
        self->shared_.state.note_address_refused(address);
        socket.close(ignored);
        return self->accept();
      }
      socket.set_option(tcp::no_delay(true), ignored);
      socket.set_option(net::socket_base::send_buffer_size(kSendQueueBytes), ignored);
      self->shared_.state.connections.fetch_add(1);
      std::make_shared<Connection>(std::move(socket), self->shared_, std::move(address))->start();
      self->accept();
    });
  }

  void connection_closed() {
    if (paused_.exchange(false)) net::post(acceptor_.get_executor(), [self = shared_from_this()] { self->accept(); });
  }

  std::vector<std::unique_ptr<net::io_context>>& contexts_;
  tcp::acceptor acceptor_;
  net::steady_timer retry_;
  Shared& shared_;
  size_t next_ = 0;
  std::atomic<bool> paused_{false};
};

}  // namespace

namespace {

// A stop asked for before the server's own handlers were in place.
volatile std::sig_atomic_t early_stop_signal = 0;

void note_early_stop(int signal) { early_stop_signal = signal; }

}  // namespace

sigset_t hold_stop_signals() {
  sigset_t stops, before;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &stops, &before);
  return before;
}

void catch_stop_signals() {
  struct sigaction action {};
  action.sa_handler = note_early_stop;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  // A launcher that hands the process over with the stop signals blocked
  // (so that none is lost between its fork and our first instruction) has
  // one waiting for us: it arrives now, as a stop.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  ::pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
}

bool serve(const RouteTable& table, const SessionKeys& keys, const std::string& host, int port) {
  // Every open connection is a descriptor, and the usual soft limit (1024)
  // would turn clients away long before memory or threads run short.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }

  // Blocks of a megabyte or more (bodies, the lists and files built from
  // them) come straight from the system and go straight back. Left to
  // itself the allocator raises that bar to the largest block freed so far,
  // and request bodies then scatter over its heaps: eight 6 MiB lists at once,
  // three times over, left the server at 67 and then 77 MiB two seconds
  // later; with the bar fixed, at 28 and then 18 MiB (16 MiB at rest).
  ::mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
  // Fixing that bar also stops the allocator from raising its trim bar, which
  // then stays at 128 KiB: every request that frees a few hundred kilobytes
  // at the top of a heap hands them back, and the next one faults them in
  // again (a 300 KB download took 60 page faults instead of 1). The top of a
  // heap is kept up to kHeapTopKeptBytes; what large requests leave goes back
  // through the explicit trim after them.
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kHeapTopKeptBytes));

  // Declared first, gone last: connections still queued in a context when it
  // goes give their memory back to it. Its thread is made with the stop
  // signals held, so that until the signal set below is in place a stop
  // lands on this thread, which then reads early_stop_signal.
  sigset_t mask_before = hold_stop_signals();
  ServerState state;
  ::pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    // Files, databases and the log need descriptors of their own.
    const size_t spare = 128;
    const size_t usable = files.rlim_cur > spare * 2 ? static_cast<size_t>(files.rlim_cur) - spare : spare;
    state.max_connections = std::min(kMaxConnections, usable);
  }

  std::vector<std::unique_ptr<net::io_context>> contexts;
  for (int i = 0; i < kIoThreads; ++i) contexts.push_back(std::make_unique<net::io_context>(1));
  // SIGTERM and SIGINT are ours before the port listens: one that comes as
  // soon as clients can connect is a stop like any other, and one that came
  // earlier (catch_stop_signals) ends the server before it listens at all.
  net::signal_set signals(*contexts.front(), SIGINT, SIGTERM);
  if (early_stop_signal != 0) {
    log::info("Servidor detenido (señal {}) antes de escuchar", static_cast<int>(early_stop_signal));
    return true;
  }
  tcp::acceptor acceptor(*contexts.front());
  error_code ec;
  const auto address = net::ip::make_address(host, ec);
  if (ec) return false;
  const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return false;
  // Only a restart's leftover connections may stand in the way; never share
  // the port with another process (SO_REUSEPORT): a second start must fail
  // to bind rather than serve beside the first, each with its own locks on
  // the counter and the open list.
  acceptor.set_option(net::socket_base::reuse_address(true), ec);
  acceptor.bind(endpoint, ec);
  if (ec) return false;
  acceptor.listen(SOMAXCONN, ec);
  if (ec) return false;

  BoundedPool handlers(kHandlerThreads, kHandlerQueue);
  BoundedPool slow_lane(kSlowLaneThreads, kSlowLaneQueue);
  BoundedPool sales_lane(kSalesLaneThreads, kSalesLaneQueue);
  BoundedPool login_lane(kLoginLaneThreads, kLoginLaneQueue);
  Shared shared{table, keys, handlers, slow_lane, sales_lane, login_lane, state};
  auto listener = std::make_shared<Listener>(contexts, std::move(acceptor), shared);
  listener->start();

  // SIGTERM or SIGINT: stop accepting, let the requests in flight finish (up
  // to kStopGrace); then answer 503 to those still waiting, except handlers
  // that have begun a document, which get up to kStopWriteWait more to
  // finish it and answer for themselves; then answer 503 to whatever is left
  // (for at most kStopAnswerTime) and end the loops.
  enum class StopStep { grace, documents, answers };
  net::steady_timer stop_check(*contexts.front());
  Clock::time_point stop_deadline;
  Clock::time_point documents_deadline;
  StopStep step = StopStep::grace;
  std::function<void()> check_stopped = [&] {
    const Clock::time_point now = Clock::now();
    if (state.connections.load() == 0 ||
        (step == StopStep::answers && (state.stop_answers.load() == 0 || now >= stop_deadline))) {
      for (auto& context : contexts) context->stop();
      return;
    }
    if (step == StopStep::grace && now >= stop_deadline) {
      step = StopStep::documents;
      documents_deadline = now + kStopWriteWait;
      for (const auto& connection : state.open_connections()) connection->expire(false);
    }
    if (step == StopStep::documents &&
        ((state.in_hand.load() == 0 && wait_for_folder_writes(std::chrono::milliseconds(0))) ||
         now >= documents_deadline)) {
      step = StopStep::answers;
      stop_deadline = now + kStopAnswerTime;
      for (const auto& connection : state.open_connections()) connection->expire(true);
    }
    stop_check.expires_after(std::chrono::milliseconds(20));
    stop_check.async_wait([&](error_code wait_ec) {
      if (!wait_ec) check_stopped();
    });
  };
  signals.async_wait([&](error_code signal_ec, int signal) {
    if (signal_ec) return;
    log::info("Deteniendo el servidor (señal {}): se terminan las peticiones en curso", signal);
    state.stopping = true;
    stop_deadline = Clock::now() + kStopGrace;
    listener->stop();
    for (const auto& connection : state.open_connections()) connection->stop();
    check_stopped();
  });

  // A context with no connection yet must keep running until one comes.
  std::vector<net::executor_work_guard<net::io_context::executor_type>> keep;
  for (auto& context : contexts) keep.push_back(net::make_work_guard(*context));
  std::vector<std::thread> threads;
  for (size_t i = 1; i < contexts.size(); ++i) threads.emplace_back([&context = *contexts[i]] { context.run(); });
  contexts.front()->run();
  for (std::thread& thread : threads) thread.join();

  const size_t held = handlers.busy() + slow_lane.busy() + sales_lane.busy() + login_lane.busy();
  if (held > 0) {
    // A handler whose answer the stop took may still be writing a document
    // it began; what is left of the documents' bound is its to finish, so
    // that the process never ends between two of its files when it can help
    // it.
    const Clock::time_point now = Clock::now();
    const auto left = step == StopStep::grace ? kStopWriteWait
                      : documents_deadline > now
                          ? std::chrono::duration_cast<std::chrono::milliseconds>(documents_deadline - now)
                          : std::chrono::milliseconds(0);
    if (!wait_for_folder_writes(std::chrono::duration_cast<std::chrono::milliseconds>(left))) {
      log::warning("Servidor detenido con un documento a medio escribir: su registro no se escribió, y el "
                   "archivo temporal se borra al arrancar");
    }
    // A handler that still waits (on a database that does not answer) would
    // hold the end of the process for as long as it waits, and its thread
    // cannot be interrupted: its request has had its 503, so the process
    // ends here, without the destructors that would wait for it.
    log::warning("Servidor detenido; {} peticiones seguían esperando a un servicio externo y se respondieron con 503",
                 held);
    std::fflush(nullptr);
    std::_Exit(0);
  }
  log::info("Servidor detenido");
  return true;
}

}  // namespace kv
