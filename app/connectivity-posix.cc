// The connectivity test's platform calls on POSIX: getifaddrs and
// non-blocking sockets waited on with poll().
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "app/connectivity.h"
#include "app/connectivity_platform.h"

namespace zorvane::app {
namespace connectivity_platform {
namespace {

// Milliseconds left until the deadline, clamped to 0 once it has passed, so poll() gets 0 (return
// at once) and never a negative value, which would mean waiting without limit. A deadline 1.5 s
// away gives 1500.
int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Returns true as soon as poll reports the socket ready, which includes error or hang-up flags
// that poll sets without being asked. An interrupted poll (EINTR) is retried with the time that is
// left. A timeout or any other error gives false.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  pollfd entry{fd, events, 0};
  for (;;) {
    const int ready = ::poll(&entry, 1, RemainingMs(deadline));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

// One connect, send and read against a single resolved address. Returns what was read, which stops
// at the first blank line or near 64 KiB, or empty when connecting or sending failed. Every
// failure breaks out of the do/while(false) to the single close.
std::string ExchangeWith(const addrinfo& address, const std::string& request,
                         Clock::time_point deadline) {
  // SOCK_NONBLOCK makes connect return EINPROGRESS at once, so the wait below, not the system's
  // connect timeout, bounds it. SOCK_CLOEXEC keeps the descriptor out of child processes.
  const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          address.ai_protocol);
  if (fd < 0) return std::string();
  std::string head;
  do {
    if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0 && errno != EINPROGRESS) break;
    if (!WaitFor(fd, POLLOUT, deadline)) break;
    int error = 0;
    socklen_t length = sizeof error;
    // A socket also turns writable when a non-blocking connect fails; SO_ERROR tells success from
    // failure.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) break;

    std::size_t sent = 0;
    while (sent < request.size()) {
      if (!WaitFor(fd, POLLOUT, deadline)) break;
      // MSG_NOSIGNAL makes a peer that has closed fail the send with an error instead of raising
      // SIGPIPE.
      const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    // A request sent only in part counts as a failure and leaves the answer empty.
    if (sent < request.size()) break;

    char buffer[1024];
    // The last read may run past the blank line by up to one buffer. A closed connection or an
    // error ends the loop with a possibly partial head, which the caller checks for the
    // terminator.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      if (!WaitFor(fd, POLLIN, deadline)) break;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
  } while (false);
  ::close(fd);
  return head;
}

}  // namespace

std::string ExchangeHead(const std::string& host, const std::string& port,
                         const std::string& request, Clock::time_point deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return std::string();
  std::string head;
  // Addresses are tried in resolver order until one yields any bytes or the shared deadline
  // passes. The resolver call above is not bounded by the deadline.
  for (addrinfo* a = found; a && head.empty() && RemainingMs(deadline) > 0; a = a->ai_next) {
    head = ExchangeWith(*a, request, deadline);
  }
  ::freeaddrinfo(found);
  return head;
}

}  // namespace connectivity_platform

bool HasNetworkInterface() {
  ifaddrs* list = nullptr;
  // A failed getifaddrs counts as no interface.
  if (::getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
    if (!i->ifa_addr || !(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
    // Only an up, non-loopback entry with an IPv4 or IPv6 address counts; the loop stops at the
    // first one.
    found = i->ifa_addr->sa_family == AF_INET || i->ifa_addr->sa_family == AF_INET6;
  }
  ::freeifaddrs(list);
  return found;
}

}  // namespace zorvane::app
