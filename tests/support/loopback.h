// Loopback sockets for test servers and the tests that talk to them.
#ifndef ZORVANE_TESTS_SUPPORT_LOOPBACK_H_
#define ZORVANE_TESTS_SUPPORT_LOOPBACK_H_

#include <cstdint>
#include <string>

namespace zorvane::testing {

// A listening socket on address (numeric, IPv4 or IPv6):port (port 0: one the system picks, stored in
// *bound when bound is given). -1 with errno set when it cannot listen.
int ListenOn(const std::string& address, uint16_t port, int backlog, uint16_t* bound = nullptr);
// A listening socket on 127.0.0.1 at a port the system picks, stored in *port.
inline int ListenOnLoopback(int backlog, uint16_t* port) {
  return ListenOn("127.0.0.1", 0, backlog, port);
}

// A loopback port that was free a moment ago. The server binds it itself; a
// lost race shows as a failed start, to be retried with another port.
uint16_t FreePort();

// True when a connection to the port of the loopback address is accepted.
bool Accepts(uint16_t port, const std::string& address = "127.0.0.1");

// The address as the host of a URL: an IPv6 address in brackets.
std::string UrlHost(const std::string& address);

}  // namespace zorvane::testing

#endif  // ZORVANE_TESTS_SUPPORT_LOOPBACK_H_
