// Raw TCP for the transport tests: nothing between the test and the bytes the
// server reads and writes, so no client library fixes the framing for us.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "common/text.h"
#include "tests/support/server.h"

namespace kv::test {

// A sanitizer build runs the server several times slower: the bounds on how
// soon an operator is answered beside a crowd stretch by this much there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr int kSanitizerSlowdown = 4;
#else
inline constexpr int kSanitizerSlowdown = 1;
#endif

// One client socket on loopback.
class RawSocket {
 public:
  // From `source` (a loopback address) when given, else from 127.0.0.1.
  explicit RawSocket(int port, const std::string& source = "") {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ >= 0 && !source.empty()) {
      sockaddr_in from{};
      from.sin_family = AF_INET;
      ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
        ::close(fd_);
        fd_ = -1;
      }
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    int yes = 1;
    if (fd_ >= 0) ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  }
  ~RawSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawSocket(RawSocket&& other) noexcept : fd_(other.fd_), connected_(other.connected_) { other.fd_ = -1; }
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  bool connected() const { return connected_; }
  int fd() const { return fd_; }

  // Writes all of `data`, waiting at most `timeout` for room; false when the
  // server closed or stopped reading for that long.
  bool send(std::string_view data, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    while (!data.empty()) {
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
      const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        return false;
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Reads what is there within `timeout`; empty on time-out, nullopt once the
  // server closed (or reset) the connection.
  std::optional<std::string> receive(std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::string();
    char buffer[65536];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return std::nullopt;
    return std::string(buffer, static_cast<size_t>(n));
  }

  // Everything until the server closes, or until `timeout` passes.
  std::string read_all(std::chrono::milliseconds timeout, bool* closed = nullptr) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (closed) *closed = false;
    while (std::chrono::steady_clock::now() < deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      std::optional<std::string> part = receive(std::max(left, std::chrono::milliseconds(1)));
      if (!part) {
        if (closed) *closed = true;
        break;
      }
      out += *part;
    }
    return out;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// The loopback address of the i-th client of a crowd that stands for many
// clients: 200 to an address (one address may hold only a share of the
// server's connections), never the operator's 127.0.0.1.
inline std::string crowd_address(size_t i) {
  const size_t group = i / 200;
  return "127.0." + std::to_string(1 + group / 250) + "." + std::to_string(1 + group % 250);
}

// One answer cut from the bytes a server sent.
struct RawAnswer {
  int status = 0;
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;
  size_t count(const std::string& name) const { return headers.count(name); }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// Cuts the first answer from `bytes` (status line, headers, a body of its
// Content-Length, none for HEAD); nullopt while it is not all there.
// `bytes` keeps what follows.
inline std::optional<RawAnswer> take_answer(std::string& bytes, bool head = false) {
  const size_t end = bytes.find("\r\n\r\n");
  if (end == std::string::npos) return std::nullopt;
  RawAnswer answer;
  const std::vector<std::string> lines = split(bytes.substr(0, end), '\n');
  if (lines.empty() || !lines[0].starts_with("HTTP/1.1 ")) return std::nullopt;
  answer.status = std::atoi(lines[0].c_str() + 9);
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string line = trim_ascii(lines[i]);
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    answer.headers.emplace(ascii_lower(line.substr(0, colon)), trim_ascii(line.substr(colon + 1)));
  }
  const size_t length = head ? 0 : static_cast<size_t>(std::atoll(answer.header("content-length").c_str()));
  if (bytes.size() < end + 4 + length) return std::nullopt;
  answer.body = bytes.substr(end + 4, length);
  bytes.erase(0, end + 4 + length);
  return answer;
}

// Reads until one whole answer is in (or the time is up / the server closed).
inline std::optional<RawAnswer> read_answer(RawSocket& socket, std::chrono::milliseconds timeout,
                                            bool head = false, std::string* rest = nullptr) {
  std::string bytes;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto answer = take_answer(bytes, head)) {
      if (rest) *rest = bytes;
      return answer;
    }
    std::optional<std::string> part = socket.receive(std::chrono::milliseconds(100));
    if (!part) return take_answer(bytes, head);
    bytes += *part;
  }
  return std::nullopt;
}

// The process id of a test server (its own copy of the binary).
inline int server_pid(const TestServer& server) {
  const std::filesystem::path binary = server.app_dir() / "devoluciones";
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink(entry.path() / "exe", ec);
    if (!ec && exe == binary) return std::stoi(name);
  }
  return -1;
}

// The resident memory of a process, in KiB (VmRSS); -1 when it is gone.
inline long resident_kib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// The highest resident memory of a process while this lives, sampled every
// few milliseconds, against what it was at the start.
class PeakResident {
 public:
  explicit PeakResident(int pid) : pid_(pid), start_(resident_kib(pid)), peak_(start_) {
    sampler_ = std::thread([this] {
      while (!done_) {
        const long kib = resident_kib(pid_);
        if (kib > peak_) peak_ = kib;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~PeakResident() { stop(); }
  PeakResident(const PeakResident&) = delete;
  PeakResident& operator=(const PeakResident&) = delete;

  void stop() {
    if (sampler_.joinable()) {
      done_ = true;
      sampler_.join();
    }
  }
  long start_kib() const { return start_; }
  long peak_kib() const { return peak_; }
  long growth_kib() const { return peak_ - start_; }

 private:
  int pid_;
  long start_;
  std::atomic<long> peak_;
  std::atomic<bool> done_ = false;
  std::thread sampler_;
};

// Lets this process open `wanted` descriptors when the hard limit allows;
// how many it may open now.
inline rlim_t raise_open_files(rlim_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < wanted) {
    limit.rlim_cur = std::min(wanted, limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur;
}

}  // namespace kv::test
