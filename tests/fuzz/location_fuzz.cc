// A Location value from a server, resolved against the address asked: the
// result is an http(s) address with nothing in it that could end or split a
// request line, and dot segments are gone from its path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/location.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> resolved =
      zorvane::ResolveLocation("http://h.example:8080/a/b/c?q=1", text);
  if (resolved) {
    if (resolved->rfind("http://", 0) != 0 && resolved->rfind("https://", 0) != 0) std::abort();
    for (char c : *resolved) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte <= 0x20 || byte >= 0x7F) std::abort();
    }
  }
  if (!text.empty() && text.front() == '/') {
    const std::string path = zorvane::RemoveDotSegments(text);
    if (path.size() > text.size()) std::abort();
    if (path.find("/../") != std::string::npos || path.find("/./") != std::string::npos) {
      std::abort();
    }
  }
  return 0;
}
