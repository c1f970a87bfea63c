// Address parser: which protocol an address speaks, and its host part, port and
// path. The scheme is recognised by sums of character codes, so some misspelt
// prefixes are accepted on purpose.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorvane {

enum UrlKind : int {
  URL_NONE = 0,
  URL_HTTP = 1,
  URL_FTP = 2,
  URL_MMS = 3,
  URL_RTSP = 4,
};

struct ParsedUrl {
  UrlKind kind = URL_NONE;
  std::uint16_t port = 65535;
  // As written, user information, port and the brackets of an IPv6 address
  // kept. An IPv6 host that is not "[address]" optionally followed by
  // ":port" leaves host and path absent.
  // A port outside 1..65535 (by the atoi rule) leaves host and path absent.
  std::optional<std::string> host;
  std::optional<std::string> path;  // from the "/" that ends the host part on
  bool tls = false;                 // https://: HTTP over TLS, default port 443
};

// `url` may be null (absent). "https://" (any letter case) is recognised before
// the sums, as URL_HTTP over TLS; no address that the sums recognise begins so.
ParsedUrl ParseUrl(const char* url);

// The address inside the brackets of a host part such as "[::1]:8080" or
// "user@[::1]"; absent when the host part has none (or they are malformed).
std::optional<std::string> BracketedAddress(const std::string& hostPart);

// True when text holds CR, LF or NUL, as they are or percent-encoded (%0D,
// %0A, %00, any letter case): once decoded into a command line such a byte
// would end the line and start one of the sender's choosing.
bool HasLineBreakOnceDecoded(std::string_view text);

// The C library's atoi rule: leading blanks, optional sign, digits up to the
// first non-digit; 0 when there are none. Saturates instead of overflowing.
int AtoiRule(const char* text);

}  // namespace zorvane
