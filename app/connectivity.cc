#include "app/connectivity.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

namespace zorvane::app {
namespace {

using Clock = std::chrono::steady_clock;

struct ProbeTarget {
  std::string host;
  std::string port = "80";
  std::string path = "/";
};

bool ParseProbeUrl(const std::string& url, ProbeTarget& target) {
  constexpr std::string_view kScheme = "http://";
  if (!url.starts_with(kScheme)) return false;
  const std::string rest = url.substr(kScheme.size());
  const std::size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  if (slash != std::string::npos) target.path = rest.substr(slash);
  if (const std::size_t colon = authority.rfind(':'); colon != std::string::npos) {
    target.port = authority.substr(colon + 1);
    authority.resize(colon);
  }
  target.host = authority;
  // CR, LF and spaces would let the address write header lines of its own.
  for (const std::string* part : {&target.host, &target.path}) {
    if (part->find_first_of("\r\n \t") != std::string::npos) return false;
  }
  return !target.host.empty() && !target.port.empty() &&
         target.port.find_first_not_of("0123456789") == std::string::npos;
}

int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool WaitFor(int fd, short events, Clock::time_point deadline) {
  pollfd entry{fd, events, 0};
  for (;;) {
    const int ready = ::poll(&entry, 1, RemainingMs(deadline));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

bool ProbeAddress(const addrinfo& address, const ProbeTarget& target,
                  Clock::time_point deadline) {
  const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          address.ai_protocol);
  if (fd < 0) return false;
  bool answered = false;
  do {
    if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0 && errno != EINPROGRESS) break;
    if (!WaitFor(fd, POLLOUT, deadline)) break;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) break;

    const std::string request = "GET " + target.path + " HTTP/1.1\r\nHost: " + target.host +
                                "\r\nUser-Agent: test\r\nPragma: no-cache\r\n"
                                "Cache-Control: no-cache\r\nConnection: close\r\n\r\n";
    std::size_t sent = 0;
    while (sent < request.size()) {
      if (!WaitFor(fd, POLLOUT, deadline)) break;
      const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    if (sent < request.size()) break;

    std::string head;
    char buffer[1024];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      if (!WaitFor(fd, POLLIN, deadline)) break;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    answered = head.starts_with("HTTP/") && head.find("\r\n\r\n") != std::string::npos;
  } while (false);
  ::close(fd);
  return answered;
}

bool ProbeNow(const ProbeTarget& target, Clock::time_point deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(target.host.c_str(), target.port.c_str(), &hints, &found) != 0) return false;
  bool answered = false;
  for (addrinfo* a = found; a && !answered && RemainingMs(deadline) > 0; a = a->ai_next) {
    answered = ProbeAddress(*a, target, deadline);
  }
  ::freeaddrinfo(found);
  return answered;
}

}  // namespace

bool HasNetworkInterface() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
    if (!i->ifa_addr || !(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
    found = i->ifa_addr->sa_family == AF_INET || i->ifa_addr->sa_family == AF_INET6;
  }
  ::freeifaddrs(list);
  return found;
}

bool ProbePage(const std::string& url, std::chrono::milliseconds limit) {
  ProbeTarget target;
  if (!ParseProbeUrl(url, target)) return false;

  // Name resolution cannot be bounded in time, so the probe runs on a thread
  // of its own that may outlive this call; it ends by itself at the deadline.
  struct Result {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    bool answered = false;
  };
  auto result = std::make_shared<Result>();
  const Clock::time_point deadline = Clock::now() + limit;
  std::thread([result, target, deadline] {
    const bool answered = ProbeNow(target, deadline);
    std::lock_guard<std::mutex> hold(result->lock);
    result->finished = true;
    result->answered = answered;
    result->done.notify_all();
  }).detach();

  std::unique_lock<std::mutex> hold(result->lock);
  result->done.wait_until(hold, deadline, [&] { return result->finished; });
  return result->finished && result->answered;
}

bool IsConnected() {
  if (const char* probe = std::getenv("ZORVANE_PROBE_URL"); probe && *probe) {
    return ProbePage(probe, kProbeLimit);
  }
  return HasNetworkInterface() && ProbePage(kDefaultProbeUrl, kProbeLimit);
}

}  // namespace zorvane::app
