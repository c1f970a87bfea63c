// An answer head from a server: the span always lies inside the input and the
// parse of what follows the status line never reads past it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/http_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  zorvane::HeadSpan span = zorvane::FindResponseHead(text);
  if (!span.found()) return 0;
  if (span.start < 0 || span.length <= 0 || span.bodyStart > static_cast<int>(size) ||
      span.start + span.length != span.bodyStart) {
    std::abort();
  }
  zorvane::HttpResponseInfo info = zorvane::ParseResponseHead(text.substr(span.start));
  if (info.contentLength < -1) std::abort();
  if (info.contentLengthInvalid && info.contentLength != -1) std::abort();
  if (info.setCookie) zorvane::MakeCookieLine(*info.setCookie);
  return 0;
}
