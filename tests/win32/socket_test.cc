// The Windows socket layer against a Winsock peer on loopback: connects,
// receives in slices, time-outs, a closed peer, and the error numbers.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "engine/task.h"
#include "engine/worker_socket.h"
#include "net/socket.h"

namespace zorvane {
namespace {

// A listening loopback socket on a free port; accepts one peer at a time.
class Listener {
 public:
  Listener() {
    // The port in addr is left 0, so bind lets the system pick a free loopback port, which
    // LocalPort then reads back.
    s_ = CreateSocket();  // also starts Winsock for the test's own calls
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(Native(s_), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(Native(s_), 4);
    // Assumes bind and listen worked; if not, the port read here is what connects go to.
    port_ = static_cast<std::uint16_t>(LocalPort(s_));
  }
  ~Listener() { CloseSocket(s_); }
  std::uint16_t port() const { return port_; }
  int Accept() {
    SOCKET peer = ::accept(Native(s_), nullptr, nullptr);
    return peer == INVALID_SOCKET ? -1 : static_cast<int>(peer);
  }
  // Socket values travel as int in the engine's calls; going through unsigned int widens them back
  // to SOCKET without sign extension.
  static SOCKET Native(int s) { return static_cast<SOCKET>(static_cast<unsigned int>(s)); }

 private:
  int s_ = -1;
  std::uint16_t port_ = 0;
};

// A stop flag that is never raised, so connects here end only by success, failure or timeout.
const std::atomic<int> kNeverStopped{0};

// EXPECT is used since ASSERT cannot return a value; a failed connect still returns the socket,
// and the next calls fail on it.
int Connected(const Listener& listener) {
  int s = CreateSocket();
  EXPECT_GE(s, 0);
  EXPECT_EQ(ConnectWithTimeout(s, "127.0.0.1", listener.port(), 2000, kNeverStopped, 1),
            SocketStatus::kOk);
  return s;
}

TEST(Win32SocketTest, WinsockNumbersAreTheStatusCodes) {
  // Each listed Winsock number must map to its fixed negative code. Refused, unreachable and 0
  // have no code of their own and fall to kOther.
  const std::pair<int, int> cases[] = {
      {WSAEINTR, -10004},       {WSAEFAULT, -10014},    {WSAEINVAL, -10022},
      {WSAEWOULDBLOCK, -10035}, {WSAEINPROGRESS, -10036}, {WSAENOTSOCK, -10038},
      {WSAEMSGSIZE, -10040},    {WSAEOPNOTSUPP, -10045}, {WSAENETDOWN, -10050},
      {WSAENETRESET, -10052},   {WSAECONNABORTED, -10053}, {WSAECONNRESET, -10054},
      {WSAEISCONN, -10056},     {WSAENOTCONN, -10057},  {WSAESHUTDOWN, -10058},
      {WSAETIMEDOUT, -10060},   {WSANOTINITIALISED, -10093},
      {WSAECONNREFUSED, AsResult(SocketStatus::kOther)}, {0, AsResult(SocketStatus::kOther)},
      {WSAEHOSTUNREACH, AsResult(SocketStatus::kOther)},
  };
  for (const auto& [number, status] : cases) EXPECT_EQ(MapSocketError(number), status) << number;
}

TEST(Win32SocketTest, ConnectsSendsAndReceivesOnLoopback) {
  Listener listener;
  int client = Connected(listener);
  int server = listener.Accept();
  ASSERT_GE(server, 0);
  EXPECT_EQ(SocketLocalAddress(client).value_or(""), "127.0.0.1");

  std::string big(300000, 'x');
  // The repeating a..z pattern makes a slice that lands at a wrong offset show in the final
  // comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  // Sending runs on its own thread because 300000 bytes can fill the socket buffers, and SendAll
  // would then wait for this thread's receive.
  std::thread sender([&] { EXPECT_EQ(SendAll(server, 5000, static_cast<int>(big.size()), big.data()),
                                     static_cast<int>(big.size())); });
  std::string got(big.size(), '\0');
  // The call returns only when all 300000 bytes arrived, and its result is that count.
  EXPECT_EQ(ReceiveWithTimeout(client, StopFlag{}, static_cast<int>(got.size()), 16384, 5000,
                               got.data(), nullptr, nullptr),
            static_cast<int>(big.size()));
  sender.join();
  EXPECT_EQ(got, big);
  CloseSocket(server);
  CloseSocket(client);
}

TEST(Win32SocketTest, AClosedPeerEndsTheReceiveWithWhatArrived) {
  Listener listener;
  int client = Connected(listener);
  int server = listener.Accept();
  // The 5 bytes are sent before the close, so the client sees data and then the end of the stream.
  ASSERT_EQ(SendAll(server, 2000, 5, "hello"), 5);
  CloseSocket(server);
  char buffer[64];
  int received = -1;
  // Asks for 64 bytes but the peer closed after 5: the result is kPeerClosed, and the count
  // out-parameter holds what did arrive.
  EXPECT_EQ(ReceiveWithTimeout(client, StopFlag{}, sizeof buffer, 0, 2000, buffer, nullptr,
                               &received),
            AsResult(SocketStatus::kPeerClosed));
  EXPECT_EQ(received, 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  CloseSocket(client);
}

TEST(Win32SocketTest, AnIdlePeerTimesOutAndAStoppedWorkerReturnsAtOnce) {
  Listener listener;
  int client = Connected(listener);
  int server = listener.Accept();
  char buffer[16];
  int received = -1;
  // The peer sends nothing, so after 50 ms the result is kReceiveTimeout with 0 bytes received.
  EXPECT_EQ(ReceiveWithTimeout(client, StopFlag{}, sizeof buffer, 0, 50, buffer, nullptr,
                               &received),
            AsResult(SocketStatus::kReceiveTimeout));
  EXPECT_EQ(received, 0);
  Worker worker;
  worker.state = WorkerState::kStopAsked;
  // The worker is already asked to stop, so the 60000 ms wait returns 0 at once rather than timing
  // out.
  EXPECT_EQ(ReceiveWithTimeout(client, WorkerStop(&worker), sizeof buffer, 0, 60000, buffer,
                               nullptr, nullptr),
            0);
  CloseSocket(server);
  CloseSocket(client);
}

TEST(Win32SocketTest, ARefusedConnectFailsAndAStopEndsTheWait) {
  int port = 0;
  {
    // The listener is closed at the end of this block, so its port is free and a connect to it is
    // refused.
    Listener gone;
    port = gone.port();
  }
  int s = CreateSocket();
  const int status = AsResult(ConnectWithTimeout(s, "127.0.0.1", static_cast<std::uint16_t>(port),
                                                 5000, kNeverStopped, 1));
  // The refusal comes back as some negative status, and not the connect timeout, within 5000 ms.
  EXPECT_LT(status, 0);
  EXPECT_NE(status, AsResult(SocketStatus::kConnectTimeout));
  CloseSocket(s);
  // CloseSocket also resets the caller's variable to kNoSocket.
  EXPECT_EQ(s, kNoSocket);

  s = CreateSocket();
  const std::atomic<int> stopped{1};
  // The stop flag is raised from the start; the text that is not an address still gives the
  // WSAEINVAL code.
  EXPECT_EQ(AsResult(ConnectWithTimeout(s, "not an address", 80, 5000, stopped, 1)),
            MapSocketError(WSAEINVAL));
  CloseSocket(s);
}

TEST(Win32SocketTest, ResolvesLoopbackNames) {
  EXPECT_EQ(ResolveHost("127.0.0.1").value_or(""), "127.0.0.1");
  EXPECT_EQ(ResolveHost("localhost").value_or(""), "127.0.0.1");
  // An empty host name gives no address.
  EXPECT_FALSE(ResolveHost("").has_value());
}

}  // namespace
}  // namespace zorvane
