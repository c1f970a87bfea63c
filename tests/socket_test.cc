/*
 * Tests the socket layer below the download engine: text checks for IPv4 and IPv6 literals, the
 * mapping of errno and Winsock codes to negative results and status texts, and receiving over a
 * connected loopback pair. They also cover how received bytes count into a task, resolution by
 * address family, and ConnectToFirst, which tries addresses in order and reports each failure
 * through a callback. The connect of a task logs through the task queue, so its lines appear only
 * after the queued messages are taken and delivered, and the queue is opened before and ended
 * after. Pair and RefusingPort own the descriptors they create.
 */
#include "net/socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "download/download.h"
#include "engine/events.h"
#include "engine/task.h"
#include "engine/worker.h"
#include "engine/worker_socket.h"
#include "net/socket_address.h"
#include "net/url.h"
#include "support/loopback.h"

namespace zorvane {
namespace {

// Trailing dots and empty parts pass, while three or five parts, a part above 255, a port suffix
// or a four-digit part fail.
TEST(SocketTest, DottedAddressRules) {
  struct Case {
    const char* text;
    bool dotted;
  } cases[] = {
      {"192.0.2.1", true},   {"1.2.3.4.", true},    {"1..2.3", true},
      {".1.2.3", true},      {"1.2.3", false},      {"1.2.3.4.5", false},
      {"256.1.1.1", false},  {"1.2.3.4:80", false}, {"0001.2.3.4", false},
      {"localhost", false},  {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsDottedIPv4(c.text), c.dotted) << c.text;
}

// ECONNRESET and EPIPE share one result. The Winsock codes 10054 and 10056 come back negated,
// while ECONNREFUSED, 0 and 10061 all fall to the generic -1.
TEST(SocketTest, ErrorsMapByMeaning) {
  EXPECT_EQ(MapSocketError(ECONNRESET), -10054);
  EXPECT_EQ(MapSocketError(EPIPE), -10054);
  EXPECT_EQ(MapSocketError(ETIMEDOUT), -10060);
  EXPECT_EQ(MapSocketError(EAGAIN), -10035);
  EXPECT_EQ(MapSocketError(EINPROGRESS), -10036);
  EXPECT_EQ(MapSocketError(ECONNREFUSED), -1);
  EXPECT_EQ(MapSocketError(0), -1);
  EXPECT_EQ(MapWinsockError(10054), -10054);
  EXPECT_EQ(MapWinsockError(10056), -10056);
  EXPECT_EQ(MapWinsockError(10061), -1);
}

// The texts read "An existing connection was forcibly closed by the remote host", "unknown error",
// "an error occurred" and "receiving data timed out". -10056 has no error text of its own, so its
// status shows the generic unknown-error text.
TEST(SocketTest, StatusTexts) {
  EXPECT_STREQ(StatusText(StatusOf(-10054)), "远程主机强迫关闭了一个现有的连接。");
  EXPECT_STREQ(StatusText(StatusOf(-10056)), "未知错误");
  EXPECT_STREQ(StatusText(SocketStatus::kConnectTimeout), "未知错误");
  EXPECT_STREQ(StatusText(SocketStatus::kPeerClosed), "有错误发生");
  EXPECT_STREQ(StatusText(SocketStatus::kReceiveTimeout), "接收数据超时");
  EXPECT_EQ(SocketErrorText(StatusOf(-10056)), nullptr);
}

// A connected pair of loopback TCP sockets.
struct Pair {
  int client = -1;
  int server = -1;
  // The listener has a backlog of 1 on a free loopback port and is closed once the single
  // connection is accepted.
  Pair() {
    uint16_t port = 0;
    int listener = testing::ListenOnLoopback(1, &port);
    client = CreateSocket();
    std::atomic<int> stop{0};
    EXPECT_EQ(AsResult(ConnectWithTimeout(client, "127.0.0.1", port, 1000, stop, 1)), 0);
    server = ::accept(listener, nullptr, nullptr);
    ::close(listener);
  }
  ~Pair() {
    CloseSocket(client);
    CloseSocket(server);
  }
};

// The server writes 300 bytes and closes; the receive reports the peer close, yet got still counts
// the 300 bytes already read.
TEST(SocketTest, PeerCloseKeepsWhatArrived) {
  Pair p;
  std::string data(300, 'd');
  ASSERT_EQ(::send(p.server, data.data(), data.size(), 0), 300);
  CloseSocket(p.server);
  char buffer[1000];
  int got = -1;
  EXPECT_EQ(ReceiveWithTimeout(p.client, StopFlag{}, 1000, 1000, 1000, buffer, nullptr, &got),
            AsResult(SocketStatus::kPeerClosed));
  EXPECT_EQ(got, 300);
}

// With readsLeft at 1, the call returns after the first read that yields data, 3 bytes, though the
// buffer holds 100.
TEST(SocketTest, ReadsLeftEndsAfterTheFirstReadWithData) {
  Pair p;
  ASSERT_EQ(::send(p.server, "abc", 3, 0), 3);
  char buffer[100];
  int readsLeft = 1;
  EXPECT_EQ(
      ReceiveWithTimeout(p.client, StopFlag{}, 100, 100, 1000, buffer, &readsLeft, nullptr), 3);
}

// Nothing is sent, so the 30 ms wait ends in a receive timeout with got at 0.
TEST(SocketTest, IdleReceiveTimesOutAndAStoppedWorkerReturnsWhatItHas) {
  Pair p;
  char buffer[100];
  int got = -1;
  EXPECT_EQ(ReceiveWithTimeout(p.client, StopFlag{}, 100, 100, 30, buffer, nullptr, &got),
            AsResult(SocketStatus::kReceiveTimeout));
  EXPECT_EQ(got, 0);

  DownloadTask task;
  Worker worker;
  worker.task = &task;
  worker.state = WorkerState::kStopAsked;
  // The worker is already asked to stop, so the call returns 0 at once instead of waiting up to
  // 10000 ms.
  EXPECT_EQ(ReceiveWithTimeout(p.client, WorkerStop(&worker), 100, 100, 10000, buffer, nullptr,
                               nullptr),
            0);
  EXPECT_EQ(ReceiveWithTimeout(p.client, StopFlag{}, 100, 100, 10, nullptr, nullptr, nullptr),
            AsResult(SocketStatus::kNullBuffer));
}

// One block of 10 bytes must raise the task's done length and speed counter and the worker's own
// count by 10 each.
TEST(SocketTest, ReceivedBytesCountIntoTheTask) {
  Pair p;
  DownloadTask task;
  Worker worker;
  worker.task = &task;
  worker.state = WorkerState::kRunning;
  ASSERT_EQ(::send(p.server, "0123456789", 10, 0), 10);
  task.driver = DriverFor(URL_HTTP);
  worker.dataSocket = p.client;
  char buffer[10];
  int got = 0;
  EXPECT_EQ(ReceiveBlockData(&worker, 10, 10, 1000, buffer, &got), 10);
  EXPECT_EQ(task.doneLength, 10);
  EXPECT_EQ(task.speedCounter, 10);
  EXPECT_EQ(worker.bytesReceived, 10);
}

TEST(SocketTest, RefusedConnectIsNeverReportedAsSuccess) {
  // Nothing listens on port 1 of loopback; the refused attempt shows as ready
  // to poll(), and its pending error must win.
  int s = CreateSocket();
  std::atomic<int> stop{0};
  EXPECT_NE(ConnectWithTimeout(s, "127.0.0.1", 1, 1000, stop, 1), SocketStatus::kOk);
  CloseSocket(s);
}

// An IPv4 tail is accepted in place of the last two groups. Brackets, a zone suffix, nine groups,
// two "::", a group of five digits and a short or over-long IPv4 tail are refused.
TEST(SocketTest, IPv6AddressRules) {
  struct Case {
    const char* text;
    bool v6;
  } cases[] = {
      {"::1", true},
      {"::", true},
      {"1::", true},
      {"2001:db8::7", true},
      {"fe80::1:2", true},
      {"1:2:3:4:5:6:7:8", true},
      {"1:2:3:4:5:6::8", true},
      {"::ffff:192.0.2.1", true},
      {"1:2:3:4:5:6:192.0.2.1", true},
      {"ABCD:ef01::", true},
      {"", false},
      {"127.0.0.1", false},
      {"localhost", false},
      {":1", false},
      {"1:", false},
      {":::1", false},
      {"1::2::3", false},
      {"1:2:3:4:5:6:7:8:9", false},
      {"1:2:3:4:5:6:7::8", false},
      {"12345::1", false},
      {"::g", false},
      {"[::1]", false},
      {"::1%lo", false},
      {"::192.0.2", false},
      {"::192.0.2.1.", false},
      {"::1.2.3.4:5", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsIPv6Literal(c.text), c.v6) << c.text;
}

// Only IPv6 literals are bracketed, so a port appended after them stays unambiguous.
TEST(SocketTest, IPv6AddressesAreBracketedInTexts) {
  EXPECT_EQ(AddressForText("::1"), "[::1]");
  EXPECT_EQ(AddressForText("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(AddressForText("srv"), "srv");
}

TEST(SocketTest, LoopbackIPv6IsAvailable) {
  // The IPv6 tests need ::1; a machine without it fails here rather than
  // skipping them.
  uint16_t port = 0;
  const int fd = testing::ListenOn("::1", 0, 1, &port);
  ASSERT_GE(fd, 0) << "no ::1 on the loopback device: " << std::strerror(errno);
  ::close(fd);
}

TEST(SocketTest, NamesResolveToEveryFamily) {
  EXPECT_EQ(ResolveHostAddresses("::1"), std::vector<std::string>{"::1"});
  EXPECT_EQ(ResolveHostAddresses("127.0.0.1"), std::vector<std::string>{"127.0.0.1"});
  const std::vector<std::string> local = ResolveHostAddresses("localhost");
  EXPECT_NE(std::find(local.begin(), local.end(), "127.0.0.1"), local.end());
  EXPECT_TRUE(ResolveHostAddresses("").empty());
  EXPECT_FALSE(ResolveHost("::1").has_value()) << "ResolveHost stays IPv4";
  EXPECT_EQ(ResolveHost("127.0.0.1").value_or(""), "127.0.0.1");
}

// Family 4 or 6 keeps only that family and 0 keeps both; asking for the other family of a literal
// gives an empty list.
TEST(SocketTest, NamesResolveToOneFamilyWhenAsked) {
  struct Case {
    const char* host;
    int family;
    std::vector<std::string> want;  // exactly these; "127.0.0.1*": at least this, all IPv4
  };
  const Case cases[] = {
      {"127.0.0.1", 4, {"127.0.0.1"}},
      {"127.0.0.1", 6, {}},
      {"::1", 6, {"::1"}},
      {"::1", 4, {}},
      {"127.0.0.1", 0, {"127.0.0.1"}},
      {"::1", 0, {"::1"}},
      {"localhost", 4, {"127.0.0.1*"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " family " + std::to_string(c.family));
    const std::vector<std::string> got = ResolveHostAddresses(c.host, c.family);
    if (!c.want.empty() && c.want[0].back() == '*') {
      EXPECT_NE(std::find(got.begin(), got.end(), "127.0.0.1"), got.end());
      for (const std::string& a : got) EXPECT_EQ(a.find(':'), std::string::npos) << a;
    } else {
      EXPECT_EQ(got, c.want);
    }
  }
  // Whatever localhost has in IPv6, none of it is IPv4.
  for (const std::string& a : ResolveHostAddresses("localhost", 6)) {
    EXPECT_NE(a.find(':'), std::string::npos) << a;
  }
}

// A port of `address` that refuses connections: bound, never listening.
struct RefusingPort {
  int fd = -1;
  RefusingPort(const char* address, uint16_t port) {
    sockaddr_storage addr;
    const socklen_t length = socket_address::FromText(address, port, &addr);
    fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), length), 0) << std::strerror(errno);
  }
  ~RefusingPort() { ::close(fd); }
};

struct FallThroughCase {
  const char* refusing;
  const char* listening;
};

class ConnectToFirstTest : public ::testing::TestWithParam<FallThroughCase> {};

// The listener and the refusing socket share one port number on the two families. The first
// address must fail with index 0 and kOther, and the second must connect even when its family
// differs from the socket's first one.
TEST_P(ConnectToFirstTest, FallsThroughARefusingAddressToTheNext) {
  const FallThroughCase c = GetParam();
  uint16_t port = 0;
  const int listener = testing::ListenOn(c.listening, 0, 1, &port);
  ASSERT_GE(listener, 0);
  RefusingPort refusing(c.refusing, port);

  int s = CreateSocket();
  const int before = s;
  std::atomic<int> stop{0};
  std::vector<std::pair<std::size_t, SocketStatus>> failures;
  // 99 is no valid index here, so a call that never writes connected would show.
  std::size_t connected = 99;
  EXPECT_EQ(ConnectToFirst(
                s, {c.refusing, c.listening}, port, 1000, stop, 1,
                [&](std::size_t index, SocketStatus status) { failures.push_back({index, status}); },
                &connected),
            SocketStatus::kOk);
  EXPECT_EQ(connected, 1u);
  EXPECT_EQ(failures,
            (std::vector<std::pair<std::size_t, SocketStatus>>{{0, SocketStatus::kOther}}));
  EXPECT_EQ(s, before) << "the socket keeps its number";
  EXPECT_EQ(SocketLocalAddress(s).value_or(""), c.listening);
  EXPECT_GT(LocalPort(s), 0);
  const int accepted = ::accept(listener, nullptr, nullptr);
  EXPECT_GE(accepted, 0);
  ::close(accepted);
  ::close(listener);
  CloseSocket(s);
}

// Both orders run, so falling from IPv6 to IPv4 and from IPv4 to IPv6 are each covered.
INSTANTIATE_TEST_SUITE_P(BothOrders, ConnectToFirstTest,
                         ::testing::Values(FallThroughCase{"::1", "127.0.0.1"},
                                           FallThroughCase{"127.0.0.1", "::1"}));

// The listener is opened only to get a free port and is closed at once, so both families refuse
// there. The third entry is no address at all, and its EINVAL, the last failure, becomes the
// result. An empty list gives kOther, and null callback and index pointers are accepted.
TEST(SocketTest, ConnectToFirstReportsTheLastFailure) {
  uint16_t port = 0;
  const int listener = testing::ListenOn("::1", 0, 1, &port);
  ASSERT_GE(listener, 0);
  ::close(listener);
  RefusingPort v4("127.0.0.1", port);
  RefusingPort v6("::1", port);
  int s = CreateSocket();
  std::atomic<int> stop{0};
  std::vector<std::size_t> failed;
  EXPECT_EQ(ConnectToFirst(s, {"127.0.0.1", "::1", "not an address"}, port, 1000, stop, 1,
                           [&](std::size_t index, SocketStatus) { failed.push_back(index); },
                           nullptr),
            StatusOf(MapSocketError(EINVAL)));
  EXPECT_EQ(failed, (std::vector<std::size_t>{0, 1, 2}));
  CloseSocket(s);

  s = CreateSocket();
  EXPECT_EQ(ConnectToFirst(s, {}, port, 1000, stop, 1, nullptr, nullptr), SocketStatus::kOther);
  CloseSocket(s);
}

TEST(SocketTest, TaskConnectLogsEachAddressItTries) {
  uint16_t port = 0;
  const int listener = testing::ListenOn("127.0.0.1", 0, 1, &port);
  ASSERT_GE(listener, 0);
  RefusingPort refusing("::1", port);

  DownloadTask task;
  std::vector<std::string> lines;
  task.logCallback = [&](Worker*, const char*, const char* text, int, DownloadTask*) {
    lines.push_back(text);
  };
  // Log lines go through the task queue, so it must be open before the connect runs.
  OpenTaskQueue(&task);
  task.serverAddress = "::1";
  task.serverAddresses = {"::1", "127.0.0.1"};
  task.serverPort = port;
  task.connectTimeout = 1000;
  Worker worker;
  worker.task = &task;
  worker.state = WorkerState::kRunning;
  worker.dataSocket = CreateSocket();
  std::string connected;
  EXPECT_EQ(ConnectToTaskServer(&worker, worker.dataSocket, &connected), SocketStatus::kOk);
  EXPECT_EQ(connected, "127.0.0.1");
  // Messages are taken until code 0 and each is delivered, which is what calls logCallback.
  for (TaskMessage m = TakeTaskMessage(&task); m.code != 0; m = TakeTaskMessage(&task)) {
    DeliverTaskMessage(&task, m);
  }
  const std::string p = std::to_string(port);
  EXPECT_EQ(lines, (std::vector<std::string>{"连接 [[::1]:" + p + "]失败",
                                             "正在连接 [127.0.0.1:" + p + "]"}));
  CloseSocket(worker.dataSocket);
  ::close(listener);
  EndTaskQueue(&task);
}

}  // namespace
}  // namespace zorvane
