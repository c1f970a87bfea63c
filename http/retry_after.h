// The Retry-After field of a 503 or 429 answer: how long the server asks the
// client to wait before it tries again.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zorvane {

// Seconds to wait from `now` (seconds since 1970, UTC): delta-seconds as
// written, or the time left until an HTTP date in any of its three forms (0 when it
// is past). Absent
// when the value is neither (RFC 9110, 10.2.3 and 5.6.7).
std::optional<std::int64_t> ParseRetryAfter(std::string_view value, std::int64_t now);

}  // namespace zorvane
