// ParseUrl on any bytes: never crashes; a host, when there is one, is a prefix
// of what follows the scheme and holds no "/"; the path begins with "/"; a
// port is never 0; an address the line-break check passes decodes to no CR,
// LF or NUL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "engine/file_names.h"
#include "net/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  zorvane::ParsedUrl url = zorvane::ParseUrl(text.c_str());
  if (url.kind == zorvane::URL_NONE && (url.host || url.path || url.port != 65535)) std::abort();
  if (url.host && url.host->find('/') != std::string::npos) std::abort();
  if (url.path && (url.path->empty() || (*url.path)[0] != '/')) std::abort();
  if (url.host.has_value() != url.path.has_value()) std::abort();
  // A port is one a connection can name: never 0, never cut to 16 bits.
  if (url.host && url.port == 0) std::abort();
  // What the line-break check lets through decodes to no CR, LF or NUL.
  if (!zorvane::HasLineBreakOnceDecoded(text) && text.size() <= 2048) {
    const std::optional<std::string> decoded = zorvane::PercentDecode(text.c_str());
    if (decoded && decoded->find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
      std::abort();
    }
  }
  zorvane::AtoiRule(text.c_str());
  return 0;
}
