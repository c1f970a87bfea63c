#include "demo/demo_server.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace zorvane::demo {
namespace {

TEST(ByteRangeTest, Forms) {
  struct Case {
    std::string value;
    bool valid;
    std::int64_t first, last;
  };
  const Case cases[] = {
      {"bytes=0-", true, 0, 99},      {"bytes=10-19", true, 10, 19},
      {"bytes=90-200", true, 90, 99}, {"bytes=-10", true, 90, 99},
      {"bytes=-200", true, 0, 99},    {"bytes=99-", true, 99, 99},
      {"bytes=100-", false, 0, 0},    {"bytes=20-10", false, 0, 0},
      {"bytes=-0", false, 0, 0},      {"bytes=a-", false, 0, 0},
      {"bytes=1-2,4-5", false, 0, 0}, {"items=0-", false, 0, 0},
      {"bytes=", false, 0, 0},
  };
  for (const Case& c : cases) {
    const ByteRange range = ParseByteRange(c.value, 100);
    EXPECT_EQ(range.valid, c.valid) << c.value;
    if (c.valid) {
      EXPECT_EQ(range.first, c.first) << c.value;
      EXPECT_EQ(range.last, c.last) << c.value;
    }
  }
}

// Sends one request and reads the whole answer (the server closes).
std::string Exchange(int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, n);
  }
  ::close(fd);
  return answer;
}

TEST(DemoServerTest, ServesWholeFilesRangesAndErrors) {
  DemoServer server;
  std::string body;
  for (int i = 0; i < 50000; ++i) body += static_cast<char>('a' + i % 26);
  server.AddFile("/v/clip.mp4", body);
  ASSERT_TRUE(server.Start());
  const int port = server.port();
  const std::string tail = "Host: 127.0.0.1\r\nConnection: close\r\n\r\n";

  std::string whole = Exchange(port, "GET /v/clip.mp4 HTTP/1.1\r\n" + tail);
  ASSERT_TRUE(whole.starts_with("HTTP/1.1 200 OK\r\n")) << whole.substr(0, 100);
  EXPECT_NE(whole.find("Content-Length: 50000\r\n"), std::string::npos);
  EXPECT_EQ(whole.substr(whole.find("\r\n\r\n") + 4), body);

  std::string part = Exchange(port, "GET /v/clip.mp4 HTTP/1.1\r\nRange: bytes=49990-\r\n" + tail);
  ASSERT_TRUE(part.starts_with("HTTP/1.1 206 Partial Content\r\n")) << part.substr(0, 100);
  EXPECT_NE(part.find("Content-Range: bytes 49990-49999/50000\r\n"), std::string::npos);
  EXPECT_EQ(part.substr(part.find("\r\n\r\n") + 4), body.substr(49990));

  std::string head = Exchange(port, "HEAD /v/clip.mp4 HTTP/1.1\r\n" + tail);
  EXPECT_TRUE(head.ends_with("\r\n\r\n"));
  EXPECT_NE(head.find("Content-Length: 50000\r\n"), std::string::npos);

  EXPECT_TRUE(Exchange(port, "GET /v/../clip.mp4 HTTP/1.1\r\n" + tail)
                  .starts_with("HTTP/1.1 404 "));
  EXPECT_TRUE(Exchange(port, "GET /v/clip.mp4 HTTP/1.1\r\nRange: bytes=50000-\r\n" + tail)
                  .starts_with("HTTP/1.1 416 "));
  EXPECT_TRUE(Exchange(port, "POST /v/clip.mp4 HTTP/1.1\r\n" + tail).starts_with("HTTP/1.1 405 "));
  EXPECT_TRUE(Exchange(port, "GET / HTTP/1.1\r\n" + tail).starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_EQ(server.RangedRequests(), 2);
}

TEST(DemoServerTest, StopEndsARateLimitedTransfer) {
  DemoServer server;
  server.AddFile("/big.mp4", std::string(1 << 20, 'x'));
  server.SetRate(1024);
  ASSERT_TRUE(server.Start());

  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // Every read below is bounded: a server that never stops fails the test.
  const timeval bound{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(server.port()));
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string request = "GET /big.mp4 HTTP/1.1\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));

  // Stop only once the answer is under way.
  std::string answer;
  char buffer[4096];
  ssize_t n = 0;
  while (answer.find("\r\n\r\n") == std::string::npos &&
         (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ASSERT_TRUE(answer.starts_with("HTTP/1.1 200 OK")) << answer;

  // Stop must not wait for the megabyte to trickle out at 1 KB/s.
  server.Stop();
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  EXPECT_EQ(n, 0) << "the connection was not closed by the stop";
  EXPECT_EQ(server.Requests(), 1);
  EXPECT_LT(answer.size(), std::size_t{1} << 20);
}

}  // namespace
}  // namespace zorvane::demo
