// Test servers of one parallel run draw their ports apart, and two may still
// draw the same one: the start that finds its port taken is made again on
// another, so a clean run never fails on a port another test took.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/server.h"

namespace kv {
namespace {

// A listener on every address, as another test's server holds its port.
struct TakenPort {
  TakenPort() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = 0;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd, 16), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  ~TakenPort() { ::close(fd); }
  int fd = -1;
  int port = 0;
};

TEST(TestServers, StartAgainElsewhereWhenTheirPortIsTaken) {
  TakenPort taken;
  test::draw_next_port(taken.port);
  test::TestServer server;
  EXPECT_EQ(server.retried_ports(), std::vector<int>{taken.port});
  EXPECT_NE(server.port(), taken.port);
  EXPECT_TRUE(server.client().login());
  // The failed start's browser address is not this server's to show.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server.opened_urls().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(server.opened_urls(),
            std::vector<std::string>{"http://127.0.0.1:" + std::to_string(server.port()) + "/"});
}

}  // namespace
}  // namespace kv
