// TCP over IPv4 and IPv6 with bounded waits. Connect and receive waits run in 10 ms
// slices so that a stop is noticed within one slice. Results are byte counts
// or socket statuses, each status with a Chinese text for the log.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvane {

// How a socket call ended when it did not deliver bytes. Windows Sockets
// errors are statuses too, as their negated numbers (-10054 ...), which is
// why the values are fixed.
enum class SocketStatus : int {
  kOk = 0,
  kOther = -1,
  kPosition = -2,
  kSocketState = -3,
  kNullBuffer = -4,
  kWait = -5,
  kWaitTimeout = -6,
  kSend = -7,
  kReceive = -8,
  kNotReady = -9,
  kReceiveTimeout = -10,
  kConnectTimeout = -11,
  kStopped = -20,
  kMmsRead = -21,
  kPeerClosed = -22,
  // A TLS session failed (a bad record, an alert from the server).
  kTls = -23,
  // The bytes arrived but do not decode (a body's transfer coding); the
  // reader has told why. Logged as kReceive is.
  kBadData = -24,
};

// Calls that move bytes return an int: the bytes when >= 0, otherwise a
// status in its int form. These convert between the two and test a result.
constexpr int AsResult(SocketStatus status) { return static_cast<int>(status); }
constexpr SocketStatus StatusOf(int result) { return static_cast<SocketStatus>(result); }
constexpr bool IsStatus(int result, SocketStatus status) { return result == AsResult(status); }

inline constexpr int kSliceMs = 10;
inline constexpr int kNoSocket = -1;

// What a wait looks at between its slices: it ends early once `raised` says
// so for its owner (the layer above keeps its own kind of stop). Without a
// `raised` it is never raised.
struct StopFlag {
  bool (*raised)(const void* owner) = nullptr;
  const void* owner = nullptr;

  bool Raised() const { return raised != nullptr && raised(owner); }
};

// A TCP stream socket over IPv4, or -1.
int CreateSocket();
// A TCP stream socket of the family that `address` (numeric text) needs:
// IPv6 for an IPv6 address, IPv4 otherwise; -1 on failure.
int CreateSocketFor(const char* address);
// Puts a new unconnected socket of the family `address` needs in s's place
// (closing the old one); false when none can be made. The number stays the
// same where the platform allows it, so that a shutdown from another thread
// still reaches the socket.
bool RenewSocketFor(int& s, const char* address);
// Closes s when it is open and sets it to -1.
void CloseSocket(int& s);
bool SetBlocking(int s);
bool SetNonBlocking(int s);

// kOk, kWait, kConnectTimeout, kStopped or a mapped error. Leaves the socket
// in blocking mode. `address` is numeric (dotted IPv4 or IPv6 text); the
// socket must be of its family.
SocketStatus ConnectWithTimeout(int s, const char* address, std::uint16_t port, int timeoutMs,
                                const std::atomic<int>& stopRequested, int stopValue);

// Connects s to the first of `addresses` that accepts, in their order, each
// within timeoutMs. After a failed attempt `failed` (when given) hears the
// address's index and status, and s is renewed for the next address. s is
// renewed before the first attempt only when that address is IPv6 (s comes
// from CreateSocket). A stop ends the round. Returns kOk with *connected
// (when given) set to the index that connected, or the last attempt's status.
SocketStatus ConnectToFirst(int& s, const std::vector<std::string>& addresses, std::uint16_t port,
                            int timeoutMs, const std::atomic<int>& stopRequested, int stopValue,
                            const std::function<void(std::size_t index, SocketStatus status)>& failed,
                            std::size_t* connected);

// Receives up to `wanted` bytes into buffer, at most `largestRead` per read.
// The idle time-out is counted in empty slices; a raised stop returns what
// arrived; readsLeft (optional) limits the reads that bring data.
// receivedSoFar (optional) gets the total on a failure. Returns the bytes
// read or a negative status; the caller counts them where it keeps counts.
int ReceiveWithTimeout(int s, const StopFlag& stop, int wanted, int largestRead, int timeoutMs,
                       char* buffer, int* readsLeft, int* receivedSoFar);

// A connected stream as the waits above use it: a socket, or a TLS session
// over one.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // As socket_platform::ReadNow and WaitReadable below.
  virtual int ReadNow(char* buffer, int n) = 0;
  virtual int WaitReadable(int timeoutMs) = 0;
  // As SendWithTimeout.
  virtual int Send(int timeoutMs, int length, const char* data) = 0;
};

// The plain socket as a stream.
class SocketStream : public ByteStream {
 public:
  explicit SocketStream(int s) : s_(s) {}
  int ReadNow(char* buffer, int n) override;
  int WaitReadable(int timeoutMs) override;
  int Send(int timeoutMs, int length, const char* data) override;

 private:
  int s_;
};

// ReceiveWithTimeout's rules over any stream.
int ReceiveFromStream(ByteStream& stream, const StopFlag& stop, int wanted, int largestRead,
                      int timeoutMs, char* buffer, int* readsLeft, int* receivedSoFar);
// SendAll over any stream.
int SendAllOnStream(ByteStream& stream, int timeoutMs, int length, const char* data);

// One send after a bounded wait for writability. timeoutMs 0 waits without
// limit; -1 only polls.
int SendWithTimeout(int s, int timeoutMs, int length, const char* data);
// Sends all of data, each piece with SendWithTimeout; the first failure's status,
// or the length.
int SendAll(int s, int timeoutMs, int length, const char* data);

// First IPv4 address of the host as dotted text; absent when it does not resolve.
std::optional<std::string> ResolveHost(const char* host);
// Every address of the host, IPv4 and IPv6, as numeric text in the resolver's
// order, each once; empty when it does not resolve.
std::vector<std::string> ResolveHostAddresses(const char* host);
// The same, of one family only: 4 for IPv4, 6 for IPv6; anything else both.
std::vector<std::string> ResolveHostAddresses(const char* host, int family);
bool IsDottedIPv4(const char* text);
// An IPv6 address in text form ("::1", "2001:db8::7", "::ffff:192.0.2.1"),
// without brackets or zone.
bool IsIPv6Literal(std::string_view text);
// The address as it is written before ":port" in texts: IPv6 in brackets,
// anything else unchanged.
std::string AddressForText(const std::string& address);
int LocalPort(int s);
std::optional<std::string> LocalAddress();
// The dotted address of the socket's own end; absent on failure.
std::optional<std::string> SocketLocalAddress(int s);

// Platform seam under the waits above.
namespace socket_platform {
inline constexpr int kWouldBlock = -0x7fff;
// One read that never blocks: bytes (> 0), 0 when the peer closed, kWouldBlock
// when nothing is there, or a mapped error.
int ReadNow(int s, char* buffer, int n);
// Waits up to timeoutMs for s to be readable: 1 ready, 0 not yet, -1 the wait failed.
int WaitReadable(int s, int timeoutMs);
}  // namespace socket_platform

// The platform's socket error number, mapped by meaning onto a status, in its
// int form (a result).
int MapSocketError(int platformError);
// The Windows Sockets error number (10004 ...) as a status in its int form:
// its negation for the 17 known ones, kOther otherwise.
int MapWinsockError(int wsaError);
// Text of a negated Windows Sockets error number; null when none.
const char* SocketErrorText(SocketStatus status);
// The text a failure with this status is logged with.
const char* StatusText(SocketStatus status);

}  // namespace zorvane
