// An answer head whose lines may end in a bare LF: the span lies inside the
// input, and the head rewritten with CR LF line ends has no bare LF left and
// keeps the body bytes that followed it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/http_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  zorvane::HeadSpan span = zorvane::FindResponseHeadAnyLineEnd(bytes);
  if (!span.found()) return 0;
  if (span.start < 0 || span.bodyStart > static_cast<int>(size) ||
      span.start + span.length != span.bodyStart) {
    std::abort();
  }
  const std::string body = bytes.substr(static_cast<size_t>(span.bodyStart));
  const int held = zorvane::WithCrLfLineEnds(&bytes, static_cast<int>(size), &span);
  if (held != static_cast<int>(bytes.size())) std::abort();
  const std::string_view head = std::string_view(bytes).substr(span.start, span.length);
  for (size_t i = 0; i < head.size(); ++i) {
    if (head[i] == '\n' && (i == 0 || head[i - 1] != '\r')) std::abort();
  }
  if (bytes.substr(static_cast<size_t>(span.bodyStart)) != body) std::abort();
  zorvane::ParseResponseHead(std::string_view(bytes).substr(span.start));
  return 0;
}
