#include "http/retry_after.h"

#include "http/http_date.h"

namespace zorvane {

std::optional<std::int64_t> ParseRetryAfter(std::string_view value, std::int64_t now) {
  if (!value.empty() && value.front() >= '0' && value.front() <= '9') {
    std::int64_t seconds = 0;
    for (char c : value) {
      if (c < '0' || c > '9') return std::nullopt;
      // Anything past a year is as good as for ever; no overflow.
      if (seconds < 366LL * 86400) seconds = seconds * 10 + (c - '0');
    }
    return seconds;
  }
  const std::optional<std::int64_t> when = ParseHttpDate(value, now);
  if (!when) return std::nullopt;
  return *when > now ? *when - now : 0;
}

}  // namespace zorvane
