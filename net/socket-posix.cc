// The socket layer on POSIX: poll() in 10 ms slices, errno mapped by meaning.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "net/socket.h"
#include "net/socket_address.h"

namespace zorvane {

// Maps an errno onto the negated Windows Sockets number of the same meaning, so both platforms
// share one status set. ECONNRESET and EPIPE both give -10054, EINPROGRESS and EALREADY both give
// -10036, and any errno not listed, 0 included, gives kOther (-1).
int MapSocketError(int e) {
  switch (e) {
    case EINTR: return -10004;
    case EFAULT: return -10014;
    case EINVAL: return -10022;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return -10035;
    case EINPROGRESS:
    case EALREADY: return -10036;
    case ENOTSOCK: return -10038;
    case EMSGSIZE: return -10040;
    case EOPNOTSUPP: return -10045;
    case ENETDOWN: return -10050;
    case ENETRESET: return -10052;
    case ECONNABORTED: return -10053;
    case ECONNRESET:
    case EPIPE: return -10054;
    case EISCONN: return -10056;
    case ENOTCONN: return -10057;
    case ESHUTDOWN: return -10058;
    case ETIMEDOUT: return -10060;
    default: return AsResult(SocketStatus::kOther);
  }
}

namespace {

int FamilyFor(const char* address) {
  return address != nullptr && IsIPv6Literal(address) ? AF_INET6 : AF_INET;
}

int OpenStreamSocket(int family) {
  // SOCK_CLOEXEC keeps the descriptor out of programs started by exec; every failure becomes -1.
  int s = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  return s < 0 ? -1 : s;
}

}  // namespace

int CreateSocket() { return OpenStreamSocket(AF_INET); }

int CreateSocketFor(const char* address) { return OpenStreamSocket(FamilyFor(address)); }

bool RenewSocketFor(int& s, const char* address) {
  int fresh = CreateSocketFor(address);
  if (fresh < 0) return false;
  if (s < 0) {
    s = fresh;
    return true;
  }
  // dup3 closes the old socket and puts the new one under s's number in one step, so a thread
  // holding that number reaches the new socket. The spare descriptor is closed whether or not this
  // worked.
  const bool moved = ::dup3(fresh, s, O_CLOEXEC) == s;
  ::close(fresh);
  return moved;
}

void CloseSocket(int& s) {
  if (s >= 0) ::close(s);
  s = kNoSocket;
}

bool SetBlocking(int s) {
  int flags = ::fcntl(s, F_GETFL, 0);
  return flags >= 0 && ::fcntl(s, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

bool SetNonBlocking(int s) {
  int flags = ::fcntl(s, F_GETFL, 0);
  return flags >= 0 && ::fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
}

namespace {

// Poll one socket for `events`; the poll result, revents in *revents.
int PollOne(int s, short events, int timeoutMs, short* revents) {
  pollfd p{s, events, 0};
  int r;
  // An interrupted poll restarts with the full timeout, so signals can lengthen the wait.
  do {
    r = ::poll(&p, 1, timeoutMs);
  } while (r < 0 && errno == EINTR);
  *revents = p.revents;
  return r;
}


}  // namespace

SocketStatus ConnectWithTimeout(int s, const char* address, std::uint16_t port, int timeoutMs,
                                const std::atomic<int>& stopRequested, int stopValue) {
  // The wait runs in whole 10 ms slices, at least one: 25 ms gives 2 slices (20 ms), and 5, 0 or a
  // negative timeout gives one.
  int slices = timeoutMs / kSliceMs;
  if (slices < 1) slices = 1;
  sockaddr_storage addr;
  const socklen_t addrLength = socket_address::FromText(address, port, &addr);
  if (addrLength == 0) return StatusOf(MapSocketError(EINVAL));
  // Non-blocking so that connect returns at once; every return below restores blocking mode.
  SetNonBlocking(s);
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), addrLength) == 0) {
    SetBlocking(s);
    return SocketStatus::kOk;
  }
  int e = errno;
  // EINTR counts as still in progress: the attempt goes on in the kernel and the poll below sees
  // its end.
  if (e != EINPROGRESS && e != EAGAIN && e != EALREADY && e != EINTR) {
    SetBlocking(s);
    return StatusOf(MapSocketError(e));
  }
  for (int i = 0; i < slices; ++i) {
    short revents = 0;
    int r = PollOne(s, POLLIN | POLLOUT, kSliceMs, &revents);
    if (r < 0) {
      SetBlocking(s);
      return SocketStatus::kWait;
    }
    if (r > 0) {
      // A refused attempt also shows as ready here: its pending error tells.
      int error = 0;
      socklen_t length = sizeof error;
      ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length);
      SetBlocking(s);
      return error == 0 ? SocketStatus::kOk : StatusOf(MapSocketError(error));
    }
    // The stop is checked only after an empty slice, so it ends the wait within one slice.
    if (stopRequested.load() == stopValue) {
      SetBlocking(s);
      return SocketStatus::kStopped;
    }
  }
  SetBlocking(s);
  return SocketStatus::kConnectTimeout;
}

