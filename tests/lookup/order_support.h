// What the order look-up tests and benchmark put around the program: a
// stand-in order API served on loopback, and a loopback proxy in front of a
// test database that counts connections and statements, can drop chosen
// connections and can stop listening (a server that went away).
#pragma once

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kv::test {

// One call the order API received.
struct ApiCall {
  std::string body;          // the form body exactly as sent
  std::string content_type;
  std::string pedido;        // the decoded `pedido` field
};

// The order API as far as the program sees it: POST to url(); each reference
// answers what answer() last set for it (a queue, the last answer repeating),
// else 200 with an empty array.
class OrderApiStandIn {
 public:
  struct Canned {
    int status = 200;
    std::string body;
  };

  OrderApiStandIn() {
    server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex_);
      const std::string pedido = req.get_param_value("pedido");
      calls_.push_back({req.body, req.get_header_value("Content-Type"), pedido});
      Canned canned{200, "[]"};
      auto& queue = answers_[pedido];
      if (!queue.empty()) {
        canned = queue.front();
        if (queue.size() > 1) queue.pop_front();
      }
      res.status = canned.status;
      res.set_content(canned.body, "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~OrderApiStandIn() {
    server_.stop();
    thread_.join();
  }
  OrderApiStandIn(const OrderApiStandIn&) = delete;
  OrderApiStandIn& operator=(const OrderApiStandIn&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/pedido.php"; }

  void answer(const std::string& reference, std::vector<Canned> answers) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_[reference] = std::deque<Canned>(answers.begin(), answers.end());
  }
  void answer(const std::string& reference, int status, std::string body) {
    answer(reference, std::vector<Canned>{{status, std::move(body)}});
  }

  std::vector<ApiCall> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, std::deque<Canned>> answers_;
  std::vector<ApiCall> calls_;
};

// The database protocol the proxy reads on the client's side.
enum class Wire { mysql, postgres };

// A loopback TCP proxy to a database server. It reads what clients send:
// statements() counts the statements executed (MySQL: COM_QUERY and
// COM_STMT_EXECUTE; PostgreSQL: simple queries and extended-protocol
// executes), texts() holds the SQL of every query and prepared statement.
class DbProxy {
 public:
  DbProxy(int upstream_port, Wire wire) : upstream_port_(upstream_port), wire_(wire) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr = loopback(0);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 64) != 0) {
      throw std::runtime_error("proxy: cannot listen");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    accept_thread_ = std::thread([this] { accept_loop(); });
  }

  ~DbProxy() {
    stop_listening();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    while (true) {
      std::vector<std::thread> threads;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        threads.swap(threads_);
      }
      if (threads.empty()) break;
      for (auto& t : threads) t.join();
    }
  }
  DbProxy(const DbProxy&) = delete;
  DbProxy& operator=(const DbProxy&) = delete;

  int port() const { return port_; }

  // The fate of the next connections, one letter each: 'p' passes it on,
  // 'd' closes it at once (the client sees the server hang up). Connections
  // past the plan pass.
  void plan(const std::string& steps) {
    std::lock_guard<std::mutex> lock(mutex_);
    plan_.assign(steps.begin(), steps.end());
  }

  // Later connection attempts are refused, as by a server that is down.
  void stop_listening() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (listen_fd_ < 0) return;
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    listen_fd_ = -1;
    if (accept_thread_.joinable()) threads_.push_back(std::move(accept_thread_));
  }

  int connections() const { return connections_; }
  int statements() const { return statements_; }
  std::vector<std::string> texts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }
  void reset_counts() {
    std::lock_guard<std::mutex> lock(mutex_);
    connections_ = 0;
    statements_ = 0;
    texts_.clear();
  }

 private:
  static sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return addr;
  }

  void accept_loop() {
    while (true) {
      int listen_fd;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        listen_fd = listen_fd_;
      }
      if (listen_fd < 0) return;
      const int client = ::accept(listen_fd, nullptr, nullptr);
      if (client < 0) return;
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) {
        ::close(client);
        return;
      }
      ++connections_;
      char step = 'p';
      if (!plan_.empty()) {
        step = plan_.front();
        plan_.pop_front();
      }
      if (step == 'd') {
        ::close(client);
        continue;
      }
      open_fds_.push_back(client);
      threads_.emplace_back([this, client] { pump(client); });
    }
  }

  void pump(int client) {
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = loopback(upstream_port_);
    // Forwarded piece by piece, small messages would otherwise wait for
    // delayed acknowledgements and the proxy would set the pace.
    int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        open_fds_.push_back(server);
      }
      Reader reader{wire_};
      pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      char buffer[16384];
      bool open = true;
      while (open && ::poll(fds, 2, -1) > 0) {
        for (int i = 0; i < 2 && open; ++i) {
          if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
          const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
          // Counted before it goes on, so that a count read after the
          // answer has arrived is complete.
          if (n > 0 && i == 0) read_client(reader, buffer, static_cast<size_t>(n));
          if (n <= 0 || !write_all(fds[1 - i].fd, buffer, static_cast<size_t>(n))) {
            open = false;
            break;
          }
        }
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : {client, server}) {
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
      std::erase(open_fds_, fd);
    }
  }

  static bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
      const ssize_t n = ::write(fd, data, size);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  // What one client has sent so far, cut into protocol messages.
  struct Reader {
    Wire wire;
    std::string pending;
    bool startup = true;  // PostgreSQL: the first messages carry no type byte
  };

  static uint32_t be32(const std::string& s, size_t at) {
    return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
           (uint32_t(uint8_t(s[at + 2])) << 8) | uint32_t(uint8_t(s[at + 3]));
  }

  void read_client(Reader& r, const char* data, size_t size) {
    r.pending.append(data, size);
    std::lock_guard<std::mutex> lock(mutex_);
    while (true) {
      if (r.wire == Wire::mysql) {
        if (r.pending.size() < 4) return;
        const size_t len = uint8_t(r.pending[0]) | (uint8_t(r.pending[1]) << 8) |
                           (uint8_t(r.pending[2]) << 16);
        if (r.pending.size() < 4 + len) return;
        // Commands start a sequence; log-in packets continue the server's.
        if (r.pending[3] == 0 && len > 0) {
          const uint8_t command = uint8_t(r.pending[4]);
          if (command == 0x03 || command == 0x16) texts_.push_back(r.pending.substr(5, len - 1));
          if (command == 0x03 || command == 0x17) ++statements_;
        }
        r.pending.erase(0, 4 + len);
      } else if (r.startup) {
        if (r.pending.size() < 8) return;
        const size_t len = be32(r.pending, 0);
        if (r.pending.size() < len) return;
        const uint32_t code = be32(r.pending, 4);
        // An encryption request (SSL or GSS) comes before the real start-up.
        if (code != 80877103 && code != 80877104) r.startup = false;
        r.pending.erase(0, len);
      } else {
        if (r.pending.size() < 5) return;
        const size_t len = be32(r.pending, 1);
        if (r.pending.size() < 1 + len) return;
        const char type = r.pending[0];
        const std::string body = r.pending.substr(5, len - 4);
        if (type == 'Q') texts_.push_back(body.substr(0, body.find('\0')));
        if (type == 'P') {
          const size_t name_end = body.find('\0');
          texts_.push_back(body.substr(name_end + 1, body.find('\0', name_end + 1) - name_end - 1));
        }
        if (type == 'Q' || type == 'E') ++statements_;
        r.pending.erase(0, 1 + len);
      }
    }
  }

  int upstream_port_;
  Wire wire_;
  int port_ = 0;
  int listen_fd_ = -1;
  bool stopping_ = false;
  std::thread accept_thread_;
  mutable std::mutex mutex_;
  std::deque<char> plan_;
  std::vector<int> open_fds_;
  std::vector<std::thread> threads_;
  std::atomic<int> connections_{0};
  std::atomic<int> statements_{0};
  std::vector<std::string> texts_;
};

}  // namespace kv::test
