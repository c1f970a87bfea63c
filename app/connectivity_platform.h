// The platform's part of the connectivity test: the network interfaces
// (HasNetworkInterface, declared with the test) and one bounded HTTP exchange.
// connectivity-posix.cc and connectivity-win32.cc realise it.
#pragma once

#include <chrono>
#include <string>

namespace zorvane::app::connectivity_platform {

using Clock = std::chrono::steady_clock;

// Connects to host:port (each address it resolves to in turn), sends
// `request` and reads up to the end of the answer head, all before the
// deadline. What was read; empty when nothing arrived.
std::string ExchangeHead(const std::string& host, const std::string& port,
                         const std::string& request, Clock::time_point deadline);

}  // namespace zorvane::app::connectivity_platform