namespace socket_platform {

int ReadNow(int s, char* buffer, int n) {
  // MSG_DONTWAIT keeps this read from blocking even when the socket is in blocking mode.
  ssize_t r = ::recv(s, buffer, static_cast<size_t>(n), MSG_DONTWAIT);
  if (r >= 0) return static_cast<int>(r);
  // EINTR is reported as no data, so the caller waits a slice and reads again.
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return kWouldBlock;
  return MapSocketError(errno);
}

int WaitReadable(int s, int timeoutMs) {
  short revents = 0;
  int r = PollOne(s, POLLIN, timeoutMs, &revents);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

}  // namespace socket_platform

int SendWithTimeout(int s, int timeoutMs, int length, const char* data) {
  // 0 becomes poll's -1 (no limit) and -1 becomes 0 (check once); other values pass unchanged.
  int wait = timeoutMs == 0 ? -1 : (timeoutMs == -1 ? 0 : timeoutMs);
  short revents = 0;
  int r = PollOne(s, POLLOUT, wait, &revents);
  if (r < 0) return AsResult(SocketStatus::kWait);
  if (r == 0) return AsResult(SocketStatus::kWaitTimeout);
  // POLLERR or POLLHUP counts as ready, so that send itself reports the error.
  if ((revents & (POLLOUT | POLLERR | POLLHUP)) == 0) return AsResult(SocketStatus::kNotReady);
  // MSG_NOSIGNAL turns a write to a closed peer into EPIPE, mapped to -10054, instead of raising
  // SIGPIPE.
  ssize_t n = ::send(s, data, static_cast<size_t>(length), MSG_NOSIGNAL);
  // A send that returns 0 maps errno 0 and so gives kOther.
  if (n < 1) return MapSocketError(n < 0 ? errno : 0);
  return static_cast<int>(n);
}

std::optional<std::string> ResolveHost(const char* host) {
  std::vector<std::string> addresses = socket_address::Resolve(host, AF_INET);
  if (addresses.empty()) return std::nullopt;
  return addresses.front();
}

std::vector<std::string> ResolveHostAddresses(const char* host) {
  return socket_address::Resolve(host, AF_UNSPEC);
}

std::vector<std::string> ResolveHostAddresses(const char* host, int family) {
  return socket_address::Resolve(host, family == 4 ? AF_INET : family == 6 ? AF_INET6 : AF_UNSPEC);
}

int LocalPort(int s) {
  sockaddr_storage addr{};
  socklen_t length = sizeof addr;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &length) != 0) return -1;
  return socket_address::PortOf(addr);
}

std::optional<std::string> SocketLocalAddress(int s) {
  sockaddr_storage addr{};
  socklen_t length = sizeof addr;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &length) != 0) return std::nullopt;
  return socket_address::ToText(addr);
}

std::optional<std::string> LocalAddress() {
  char name[101] = {};
  // The buffer is zeroed and gethostname gets 100 of its 101 bytes, so the name stays terminated
  // when truncated; the result is the name's first IPv4 address.
  if (::gethostname(name, 100) != 0) return std::nullopt;
  return ResolveHost(name);
}

}  // namespace zorvane
