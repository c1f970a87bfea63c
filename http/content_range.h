// The Content-Range field of a 206 answer: which bytes of which whole the
// body holds, so that a block is written only where it belongs.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zorvane {

struct ContentRange {
  std::int64_t first = -1;  // -1 with last -1: "bytes */total" (no range)
  std::int64_t last = -1;   // inclusive
  std::int64_t total = -1;  // -1: the server wrote "*" (size not known)
  std::int64_t length() const { return first < 0 ? 0 : last - first + 1; }
};

// "bytes first-last/total", "bytes first-last/*" or "bytes */total" (RFC 9110,
// 14.4); absent for anything else, for first > last and for last >= total.
std::optional<ContentRange> ParseContentRange(std::string_view value);

}  // namespace zorvane
