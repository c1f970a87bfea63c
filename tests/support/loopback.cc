#include "support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace zorvane::testing {
namespace {

// The socket address of a numeric IPv4 or IPv6 text and port; its length, 0
// when the text is neither.
socklen_t SocketAddress(const std::string& address, uint16_t port, sockaddr_storage* out) {
  *out = sockaddr_storage{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(out);
  if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    return sizeof *v4;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(out);
  if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    return sizeof *v6;
  }
  return 0;
}

uint16_t PortOf(const sockaddr_storage& addr) {
  return ntohs(addr.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(addr).sin6_port
                                          : reinterpret_cast<const sockaddr_in&>(addr).sin_port);
}

}  // namespace

int ListenOn(const std::string& address, uint16_t port, int backlog, uint16_t* bound) {
  sockaddr_storage addr;
  const socklen_t addrLength = SocketAddress(address, port, &addr);
  if (addrLength == 0) {
    errno = EINVAL;
    return -1;
  }
  const int fd = socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (port != 0) {
    // A fixed port is taken again by the next test at once.
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  socklen_t length = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), addrLength) != 0 || listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  if (bound != nullptr) *bound = PortOf(addr);
  return fd;
}

uint16_t FreePort() {
  uint16_t port = 0;
  const int fd = ListenOnLoopback(1, &port);
  if (fd < 0) return 0;
  close(fd);
  return port;
}

bool Accepts(uint16_t port, const std::string& address) {
  sockaddr_storage addr;
  const socklen_t addrLength = SocketAddress(address, port, &addr);
  if (addrLength == 0) return false;
  const int fd = socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&addr), addrLength) == 0;
  close(fd);
  return ok;
}

std::string UrlHost(const std::string& address) {
  return address.find(':') == std::string::npos ? address : "[" + address + "]";
}

}  // namespace zorvane::testing
