// A Last-Modified or a cookie's Expires from a server: any text either reads
// as a date that writes back to the same moment, or is refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "http/http_date.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const std::optional<std::int64_t> expiry = zorvane::ParseCookieDate(text)) {
    if (zorvane::ParseCookieDate(zorvane::FormatHttpDate(*expiry)) != expiry) std::abort();
  }
  const std::optional<std::int64_t> seconds = zorvane::ParseHttpDate(text);
  if (!seconds) return 0;
  if (zorvane::ParseHttpDate(zorvane::FormatHttpDate(*seconds)) != seconds) std::abort();
  return 0;
}
