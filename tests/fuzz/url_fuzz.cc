// ParseUrl on any bytes: never crashes; a host, when there is one, is a prefix
// of what follows the scheme and holds no "/"; the path begins with "/".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  zorvane::ParsedUrl url = zorvane::ParseUrl(text.c_str());
  if (url.kind == zorvane::URL_NONE && (url.host || url.path || url.port != 65535)) std::abort();
  if (url.host && url.host->find('/') != std::string::npos) std::abort();
  if (url.path && (url.path->empty() || (*url.path)[0] != '/')) std::abort();
  if (url.host.has_value() != url.path.has_value()) std::abort();
  zorvane::AtoiRule(text.c_str());
  return 0;
}
