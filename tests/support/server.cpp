/*
 * Runs the built server as a child process and talks to it over HTTP for tests. db_env reads the
 * test database settings from KVTEST_* variables once; use_test_databases installs them into the
 * in-process settings, and default_share_files renders them as the PHP files the server reads from
 * its share folder. TestServer copies the binary into app_dir(), writes the share files and a
 * recording xdg-open, forks the program with a built environment and its stdout and stderr sent to
 * files under root(), then waits until a probe request shows up in its own stderr, starting again
 * on another drawn port when the log says the port was taken. Client opens a fresh connection for
 * each request, never follows redirects, and keeps the cookies of every answer, so a login carries
 * over to later calls. free_port and draw_next_port share one mutex-guarded slot.
 */
#include "tests/support/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "common/text.h"
#include "config/settings.h"

namespace kv::test {

namespace {

// A variable that is set but empty comes back empty, not as the fallback.
std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : fallback;
}

}  // namespace

const DbEnv& db_env() {
  // The static is built once, on the first call, so later changes to the environment are not seen.
  static const DbEnv env = [] {
    DbEnv e;
    e.mysql_host = env_or("KVTEST_MYSQL_HOST", "127.0.0.1");
    // atoi gives 0 for text that is not a number, the same as the default "0".
    e.mysql_port = std::atoi(env_or("KVTEST_MYSQL_PORT", "0").c_str());
    e.mysql_user = env_or("KVTEST_MYSQL_USER", "kv");
    e.mysql_password = env_or("KVTEST_MYSQL_PASSWORD", "kvpass");
    e.mysql_database = env_or("KVTEST_MYSQL_DATABASE", "cds_servicio");
    e.pg_host = env_or("KVTEST_PG_HOST", "127.0.0.1");
    e.pg_port = std::atoi(env_or("KVTEST_PG_PORT", "0").c_str());
    e.pg_user = env_or("KVTEST_PG_USER", "kv");
    e.pg_password = env_or("KVTEST_PG_PASSWORD", "kvpass");
    e.pg_database = env_or("KVTEST_PG_DATABASE", "logistica");
    return e;
  }();
  return env;
}

void use_test_databases() {
  // Only the database fields of the runtime settings are replaced; everything else stays as
  // resolve_startup_settings gives it.
  StartupSettings s = resolve_startup_settings({});
  const DbEnv& e = db_env();
  s.runtime.mysql_host = e.mysql_host;
  s.runtime.mysql_port = e.mysql_port;
  s.runtime.mysql_user = e.mysql_user;
  s.runtime.mysql_password = e.mysql_password;
  s.runtime.mysql_database = e.mysql_database;
  s.runtime.pg_host = e.pg_host;
  s.runtime.pg_port = e.pg_port;
  s.runtime.pg_user = e.pg_user;
  s.runtime.pg_password = e.pg_password;
  s.runtime.pg_database = e.pg_database;
  install_settings(std::move(s));
}

TempDir::TempDir() {
  // mkdtemp rewrites the six X's in place, so it needs the string's own writable buffer, and path_
  // takes the created name.
  std::string base = (fs::temp_directory_path() / "kvtest-XXXXXX").string();
  if (!::mkdtemp(base.data())) throw std::runtime_error("mkdtemp failed");
  path_ = base;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing; a folder that cannot be removed is
  // left behind silently.
  fs::remove_all(path_, ec);
}

