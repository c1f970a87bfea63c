// Where credentials meet outside text: a challenge head only counts as Basic
// when it names the scheme, the Authorization line carries exactly the user
// and password given, and an address loses its password once and for all.
// The input is split at its first NUL: a user (or a head), then a password
// (or an address).
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/control_file.h"
#include "fuzz_support.h"
#include "http/basic_auth.h"
#include "rtsp/base64.h"

namespace {

bool NamesBasic(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("basic") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using zorvane::fuzz::Fail;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = text.find('\0');
  const std::string_view first = text.substr(0, nul);
  const std::string_view second = nul == std::string_view::npos ? std::string_view()
                                                                : text.substr(nul + 1);

  if (zorvane::ChallengesBasic(text) && !NamesBasic(text)) Fail("Basic without the word");

  const std::string line = zorvane::BasicAuthorizationLine(first, second);
  constexpr std::string_view kStart = "Authorization: Basic ";
  if (line.compare(0, kStart.size(), kStart) != 0 || line.size() < kStart.size() + 2 ||
      line.compare(line.size() - 2, 2, "\r\n") != 0) {
    Fail("not one Authorization line");
  }
  const std::string value = line.substr(kStart.size(), line.size() - kStart.size() - 2);
  if (value.find_first_of("\r\n") != std::string::npos) Fail("a line break in the value");
  const std::optional<std::string> decoded = zorvane::DecodeBase64(value);
  if (!decoded || *decoded != std::string(first) + ":" + std::string(second)) {
    Fail("the value is not user:password");
  }

  const std::string shown = zorvane::AddressWithoutPassword(second);
  if (shown.size() > second.size()) Fail("the address grew");
  if (zorvane::AddressWithoutPassword(shown) != shown) Fail("a password left after removal");
  return 0;
}
