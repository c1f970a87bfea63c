// A Content-Range value: whatever is accepted is a range that lies inside
// its total, and writing it out again reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/content_range.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto range = zorvane::ParseContentRange(text);
  if (!range) return 0;
  std::string again = "bytes ";
  if (range->first < 0) {
    if (range->last != -1 || range->total < 0) std::abort();
    again += "*/" + std::to_string(range->total);
  } else {
    if (range->last < range->first || range->length() <= 0) std::abort();
    if (range->total >= 0 && range->last >= range->total) std::abort();
    again += std::to_string(range->first) + "-" + std::to_string(range->last) + "/" +
             (range->total < 0 ? std::string("*") : std::to_string(range->total));
  }
  auto back = zorvane::ParseContentRange(again);
  if (!back || back->first != range->first || back->last != range->last ||
      back->total != range->total) {
    std::abort();
  }
  return 0;
}
