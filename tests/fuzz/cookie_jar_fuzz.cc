// A Set-Cookie value from a server, kept and sent back: what goes into a
// request never holds a control byte other than tab.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/cookie_jar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  zorvane::CookieJar jar;
  constexpr std::int64_t kNow = 1700000000;
  jar.Take(text, "dl.h.example", "/a/b?c", kNow);
  for (const char* host : {"dl.h.example", "h.example", "x.dl.h.example"}) {
    const std::string cookies = jar.CookiesFor(host, "/a/b/c", true, kNow);
    for (char c : cookies) {
      const auto byte = static_cast<unsigned char>(c);
      if ((byte < 0x20 && c != '\t') || byte == 0x7F) std::abort();
    }
  }
  return 0;
}
