// Test support: a loopback relay in front of a real database that, once told
// what to wait for, holds every connection whose client sends it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kv::test {

// Relays every connection to a real database on loopback, byte for byte, so
// the client connects, authenticates and runs its first statements for real.
// After stall_on(marker), a connection whose client sends bytes holding the
// marker (a statement's text, say `tb_empleado`) gets no answer to them, nor
// to anything after: the database stands still for that statement, as one
// behind a table lock does, while the real server the other tests share is
// never touched. release() closes every connection it holds and stops
// listening, so the database then reads as gone.
class StallingProxy {
 public:
  explicit StallingProxy(int upstream_port) : upstream_port_(upstream_port) {
    if (::pipe(wake_) != 0) throw std::runtime_error("cannot make a pipe");
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = loopback(0);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 512) != 0)
      throw std::runtime_error("cannot listen");
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~StallingProxy() {
    release();
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  StallingProxy(const StallingProxy&) = delete;
  StallingProxy& operator=(const StallingProxy&) = delete;

  int port() const { return port_; }

  // From now on, connections whose client sends `marker` are held.
  void stall_on(std::string marker) {
    std::lock_guard<std::mutex> hold(lock_);
    marker_ = std::move(marker);
  }

  // Connections held so far.
  size_t stalled() {
    std::lock_guard<std::mutex> hold(lock_);
    return stalled_;
  }

  // Waits until `count` connections are held; false when `timeout` passed
  // first.
  bool wait_for_stalled(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, timeout, [&] { return stalled_ >= count; });
  }

  void release() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (released_) return;
      released_ = true;
    }
    ::shutdown(fd_, SHUT_RDWR);
    acceptor_.join();
    ::close(fd_);
    // Every relay polls the pipe's read end: one byte wakes them all.
    const char byte = 1;
    (void)!::write(wake_[1], &byte, 1);
    std::vector<std::thread> relays;
    {
      std::lock_guard<std::mutex> hold(lock_);
      relays.swap(relays_);
    }
    for (std::thread& t : relays) t.join();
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
    for (;;) {
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;  // shut down
      std::lock_guard<std::mutex> hold(lock_);
      if (released_) {
        ::close(client);
        return;
      }
      relays_.emplace_back([this, client] { relay(client); });
    }
  }

  // True when the client's bytes so far (the tail kept from earlier reads
  // and this one) hold the marker.
  bool holds_marker(std::string& tail, std::string_view data) {
    std::lock_guard<std::mutex> hold(lock_);
    if (marker_.empty()) return false;
    tail.append(data);
    if (tail.find(marker_) != std::string::npos) return true;
    if (tail.size() >= marker_.size()) tail.erase(0, tail.size() - (marker_.size() - 1));
    return false;
  }

  void relay(int client) {
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = loopback(upstream_port_);
    if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      if (server >= 0) ::close(server);
      ::close(client);
      return;
    }
    std::string tail;
    bool held = false;
    char buffer[65536];
    for (;;) {
      pollfd fds[3] = {{wake_[0], POLLIN, 0}, {client, short(held ? 0 : POLLIN), 0},
                       {server, short(held ? 0 : POLLIN), 0}};
      if (::poll(fds, 3, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[0].revents) break;  // released
      if (fds[1].revents) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        if (holds_marker(tail, std::string_view(buffer, static_cast<size_t>(n)))) {
          held = true;
          std::lock_guard<std::mutex> hold(lock_);
          ++stalled_;
          changed_.notify_all();
          continue;
        }
        if (!send_all(server, buffer, static_cast<size_t>(n))) break;
      }
      if (fds[2].revents) {
        const ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        if (!send_all(client, buffer, static_cast<size_t>(n))) break;
      }
    }
    ::close(server);
    ::close(client);
  }

  static bool send_all(int fd, const char* data, size_t size) {
    while (size > 0) {
      const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  int upstream_port_;
  int fd_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::thread acceptor_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::string marker_;
  size_t stalled_ = 0;
  bool released_ = false;
  std::vector<std::thread> relays_;
};

}  // namespace kv::test
