// Socket addresses of numeric IPv4 and IPv6 texts, and the resolver's list of
// a host's addresses: the same calls on POSIX and on Winsock 2, so one file
// serves the socket layer of both.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstdint>
#include <string>
#include <vector>

namespace zorvane::socket_address {

// The socket address of a numeric IPv4 or IPv6 text and port; its length, 0
// when the text is neither.
socklen_t FromText(const char* address, std::uint16_t port, sockaddr_storage* out);
// The numeric text of an IPv4 or IPv6 socket address; empty for others.
std::string ToText(const sockaddr_storage& addr);
std::uint16_t PortOf(const sockaddr_storage& addr);
// Every address getaddrinfo gives for host in `family`, in its order, each
// once. On Windows, Winsock must be started first.
std::vector<std::string> Resolve(const char* host, int family);

}  // namespace zorvane::socket_address
