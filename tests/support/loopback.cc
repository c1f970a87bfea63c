/*
 * Opens, probes and names loopback TCP sockets for test servers. ListenOn parses a numeric address
 * through socket_address, binds, listens and reads back the bound port. FreePort borrows such a
 * listener only to learn a port and then releases it. Accepts tries one connection, and UrlHost
 * formats an address for use in a URL.
 */
#include "support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "net/socket_address.h"

namespace zorvane::testing {

int ListenOn(const std::string& address, uint16_t port, int backlog, uint16_t* bound) {
  sockaddr_storage addr;
  // A zero length is treated as text that could not be parsed, and EINVAL makes that failure look
  // like any other errno failure to callers.
  const socklen_t addrLength = socket_address::FromText(address.c_str(), port, &addr);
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
  // With port 0 the system picks the port, so getsockname reads the real one back into addr for
  // PortOf.
  socklen_t length = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), addrLength) != 0 || listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    // errno is saved across close so callers see the bind, listen or getsockname error rather than
    // one from close.
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  if (bound != nullptr) *bound = socket_address::PortOf(addr);
  return fd;
}

uint16_t FreePort() {
  uint16_t port = 0;
  // The listener is closed straight away, so the port is only known to have been free at that
  // moment.
  const int fd = ListenOnLoopback(1, &port);
  if (fd < 0) return 0;
  close(fd);
  return port;
}

bool Accepts(uint16_t port, const std::string& address) {
  sockaddr_storage addr;
  const socklen_t addrLength = socket_address::FromText(address.c_str(), port, &addr);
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
