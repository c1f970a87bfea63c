/*
 * Tests the network probe against a local demo server, a port that accepts nothing, and a port
 * nobody listens on. SilentPort binds loopback port 0 so the kernel picks a free port, and
 * ClosedPort frees such a port again; each test counts the server's requests to prove which probes
 * reached it.
 */
#include "app/connectivity.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "demo/demo_server.h"

namespace zorvane::app {
namespace {

using namespace std::chrono_literals;

// A loopback port that listens but never answers (connections wait in the backlog).
class SilentPort {
 public:
  SilentPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 4);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    // getsockname reads back the port the kernel chose, since the bind asked for port 0.
    port_ = ntohs(address.sin_port);
  }
  ~SilentPort() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A loopback port that nobody listens on.
int ClosedPort() {
  // The socket closes when taken goes out of scope, so the returned port has no listener.
  SilentPort taken;
  return taken.port();
}

TEST(ConnectivityTest, ProbeSucceedsOnlyWhenAnAnswerHeadArrives) {
  demo::DemoServer server;
  ASSERT_TRUE(server.Start());
  SilentPort silent;
  const int closed = ClosedPort();

  EXPECT_TRUE(ProbePage(server.Url("/"), 4s));
  // Any answer counts, as a page that is not found still proves the network.
  EXPECT_TRUE(ProbePage(server.Url("/nothing-here"), 4s));
  EXPECT_FALSE(ProbePage("http://127.0.0.1:" + std::to_string(closed) + "/", 4s));
  // Connections sit unaccepted in the backlog, so only the 300 ms limit ends this probe.
  EXPECT_FALSE(ProbePage("http://127.0.0.1:" + std::to_string(silent.port()) + "/", 300ms));
  for (const char* bad : {"", "https://127.0.0.1/", "http://", "http://127.0.0.1:x/",
                          "http://127.0.0.1/a b", "http://127.0.0.1/\r\nX: y"}) {
    EXPECT_FALSE(ProbePage(bad, 1s)) << bad;
  }
  // Only the two probes of the server reach it; the rejected addresses add none.
  EXPECT_EQ(server.Requests(), 2);
}

TEST(ConnectivityTest, ProbeUrlFromTheEnvironmentReplacesTheInterfaceTest) {
  demo::DemoServer server;
  ASSERT_TRUE(server.Start());
  ASSERT_EQ(::setenv("ZORVANE_PROBE_URL", server.Url("/").c_str(), 1), 0);
  EXPECT_TRUE(IsConnected());
  EXPECT_EQ(server.Requests(), 1);
  const std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/";
  ASSERT_EQ(::setenv("ZORVANE_PROBE_URL", closed.c_str(), 1), 0);
  EXPECT_FALSE(IsConnected());
  ::unsetenv("ZORVANE_PROBE_URL");
}

}  // namespace
}  // namespace zorvane::app
