// The connectivity test: is there a network, and does a well-known page answer?
#pragma once

#include <chrono>
#include <string>

namespace zorvane::app {

inline constexpr const char* kDefaultProbeUrl = "http://www.example.com/";
inline constexpr std::chrono::milliseconds kProbeLimit{4000};

// True when some network interface other than loopback is up.
bool HasNetworkInterface();

// True when an HTTP answer head for `url` (http://host[:port]/path) arrives
// within `limit`. Never blocks longer than `limit`.
bool ProbePage(const std::string& url, std::chrono::milliseconds limit);

// The program's test: the page of ZORVANE_PROBE_URL when that is set (without
// looking at the interfaces), otherwise the interfaces and then the default page.
bool IsConnected();

}  // namespace zorvane::app
