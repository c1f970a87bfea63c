// A cookie file as the user hands it to --load-cookies: read within its
// bounds, and what is read written back and read again the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cookie_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  constexpr std::int64_t kNow = 1700000000;
  std::vector<zorvane::CookieJar::Cookie> cookies;
  std::string error;
  if (!zorvane::cli::ParseCookieFile(text, kNow, &cookies, &error)) return 0;
  if (cookies.size() > zorvane::cli::kMaxCookies) std::abort();
  const std::string written = zorvane::cli::FormatCookieFile(cookies, kNow, true);
  std::vector<zorvane::CookieJar::Cookie> again;
  if (!zorvane::cli::ParseCookieFile(written, kNow, &again, &error)) std::abort();
  if (again.size() != cookies.size()) std::abort();
  for (size_t i = 0; i < again.size(); ++i) {
    if (again[i].name != cookies[i].name || again[i].value != cookies[i].value ||
        again[i].domain != cookies[i].domain || again[i].hostOnly != cookies[i].hostOnly ||
        again[i].expires != cookies[i].expires) {
      std::abort();
    }
  }
  return 0;
}
