// Test support: a loopback peer that takes connections and never answers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kv::test {

// A loopback listener that accepts every connection and never says a word,
// until it is released: then every connection it holds is closed. It stands
// for a database or service that stopped mid-flight, private to one test, so
// the servers other tests share are never touched.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 512) != 0)
      throw std::runtime_error("cannot listen");
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;  // shut down
        std::lock_guard<std::mutex> hold(lock_);
        held_.push_back(c);
        accepted_.notify_all();
      }
    });
  }
  ~SilentListener() { release(); }

  int port() const { return port_; }

  // Connections taken so far.
  size_t connections() {
    std::lock_guard<std::mutex> hold(lock_);
    return held_.size();
  }

  // Waits until `count` connections have come in.
  void wait_for(size_t count) {
    std::unique_lock<std::mutex> hold(lock_);
    accepted_.wait(hold, [&] { return held_.size() >= count; });
  }

  void release() {
    if (fd_ < 0) return;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
    fd_ = -1;
    std::lock_guard<std::mutex> hold(lock_);
    for (int c : held_) ::close(c);
    held_.clear();
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable accepted_;
  std::vector<int> held_;
};

}  // namespace kv::test
