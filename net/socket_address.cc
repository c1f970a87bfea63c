/*
 * Converts between numeric address text and sockaddr_storage, and lists a host's resolved
 * addresses, using calls common to POSIX and Winsock. FromText and ToText are inverses for IPv4
 * and IPv6. Resolve runs each getaddrinfo entry through ToText and keeps only the first occurrence
 * of each text, in the resolver's order.
 */
#include "net/socket_address.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <netdb.h>
#endif

#include <algorithm>
#include <cstring>

namespace zorvane::socket_address {

socklen_t FromText(const char* address, std::uint16_t port, sockaddr_storage* out) {
  *out = sockaddr_storage{};
  // out is zeroed first, so a null or non-numeric address leaves it all zero with a length of 0.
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

std::string ToText(const sockaddr_storage& addr) {
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(addr).sin_addr, text, sizeof text);
  } else if (addr.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(addr).sin6_addr, text,
                sizeof text);
  }
  return text;
}

std::uint16_t PortOf(const sockaddr_storage& addr) {
  // Any family other than AF_INET6 is read as IPv4.
  return ntohs(addr.ss_family == AF_INET6
                   ? reinterpret_cast<const sockaddr_in6&>(addr).sin6_port
                   : reinterpret_cast<const sockaddr_in&>(addr).sin_port);
}

std::vector<std::string> Resolve(const char* host, int family) {
  std::vector<std::string> addresses;
  if (host == nullptr || *host == '\0') return addresses;
  addrinfo hints{};
  hints.ai_family = family;
  // SOCK_STREAM keeps getaddrinfo from returning each address once per socket type; the duplicate
  // check below drops any repeats that remain.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (::getaddrinfo(host, nullptr, &hints, &result) != 0) return addresses;
  for (const addrinfo* a = result; a != nullptr; a = a->ai_next) {
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    sockaddr_storage addr{};
    std::memcpy(&addr, a->ai_addr, a->ai_addrlen);
    std::string text = ToText(addr);
    if (!text.empty() && std::find(addresses.begin(), addresses.end(), text) == addresses.end()) {
      addresses.push_back(std::move(text));
    }
  }
  ::freeaddrinfo(result);
  return addresses;
}

}  // namespace zorvane::socket_address
