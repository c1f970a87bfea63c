#include "net/socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "engine/download.h"
#include "engine/task.h"
#include "engine/worker.h"
#include "engine/worker_socket.h"
#include "net/url.h"
#include "support/loopback.h"

namespace zorvane {
namespace {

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

TEST(SocketTest, ReadsLeftEndsAfterTheFirstReadWithData) {
  Pair p;
  ASSERT_EQ(::send(p.server, "abc", 3, 0), 3);
  char buffer[100];
  int readsLeft = 1;
  EXPECT_EQ(
      ReceiveWithTimeout(p.client, StopFlag{}, 100, 100, 1000, buffer, &readsLeft, nullptr), 3);
}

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
  EXPECT_EQ(ReceiveWithTimeout(p.client, WorkerStop(&worker), 100, 100, 10000, buffer, nullptr,
                               nullptr),
            0);
  EXPECT_EQ(ReceiveWithTimeout(p.client, StopFlag{}, 100, 100, 10, nullptr, nullptr, nullptr),
            AsResult(SocketStatus::kNullBuffer));
}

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

}  // namespace
}  // namespace zorvane
