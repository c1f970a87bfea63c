// A Retry-After value: a wait is never negative, and a delta in seconds
// reads back as written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "http/retry_after.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  std::int64_t now;
  std::memcpy(&now, data, sizeof now);
  now &= 0xFFFFFFFFFFLL;  // within a few thousand years of 1970
  std::string_view text(reinterpret_cast<const char*>(data + 8), size - 8);
  auto wait = zorvane::ParseRetryAfter(text, now);
  if (wait && *wait < 0) std::abort();
  if (wait && !text.empty() && text.size() < 8 && text.front() >= '0' && text.front() <= '9' &&
      *wait != std::stoll(std::string(text))) {
    std::abort();
  }
  return 0;
}
