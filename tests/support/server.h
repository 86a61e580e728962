// The one way integration tests meet the program: a real `devoluciones`
// binary copied into its own temporary folder (its own APP_DIR, share, drive
// Z: folder, data folder and port), started with a clean environment against
// the throw-away databases that scripts/test runs, and spoken to over HTTP
// with a client that keeps its cookies.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace kv::test {

namespace fs = std::filesystem;

// Connection details of the test databases, from the KVTEST_* variables that
// scripts/test exports (see scripts/lib/db.sh).
struct DbEnv {
  std::string mysql_host = "127.0.0.1";
  int mysql_port = 0;
  std::string mysql_user, mysql_password, mysql_database;
  std::string pg_host = "127.0.0.1";
  int pg_port = 0;
  std::string pg_user, pg_password, pg_database;
  bool available() const { return mysql_port != 0 && pg_port != 0; }
};
const DbEnv& db_env();

// Installs RuntimeSettings that point at the test databases into this test
// process, so unit tests can call the look-up functions directly.
void use_test_databases();

// A fresh folder removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Writes a file, creating its folders.
void write_text(const fs::path& path, const std::string& content);
std::string read_text(const fs::path& path);

struct HttpResult {
  int status = 0;  // 0: no answer (connection failed)
  std::string body;
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string header(const std::string& lower_name) const;
  Json json() const;  // throws when the body is not JSON
};

// An HTTP client on one server with a cookie jar.
class Client {
 public:
  explicit Client(int port);
  HttpResult get(const std::string& target);
  HttpResult del(const std::string& target);
  HttpResult post(const std::string& target, const std::string& body,
                  const std::string& content_type);
  HttpResult post_json(const std::string& target, const Json& body);
  HttpResult post_form(const std::string& target,
                       const std::vector<std::pair<std::string, std::string>>& fields);
  // A multipart form with one file part.
  HttpResult upload(const std::string& target, const std::string& field,
                    const std::string& filename, const std::string& content);
  // Any method and raw target, with extra headers.
  HttpResult request(const std::string& method, const std::string& target,
                     const std::string& body = "", const std::string& content_type = "",
                     const std::vector<std::pair<std::string, std::string>>& headers = {});

  // Logs in through POST /login; true when redirected to "/".
  bool login(const std::string& user = "operador", const std::string& password = "clave123");

  std::string cookie_header() const;
  void set_cookie_header(const std::string& value);  // replace the jar
  void clear_cookies();

 private:
  int port_;
  std::map<std::string, std::string> cookies_;
  void take_cookies(const HttpResult& result);
};

struct ServerOptions {
  // Share files written into the share folder; by default mysql.php and
  // postgresql.php pointing at the test databases. Set a value to "" to leave
  // that file out.
  std::map<std::string, std::string> share_files;
  bool create_share = true;                // false: the share folder is missing
  std::map<std::string, std::string> env;  // extra environment variables
  // Runs the server under faketime at this local moment ("2025-03-05 14:07:00"),
  // with the clock running on from there.
  std::string faketime;
  bool wait_ready = true;                  // wait until the port answers
  // Starts the server with SIGTERM and SIGINT blocked, as a launcher that
  // hands a process over without losing a signal does: one sent before the
  // program's first instruction waits for the program instead of killing it.
  bool stop_signals_blocked = false;
};

// The default share files for the test databases.
std::map<std::string, std::string> default_share_files();

// The server of one test. With `wait_ready`, a start on a port drawn here
// that finds the port taken (by another test, between the draw and the bind)
// is made again on another port; port() is the one it serves on.
class TestServer {
 public:
  explicit TestServer(ServerOptions options = {});
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int port() const { return port_; }
  // The started process (faketime's, for a server run under it).
  int pid() const { return pid_; }
  const fs::path& root() const { return root_.path(); }
  fs::path app_dir() const { return root() / "app"; }       // binary, data/, config.json
  fs::path share_dir() const { return root() / "share"; }   // KVDEV_NETWORK_ROOT
  fs::path drive_z() const { return root() / "z"; }         // KVDEV_DRIVE_Z
  fs::path data_dir() const { return app_dir() / "data"; }  // DATA_DIR (default)
  fs::path export_dir() const { return data_dir() / "exports"; }
  fs::path reports_dir() const { return export_dir() / "reportes"; }
  fs::path network_returns_dir() const { return drive_z() / "POSTVENTA" / "Devoluciones"; }

  Client client() const { return Client(port_); }
  // A client already logged in as the fixture's operator.
  Client logged_in_client() const;

  // Waits for the process to end (after a failed start); its exit status.
  int wait_exit(int timeout_ms = 10000);
  bool running();
  void kill_now();  // SIGKILL, for crash tests
  std::string stdout_text() const;
  std::string stderr_text() const;
  // URLs handed to the stand-in xdg-open.
  std::vector<std::string> opened_urls() const;
  // The ports of the starts that found their port taken, in order.
  const std::vector<int>& retried_ports() const { return retried_ports_; }

 private:
  void launch();
  // True once this process answers on port(); false when it ended first or
  // did not answer in time.
  bool wait_listening();

  TempDir root_;
  ServerOptions options_;
  std::vector<int> retried_ports_;
  int port_ = 0;
  int pid_ = -1;
  int exit_status_ = -1;
};

// The environment that makes a test server's drive stall: every rename to
// a name matching `pattern` (a shell pattern over the last component) is
// held for up to `hold_ms`, with its gate in `gate` (see
// support/stall_rename.c): <gate>/<name>.held appears when a rename is held,
// and creating <gate>/<name>.go lets it go. Merge it into ServerOptions::env.
std::map<std::string, std::string> stalling_drive_env(const std::string& pattern, long hold_ms,
                                                      const fs::path& gate);

// A free TCP port on loopback.
int free_port();

// Makes the next free_port() answer `port` whatever holds it: how a test
// shows what a server does when another takes its port before it binds.
void draw_next_port(int port);

}  // namespace kv::test
