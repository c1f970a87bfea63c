// Self-tests of the nginx fixture: a generated file served with byte ranges,
// fixed answers, the per-connection rate limit, and a clean stop.
#include "support/nginx_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "support/test_files.h"

namespace zorvane::testing {
namespace {

using namespace std::chrono_literals;

struct Answer {
  bool connected = false;
  std::string head;  // up to and including CR LF CR LF
  std::string body;
};

// Sends one request on a fresh connection and reads the answer to the end.
Answer Fetch(uint16_t port, const std::string& request) {
  Answer a;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  // Fetch leaves connected false when connect fails. Head and body stay empty when no CR LF CR LF
  // arrived, for example after a timeout or an early close.
  timeval tv{10, 0};  // bounds every read
  // With SO_RCVTIMEO set, recv returns -1 after 10 s of silence, so a stalled server ends the read
  // loop instead of hanging the test. Normally the loop ends when recv returns 0 because the
  // server closed the connection.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  a.connected = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  // MSG_NOSIGNAL stops a peer that already closed from raising SIGPIPE, which would kill the test
  // process.
  if (a.connected && send(fd, request.data(), request.size(), MSG_NOSIGNAL) > 0) {
    std::string all;
    char buf[65536];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) all.append(buf, static_cast<size_t>(n));
    // The answer splits at the first blank line. The 4 added to its index keeps the CR LF CR LF in
    // head, so body starts at the first content byte.
    size_t end = all.find("\r\n\r\n");
    if (end != std::string::npos) {
      a.head = all.substr(0, end + 4);
      a.body = all.substr(end + 4);
    }
  }
  close(fd);
  return a;
}

// Each line in extra must end with CR LF; the last CR LF closes the header block. Connection:
// close makes the server close after one answer, which is what ends Fetch's read loop.
std::string Get(const std::string& path, const std::string& extra = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extra + "\r\n";
}

TEST(NginxFixtureTest, ServesAGeneratedFileWholeAndFromARangeStart) {
  TempDir root;
  // 3 << 20 is 3145728 bytes, the Content-Length expected for the whole file.
  const std::string data = RandomBytes(3 << 20, 42);
  WriteFile(root.File("big.bin"), data);
  NginxFixture nginx({.root = root.path()});
  EXPECT_EQ(nginx.Url("/big.bin"), "http://127.0.0.1:" + std::to_string(nginx.port()) + "/big.bin");

  struct Case {
    std::string range;
    std::string statusLine;
    std::vector<std::string> headerLines;
    size_t start;
  };
  // An open range from start s returns 3145728 - s bytes ending at byte 3145727. For example,
  // 1000000 gives 2145728, and 3145727 gives exactly one byte.
  const Case cases[] = {
      {"", "HTTP/1.1 200 OK\r\n", {"Content-Length: 3145728\r\n", "Accept-Ranges: bytes\r\n"}, 0},
      {"Range: bytes=1000000-\r\n",
       "HTTP/1.1 206 Partial Content\r\n",
       {"Content-Length: 2145728\r\n", "Content-Range: bytes 1000000-3145727/3145728\r\n"},
       1000000},
      {"Range: bytes=3145727-\r\n",
       "HTTP/1.1 206 Partial Content\r\n",
       {"Content-Length: 1\r\n", "Content-Range: bytes 3145727-3145727/3145728\r\n"},
       3145727},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    Answer a = Fetch(nginx.port(), Get("/big.bin", c.range));
    ASSERT_TRUE(a.connected);
    // rfind(x, 0) == 0 holds only when head begins with the status line.
    EXPECT_EQ(a.head.rfind(c.statusLine, 0), 0u) << a.head;
    for (const std::string& line : c.headerLines) {
      EXPECT_NE(a.head.find(line), std::string::npos) << line << " in " << a.head;
    }
    // EXPECT_TRUE over == reports only the body's size on failure instead of printing megabytes of
    // random bytes.
    EXPECT_TRUE(a.body == data.substr(c.start)) << "body of " << a.body.size() << " bytes differs";
  }
  EXPECT_EQ(Fetch(nginx.port(), Get("/missing.bin")).head.rfind("HTTP/1.1 404 ", 0), 0u);
}

TEST(NginxFixtureTest, FixedAnswersCarryStatusBodyAndHeaders) {
  TempDir root;
  // Each fixed answer gives a path, a status, a body and extra headers. The empty body of /gone
  // checks that a status alone is served.
  NginxFixture nginx({.root = root.path(),
                      .fixed = {{"/denied", 403, "say \"no\"", {{"X-Reason", "test"}}},
                                {"/gone", 410, "", {}}}});
  Answer denied = Fetch(nginx.port(), Get("/denied"));
  // The expected line includes the reason phrase, so it must be filled in from the status number.
  EXPECT_EQ(denied.head.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << denied.head;
  EXPECT_NE(denied.head.find("X-Reason: test\r\n"), std::string::npos) << denied.head;
  EXPECT_EQ(denied.body, "say \"no\"");
  EXPECT_EQ(Fetch(nginx.port(), Get("/gone")).head.rfind("HTTP/1.1 410 Gone\r\n", 0), 0u);
}

TEST(NginxFixtureTest, LimitRateSlowsEachConnection) {
  TempDir root;
  const std::string data = RandomBytes(250000, 8);
  WriteFile(root.File("f.bin"), data);
  NginxFixture nginx({.root = root.path(), .limitRate = "100k"});
  auto start = std::chrono::steady_clock::now();
  Answer a = Fetch(nginx.port(), Get("/f.bin"));
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(a.body == data);
  // nginx lets one second's worth through at once; 250000 bytes at 100 KiB per
  // second still need more than a second.
  EXPECT_GE(elapsed, 1s);
}

TEST(NginxFixtureTest, StopEndsNginxAndFreesThePort) {
  TempDir root;
  NginxFixture nginx({.root = root.path()});
  const pid_t pid = nginx.pid();
  const uint16_t port = nginx.port();
  ASSERT_GT(pid, 0);
  nginx.Stop();
  // Signal 0 only tests whether the process exists. Negating the pid addresses the whole process
  // group, so a surviving worker would make that kill succeed.
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(kill(-pid, 0), -1);  // no worker left in its group
  EXPECT_EQ(errno, ESRCH);
  EXPECT_FALSE(Fetch(port, Get("/")).connected);
  // A second Stop on a stopped fixture must neither fail nor throw.
  nginx.Stop();
}

TEST(NginxFixtureTest, ABadConfigurationFailsWithTheErrorLog) {
  TempDir root;
  try {
    // "fast" is no valid rate, so startup must fail. The constructor has to throw runtime_error
    // with a message that names the bad directive.
    NginxFixture nginx({.root = root.path(), .limitRate = "fast"});
    FAIL() << "nginx started with limit_rate fast";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("limit_rate"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace zorvane::testing
