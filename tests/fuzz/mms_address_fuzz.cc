// An mms:// address as a user or a redirect gives it: an address taken apart
// has a scheme that opens the text, a host, a 16-bit port and a path from "/".
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "mms/mms_address.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using zorvane::fuzz::Fail;
  const std::string text(reinterpret_cast<const char*>(data), size);
  zorvane::MmsAddress address;
  if (!zorvane::MmsParseAddress(text, &address)) return 0;
  if (address.scheme.empty() || text.compare(0, address.scheme.size() + 3, address.scheme + "://") != 0) {
    Fail("scheme does not open the address");
  }
  if (address.host.empty()) Fail("no host");
  if (address.port < 0 || address.port > 65535) Fail("port out of range");
  if (address.path.empty() || address.path[0] != '/') Fail("path does not start with /");
  if (!address.password.empty() && address.user.empty()) Fail("password without user");
  return 0;
}