void write_text(const fs::path& path, const std::string& content) {
  // Missing folders are created first, and binary plus trunc writes the bytes exactly, replacing
  // any earlier file.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // Checked after the write, so both a failed open and a failed write throw.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// request() stores header names lowercased, so callers must pass a lowercase name; a missing
// header gives an empty string.
std::string HttpResult::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

Json HttpResult::json() const { return Json::parse(body); }

Client::Client(int port) : port_(port) {}

HttpResult Client::request(const std::string& method, const std::string& target, const std::string& body,
                           const std::string& content_type,
                           const std::vector<std::pair<std::string, std::string>>& headers) {
  // A new client per call means no connection is reused; redirects are not followed so tests see
  // the 302 and its Location.
  httplib::Client cli("127.0.0.1", port_);
  cli.set_follow_location(false);
  cli.set_connection_timeout(10);
  cli.set_read_timeout(60);
  cli.set_write_timeout(60);
  httplib::Request req;
  req.method = method;
  req.path = target;
  for (const auto& [k, v] : headers) req.headers.emplace(k, v);
  const std::string cookies = cookie_header();
  if (!cookies.empty()) req.headers.emplace("Cookie", cookies);
  // A body is sent when either a body or a content type is given; the Content-Type header only
  // when one is named.
  if (!body.empty() || !content_type.empty()) {
    req.body = body;
    if (!content_type.empty()) req.headers.emplace("Content-Type", content_type);
  }
  HttpResult out;
  auto res = cli.send(req);
  // With no answer at all (refused or timed out) the result comes back without any status, body or
  // headers from the server.
  if (!res) return out;
  out.status = res->status;
  out.body = res->body;
  // Names are lowercased so header() and take_cookies can look them up with a single spelling.
  for (const auto& [k, v] : res->headers) out.headers.emplace(ascii_lower(k), v);
  // Cookies are taken from every answer, so a session cookie set by the login is sent on every
  // later request.
  take_cookies(out);
  return out;
}

HttpResult Client::get(const std::string& target) { return request("GET", target); }
HttpResult Client::del(const std::string& target) { return request("DELETE", target); }
HttpResult Client::post(const std::string& target, const std::string& body, const std::string& content_type) {
  return request("POST", target, body, content_type);
}
HttpResult Client::post_json(const std::string& target, const Json& body) {
  return post(target, body.dump(), "application/json");
}

HttpResult Client::post_form(const std::string& target,
                             const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string body;
  for (const auto& [k, v] : fields) {
    if (!body.empty()) body += '&';
    // Both names and values are percent-encoded with httplib's query encoder and joined with '&'.
    body += httplib::detail::encode_query_param(k) + "=" + httplib::detail::encode_query_param(v);
  }
  return post(target, body, "application/x-www-form-urlencoded");
}

HttpResult Client::upload(const std::string& target, const std::string& field, const std::string& filename,
                          const std::string& content) {
  // A single file part of type text/csv; the content goes in unescaped between the fixed boundary
  // lines.
  const std::string boundary = "----kvtestboundary7MA4YWxkTrZu0gW";
  std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + field +
                     "\"; filename=\"" + filename + "\"\r\nContent-Type: text/csv\r\n\r\n" + content +
                     "\r\n--" + boundary + "--\r\n";
  return post(target, body, "multipart/form-data; boundary=" + boundary);
}

// Success is exactly a 302 to "/"; any other answer, including a failed connection, counts as a
// failed login.
bool Client::login(const std::string& user, const std::string& password) {
  HttpResult r = post_form("/login", {{"username", user}, {"password", password}});
  return r.status == 302 && r.header("location") == "/";
}

// Sent as name=value pairs joined by "; ", the form of a Cookie header.
std::string Client::cookie_header() const {
  std::string out;
  for (const auto& [k, v] : cookies_) {
    if (!out.empty()) out += "; ";
    out += k + "=" + v;
  }
  return out;
}

// Replaces every stored cookie; parts without '=' are skipped and surrounding spaces trimmed.
void Client::set_cookie_header(const std::string& value) {
  cookies_.clear();
  for (const std::string& part : split(value, ';')) {
    const std::string item = trim_ascii(part);
    const size_t eq = item.find('=');
    if (eq != std::string::npos) cookies_[item.substr(0, eq)] = item.substr(eq + 1);
  }
}

void Client::clear_cookies() { cookies_.clear(); }

// Only the leading name=value of each Set-Cookie counts; of the attributes only Max-Age=0 matters,
// in any case. For example "sid=; Path=/" and "sid=abc; Max-Age=0" both drop sid, while "sid=abc;
// Path=/" stores abc.
void Client::take_cookies(const HttpResult& result) {
  auto range = result.headers.equal_range("set-cookie");
  for (auto it = range.first; it != range.second; ++it) {
    const std::vector<std::string> parts = split(it->second, ';');
    const std::string first = trim_ascii(parts.front());
    const size_t eq = first.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = first.substr(0, eq);
    const std::string value = first.substr(eq + 1);
    bool expired = value.empty();
    for (const std::string& attr : parts)
      if (ascii_lower(trim_ascii(attr)) == "max-age=0") expired = true;
    if (expired) cookies_.erase(name);
    else cookies_[name] = value;
  }
}

// The settings go into the PHP string literals verbatim, in double quotes for MySQL and single
// quotes for PostgreSQL.
std::map<std::string, std::string> default_share_files() {
  const DbEnv& e = db_env();
  return {
      {"mysql.php", "<?php\n$host = \"" + e.mysql_host + "\";\n$port = " + std::to_string(e.mysql_port) +
                        ";\n$user = \"" + e.mysql_user + "\";\n$pass = \"" + e.mysql_password +
                        "\";\n$db_name = \"" + e.mysql_database + "\";\n"},
      {"postgresql.php", "<?php\n$hostpgl = '" + e.pg_host + "';\n$port = " + std::to_string(e.pg_port) +
                             ";\n$userpgl = '" + e.pg_user + "';\n$passpgl = '" + e.pg_password +
                             "';\n$db = '" + e.pg_database + "';\n"},
  };
}

namespace {

// Guards next_drawn_port and the random draws of free_port.
std::mutex port_lock;
int next_drawn_port = 0;

}  // namespace

// The next free_port call returns this port once and clears it; 0 means no port is pinned.
void draw_next_port(int port) {
  std::lock_guard<std::mutex> guard(port_lock);
  next_drawn_port = port;
}

std::map<std::string, std::string> stalling_drive_env(const std::string& pattern, long hold_ms,
                                                      const fs::path& gate) {
  // Meant for ServerOptions::env; launch then adds ASAN_OPTIONS because LD_PRELOAD is present.
  return {{"LD_PRELOAD", KV_STALL_RENAME_LIBRARY},
          {"KVTEST_STALL_RENAME_PATTERN", pattern},
          {"KVTEST_STALL_RENAME_MS", std::to_string(hold_ms)},
          {"KVTEST_STALL_RENAME_GATE", gate.string()}};
}

int free_port() {
  // Ports below the kernel's ephemeral range (32768 and up): listeners that
  // tests bind to port 0 are handed ephemeral ports, so they can never take
  // the port a test server was promised before it binds it. Test servers of
  // other test programs still may; the server's start then draws again.
  static std::mt19937 rng{std::random_device{}()};
  std::lock_guard<std::mutex> guard(port_lock);
  // exchange hands out the pinned port and clears the slot in one step under the lock.
  if (next_drawn_port != 0) return std::exchange(next_drawn_port, 0);
  std::uniform_int_distribution<int> pick(20000, 32000);
  while (true) {
    const int port = pick(rng);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // The socket is closed right after the bind test, so the port is only known to be free at this
    // moment.
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (free) return port;
  }
}

namespace {

// True once an HTTP server answers `target` on the port.
bool http_answers(int port, const std::string& target) {
  // Any HTTP answer counts, even an error status; only no answer within the short timeouts gives
  // false.
  httplib::Client cli("127.0.0.1", port);
  cli.set_connection_timeout(1);
  cli.set_read_timeout(2);
  return static_cast<bool>(cli.Get(target));
}

// What the program writes when its port is taken.
constexpr const char* kCannotListen = "No se pudo escuchar en el puerto ";

// Starts drawn on a taken port before a test server gives up.
constexpr int kStartAttempts = 8;

}  // namespace

TestServer::TestServer(ServerOptions options) : options_(std::move(options)) {
  fs::create_directories(app_dir());
  fs::create_directories(drive_z());
  // KVTEST_SERVER_BINARY runs the tests against another build (an older
  // one, to see a test fail before its fix).
  fs::copy_file(env_or("KVTEST_SERVER_BINARY", KV_SERVER_BINARY), app_dir() / "devoluciones");
  // Adds owner read, write and execute so the copied binary can be run.
  fs::permissions(app_dir() / "devoluciones", fs::perms::owner_all, fs::perm_options::add);

  if (options_.create_share) {
    fs::create_directories(share_dir());
    std::map<std::string, std::string> files = default_share_files();
    // A test's share_files replace the defaults by name, and an empty content leaves that file out
    // entirely.
    for (const auto& [name, content] : options_.share_files) files[name] = content;
    for (const auto& [name, content] : files)
      if (!content.empty()) write_text(share_dir() / name, content);
  }
  // A stand-in browser opener that only records the address.
  const fs::path bin = root() / "bin";
  // launch puts this bin folder first in PATH, so each address the server opens is appended to
  // opened_urls.txt, which opened_urls() reads.
  write_text(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + (root() / "opened_urls.txt").string() + "'\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all, fs::perm_options::add);

  // A port drawn here may be taken by another test between the draw and the
  // server's bind: such a start is made again on another port, so a clean
  // run never fails on a port someone else took. A port the test chose
  // itself is its point, and is never changed.
  const bool port_chosen = options_.env.count("KV_DEVOLUCIONES_PORT") > 0;
  // With wait_ready off the constructor returns right after the fork; otherwise a drawn port gets
  // up to kStartAttempts = 8 starts.
  for (int attempt = 1;; ++attempt) {
    port_ = port_chosen ? std::atoi(options_.env.at("KV_DEVOLUCIONES_PORT").c_str()) : free_port();
    launch();
    if (!options_.wait_ready) return;
    if (wait_listening()) return;
    const std::string output = stdout_text() + stderr_text();
    // A taken port is recognised only by this exact message followed by the port number, in either
    // output file.
    const bool port_taken = output.find(kCannotListen + std::to_string(port_)) != std::string::npos;
    if (port_chosen || !port_taken || attempt == kStartAttempts) {
      // A constructor that throws runs no destructor, so a child that is still alive is killed
      // here rather than left behind.
      if (running()) {
        kill_now();
        throw std::runtime_error("server did not start listening");
      }
      throw std::runtime_error("server ended at start-up:\n" + output);
    }
    // What the failed start left behind would read as this server's.
    retried_ports_.push_back(port_);
    std::error_code ec;
    fs::remove(root() / "opened_urls.txt", ec);
    auto trace = options_.env.find("KVDEV_DEBUG_LOG");
    if (trace != options_.env.end()) fs::remove(trace->second, ec);
  }
}

void TestServer::launch() {
  const fs::path bin = root() / "bin";
  // Nothing is inherited from the test process but TZ; the test's own variables then override
  // these defaults by name.
  std::map<std::string, std::string> env = {
      {"PATH", bin.string() + ":/usr/local/bin:/usr/bin:/bin"},
      {"HOME", root().string()},
      {"LANG", "C.UTF-8"},
      {"KVDEV_NETWORK_ROOT", share_dir().string()},
      {"KVDEV_DRIVE_Z", drive_z().string()},
      {"KVDEV_RESOURCE_DIR", env_or("KVTEST_RESOURCE_DIR", fs::path(KV_TEST_SOURCE_DIR).parent_path().string())},
      {"KV_DEVOLUCIONES_PORT", std::to_string(port_)},
  };
  if (const char* tz = std::getenv("TZ")) env["TZ"] = tz;
  for (const auto& [k, v] : options_.env) env[k] = v;
  for (auto it = env.begin(); it != env.end();) {
    // A value of "\x01unset" removes a default variable.
    if (it->second == "\x01unset") it = env.erase(it);
    else ++it;
  }

  // A preloaded stand-in (a stalling drive) comes before a sanitizer
  // runtime; the runtime must not refuse to start for that.
  if (env.count("LD_PRELOAD")) env.emplace("ASAN_OPTIONS", "verify_asan_link_order=0");
  std::vector<std::string> args;
  if (!options_.faketime.empty()) {
    // faketime becomes argv[0] and runs the server binary at the given start time.
    args = {"/usr/bin/faketime", "-f", "@" + options_.faketime};
    // Only the clock moves: file times stay real, so tests set them with
    // touch -d; and a sanitizer runtime must not insist on loading first.
    env.emplace("NO_FAKE_STAT", "1");
    // emplace keeps an ASAN_OPTIONS the test set or the LD_PRELOAD branch already added.
    env.emplace("ASAN_OPTIONS", "verify_asan_link_order=0");
  }
  args.push_back((app_dir() / "devoluciones").string());

  // The KEY=VALUE strings are built before the fork, and execve passes exactly these, so the child
  // sees no other variables.
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);

  const std::string out_path = (root() / "stdout.txt").string();
  const std::string err_path = (root() / "stderr.txt").string();
  const std::string cwd = app_dir().string();
  // Reset so running() treats the new child as alive and reaps it afresh.
  exit_status_ = -1;
  sigset_t stops, before;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  // Blocked around the fork so the child inherits, and keeps across execve, a mask with SIGTERM
  // and SIGINT blocked; the parent restores its own mask at once, also when the fork failed.
  if (options_.stop_signals_blocked) ::pthread_sigmask(SIG_BLOCK, &stops, &before);
  pid_ = ::fork();
  if (options_.stop_signals_blocked && pid_ != 0) ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (pid_ < 0) throw std::runtime_error("fork failed");
  // In the child: its own process group lets kill(-pid_) reach anything the server starts, output
  // goes to the two files and stdin reads /dev/null.
  if (pid_ == 0) {
    ::setpgid(0, 0);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(err, 2);
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    // Exit status 126 means the folder change failed and 127 that execve failed; both show up
    // through running() and wait_exit().
    if (::chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
}

bool TestServer::wait_listening() {
  // The probe names this start, and its line in this server's own request
  // log shows who answered: another test's server that took the port first
  // answers too, but writes to its own log.
  const std::string probe = "/login?arranque=" + std::to_string(pid_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (true) {
    // An answer alone is not enough: the probe must also appear in this child's stderr, proving
    // this child answered.
    if (http_answers(port_, probe) && stderr_text().find(probe) != std::string::npos) return true;
    // A child that already ended fails the wait at once instead of waiting out the 15 seconds.
    if (!running()) return false;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TestServer::~TestServer() {
  // The whole process group and then the child itself get SIGKILL, and waitpid reaps it so no
  // zombie is left.
  if (pid_ > 0 && running()) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

bool TestServer::running() {
  // Once reaped, the cached exit_status_ answers, since the pid cannot be waited on twice.
  if (pid_ <= 0 || exit_status_ != -1) return false;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == 0) return true;
  // Follows the shell convention: the exit code, or 128 plus the signal, so SIGKILL (9) gives 137.
  exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return false;
}

// Returns -1 if the child is still running when the timeout passes.
int TestServer::wait_exit(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (running()) {
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return exit_status_;
}

void TestServer::kill_now() {
  if (pid_ > 0 && running()) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    wait_exit();
  }
}

// Logs in with login()'s default credentials and throws if that fails.
Client TestServer::logged_in_client() const {
  Client c(port_);
  if (!c.login()) throw std::runtime_error("fixture login failed");
  return c;
}

// A missing or unreadable file gives an empty string instead of an exception.
std::string TestServer::stdout_text() const {
  try {
    return read_text(root() / "stdout.txt");
  } catch (...) {
    return {};
  }
}

std::string TestServer::stderr_text() const {
  try {
    return read_text(root() / "stderr.txt");
  } catch (...) {
    return {};
  }
}

// Empty lines are dropped, and no file yet means no addresses.
std::vector<std::string> TestServer::opened_urls() const {
  std::vector<std::string> urls;
  try {
    for (const std::string& line : split(read_text(root() / "opened_urls.txt"), '\n'))
      if (!line.empty()) urls.push_back(line);
  } catch (...) {
  }
  return urls;
}

}  // namespace kv::test
