// The connectivity test's platform calls on Windows: the adapter list and
// non-blocking Winsock sockets waited on with select().
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which it needs.
#include <iphlpapi.h>

#include <vector>

#include "app/connectivity.h"
#include "app/connectivity_platform.h"

namespace zorvane::app {
namespace connectivity_platform {
namespace {

bool StartWinsock() {
  // The lambda runs once per process, with thread-safe static initialisation, and every later call
  // reuses its result. A failed start stays failed.
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

// Same clamping as on POSIX: a passed deadline gives 0, so select returns at once.
int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for the socket to become readable (or writable), or to fail.
bool WaitFor(SOCKET s, bool write, Clock::time_point deadline) {
  fd_set ready;
  fd_set failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(s, &ready);
  FD_SET(s, &failed);
  const int ms = RemainingMs(deadline);
  // Splits milliseconds into seconds and microseconds: 2500 ms gives {2, 500000}.
  timeval limit{ms / 1000, (ms % 1000) * 1000};
  // Winsock ignores select's first argument. A failed non-blocking connect shows up in the except
  // set rather than as writable, so a socket in `failed` gives false even when r > 0. A timeout or
  // error is not retried.
  const int r = ::select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failed, &limit);
  return r > 0 && !FD_ISSET(s, &failed);
}

std::string ExchangeWith(const addrinfo& address, const std::string& request,
                         Clock::time_point deadline) {
  // A blocking socket at first; ioctlsocket below makes it non-blocking before connect.
  SOCKET s = ::socket(address.ai_family, address.ai_socktype, address.ai_protocol);
  if (s == INVALID_SOCKET) return std::string();
  std::string head;
  do {
    u_long nonBlocking = 1;
    if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) break;
    if (::connect(s, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0 &&
        ::WSAGetLastError() != WSAEWOULDBLOCK) {
      break;
    }
    // No SO_ERROR check follows; a refused connect is caught through the except set in WaitFor.
    if (!WaitFor(s, true, deadline)) break;

    std::size_t sent = 0;
    while (sent < request.size()) {
      if (!WaitFor(s, true, deadline)) break;
      // Winsock raises no signal for a closed peer, so no MSG_NOSIGNAL is needed.
      const int n = ::send(s, request.data() + sent, static_cast<int>(request.size() - sent), 0);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    if (sent < request.size()) break;

    char buffer[1024];
    // Same stop rules as on POSIX: the head's blank line, the 64 KiB cap, or a closed connection.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      if (!WaitFor(s, false, deadline)) break;
      const int n = ::recv(s, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
  } while (false);
  ::closesocket(s);
  return head;
}

}  // namespace

std::string ExchangeHead(const std::string& host, const std::string& port,
                         const std::string& request, Clock::time_point deadline) {
  // Winsock must be started before getaddrinfo or any socket call.
  if (!StartWinsock()) return std::string();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return std::string();
  std::string head;
  for (addrinfo* a = found; a && head.empty() && RemainingMs(deadline) > 0; a = a->ai_next) {
    head = ExchangeWith(*a, request, deadline);
  }
  ::freeaddrinfo(found);
  return head;
}

}  // namespace connectivity_platform

bool HasNetworkInterface() {
  // On ERROR_BUFFER_OVERFLOW, GetAdaptersAddresses writes the size it needs into `size`, and the
  // loop resizes and asks again, three tries in all, starting from 16 KiB.
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG status = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 3 && status == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    status = ::GetAdaptersAddresses(
        AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
        nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  // Any other status, including a list still too large after three tries, counts as no interface.
  if (status != NO_ERROR) return false;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next) {
    // An adapter counts when it is up, is not the loopback, and has at least one unicast address
    // of either family.
    if (a->OperStatus != IfOperStatusUp || a->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
    if (a->FirstUnicastAddress != nullptr) return true;
  }
  return false;
}

}  // namespace zorvane::app
