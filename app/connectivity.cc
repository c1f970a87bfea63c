/*
 * Decides whether the program is online by fetching the head of one HTTP page. The probe address
 * is parsed into host, port and path, a GET request is built, and the platform's ExchangeHead runs
 * it on a detached thread. The caller waits on a condition variable no longer than the limit.
 * IsConnected takes the address from ZORVANE_PROBE_URL, or checks the interfaces first and then
 * probes the default page.
 */
#include "app/connectivity.h"

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "app/connectivity_platform.h"

namespace zorvane::app {
namespace {

using connectivity_platform::Clock;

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

bool ProbeNow(const ProbeTarget& target, Clock::time_point deadline) {
  // "Connection: close" asks the server to end the connection after its answer.
  const std::string request = "GET " + target.path + " HTTP/1.1\r\nHost: " + target.host +
                              "\r\nUser-Agent: test\r\nPragma: no-cache\r\n"
                              "Cache-Control: no-cache\r\nConnection: close\r\n\r\n";
  const std::string head =
      connectivity_platform::ExchangeHead(target.host, target.port, request, deadline);
  // Any status code passes; only the status line's start and a complete head are required.
  return head.starts_with("HTTP/") && head.find("\r\n\r\n") != std::string::npos;
}

}  // namespace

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
  // Shared ownership keeps Result alive for the thread after a timed-out call has returned.
  auto result = std::make_shared<Result>();
  const Clock::time_point deadline = Clock::now() + limit;
  // The target and deadline are copied into the thread, since this call's locals may be gone when
  // it ends.
  std::thread([result, target, deadline] {
    const bool answered = ProbeNow(target, deadline);
    std::lock_guard<std::mutex> hold(result->lock);
    result->finished = true;
    result->answered = answered;
    result->done.notify_all();
  }).detach();

  std::unique_lock<std::mutex> hold(result->lock);
  // The predicate guards against spurious wake-ups. The wait ends when the thread reports or the
  // deadline passes.
  result->done.wait_until(hold, deadline, [&] { return result->finished; });
  // After a timeout this is false, even if the thread succeeds later.
  return result->finished && result->answered;
}

bool IsConnected() {
  // A variable that is set but empty counts as not set.
  if (const char* probe = std::getenv("ZORVANE_PROBE_URL"); probe && *probe) {
    return ProbePage(probe, kProbeLimit);
  }
  // The interface check comes first, so with no interface up no probe thread starts.
  return HasNetworkInterface() && ProbePage(kDefaultProbeUrl, kProbeLimit);
}

}  // namespace zorvane::app
