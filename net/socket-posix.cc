// The socket layer on POSIX: poll() in 10 ms slices, errno mapped by meaning.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "net/socket.h"

namespace zorvane {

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
    default: return NET_ERR_OTHER;
  }
}

namespace {

int FamilyFor(const char* address) {
  return address != nullptr && IsIPv6Literal(address) ? AF_INET6 : AF_INET;
}

int OpenStreamSocket(int family) {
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
  do {
    r = ::poll(&p, 1, timeoutMs);
  } while (r < 0 && errno == EINTR);
  *revents = p.revents;
  return r;
}

// The socket address of a numeric IPv4 or IPv6 text; its length, 0 when the
// text is neither.
socklen_t ParseAddress(const char* address, std::uint16_t port, sockaddr_storage* out) {
  *out = sockaddr_storage{};
  if (address == nullptr) return 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(out);
  if (::inet_pton(AF_INET, address, &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    return sizeof *v4;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(out);
  if (::inet_pton(AF_INET6, address, &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    return sizeof *v6;
  }
  return 0;
}

// The numeric text of an IPv4 or IPv6 socket address; empty for others.
std::string AddressText(const sockaddr_storage& addr) {
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(addr).sin_addr, text, sizeof text);
  } else if (addr.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(addr).sin6_addr, text,
                sizeof text);
  }
  return text;
}

// Every address getaddrinfo gives for host in `family`, in its order, each once.
std::vector<std::string> Resolve(const char* host, int family) {
  std::vector<std::string> addresses;
  if (host == nullptr || *host == '\0') return addresses;
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (::getaddrinfo(host, nullptr, &hints, &result) != 0) return addresses;
  for (const addrinfo* a = result; a != nullptr; a = a->ai_next) {
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    sockaddr_storage addr{};
    std::memcpy(&addr, a->ai_addr, a->ai_addrlen);
    std::string text = AddressText(addr);
    if (!text.empty() && std::find(addresses.begin(), addresses.end(), text) == addresses.end()) {
      addresses.push_back(std::move(text));
    }
  }
  ::freeaddrinfo(result);
  return addresses;
}

}  // namespace

int ConnectWithTimeout(int s, const char* address, std::uint16_t port, int timeoutMs,
                       const std::atomic<int>& stopRequested, int stopValue) {
  int slices = timeoutMs / kSliceMs;
  if (slices < 1) slices = 1;
  sockaddr_storage addr;
  const socklen_t addrLength = ParseAddress(address, port, &addr);
  if (addrLength == 0) return MapSocketError(EINVAL);
  SetNonBlocking(s);
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), addrLength) == 0) {
    SetBlocking(s);
    return NET_OK;
  }
  int e = errno;
  if (e != EINPROGRESS && e != EAGAIN && e != EALREADY && e != EINTR) {
    SetBlocking(s);
    return MapSocketError(e);
  }
  for (int i = 0; i < slices; ++i) {
    short revents = 0;
    int r = PollOne(s, POLLIN | POLLOUT, kSliceMs, &revents);
    if (r < 0) {
      SetBlocking(s);
      return NET_ERR_WAIT;
    }
    if (r > 0) {
      // A refused attempt also shows as ready here: its pending error tells.
      int error = 0;
      socklen_t length = sizeof error;
      ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length);
      SetBlocking(s);
      return error == 0 ? NET_OK : MapSocketError(error);
    }
    if (stopRequested.load() == stopValue) {
      SetBlocking(s);
      return NET_ERR_STOPPED;
    }
  }
  SetBlocking(s);
  return NET_ERR_CONNECT_TIMEOUT;
}

namespace socket_platform {

int ReadNow(int s, char* buffer, int n) {
  ssize_t r = ::recv(s, buffer, static_cast<size_t>(n), MSG_DONTWAIT);
  if (r >= 0) return static_cast<int>(r);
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
  int wait = timeoutMs == 0 ? -1 : (timeoutMs == -1 ? 0 : timeoutMs);
  short revents = 0;
  int r = PollOne(s, POLLOUT, wait, &revents);
  if (r < 0) return NET_ERR_WAIT;
  if (r == 0) return NET_ERR_WAIT_TIMEOUT;
  if ((revents & (POLLOUT | POLLERR | POLLHUP)) == 0) return NET_ERR_NOT_READY;
  ssize_t n = ::send(s, data, static_cast<size_t>(length), MSG_NOSIGNAL);
  if (n < 1) return MapSocketError(n < 0 ? errno : 0);
  return static_cast<int>(n);
}

std::optional<std::string> ResolveHost(const char* host) {
  std::vector<std::string> addresses = Resolve(host, AF_INET);
  if (addresses.empty()) return std::nullopt;
  return addresses.front();
}

std::vector<std::string> ResolveHostAddresses(const char* host) { return Resolve(host, AF_UNSPEC); }

int LocalPort(int s) {
  sockaddr_storage addr{};
  socklen_t length = sizeof addr;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &length) != 0) return -1;
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6&>(addr).sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in&>(addr).sin_port);
}

std::optional<std::string> SocketLocalAddress(int s) {
  sockaddr_storage addr{};
  socklen_t length = sizeof addr;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &length) != 0) return std::nullopt;
  return AddressText(addr);
}

std::optional<std::string> LocalAddress() {
  char name[101] = {};
  if (::gethostname(name, 100) != 0) return std::nullopt;
  return ResolveHost(name);
}

}  // namespace zorvane
