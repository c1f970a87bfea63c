#include "net/url.h"

#include "net/socket.h"

#include <climits>
#include <cstring>
#include <iterator>
#include <string>

namespace zorvane {

namespace {

struct SchemeTest {
  int lastChar;  // 1-based index of the last character summed (the first is 2)
  int sum;
  UrlKind kind;
  std::uint16_t defaultPort;
  int prefixLength;
};

// https:// is compared as a prefix, not summed: only its kind, port and
// prefix length are read.
constexpr SchemeTest kHttpsTest = {0, 0, URL_HTTP, 443, 8};

constexpr SchemeTest kSchemeTests[] = {
    {7, 496, URL_HTTP, 80, 7},    // http://
    {6, 380, URL_FTP, 21, 6},     // ftp://
    {6, 376, URL_MMS, 1755, 6},   // mms://
    {7, 492, URL_MMS, 1755, 7},   // mmst://
    {7, 495, URL_RTSP, 554, 7},   // rtsp://
};

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Sum of characters 2..lastChar (1-based) of `lower`, each byte signed; false
// when the span runs past the end.
bool SpanSum(const std::string& lower, int lastChar, int& sum) {
  if (static_cast<int>(lower.size()) < lastChar) return false;
  sum = 0;
  for (int i = 1; i < lastChar; ++i) sum += static_cast<signed char>(lower[i]);
  return true;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Where the host proper starts: after the user information, when there is any.
std::size_t HostStart(const std::string& hostPart) {
  const std::size_t at = hostPart.find('@');
  return at == std::string::npos ? 0 : at + 1;
}

}  // namespace

std::optional<std::string> BracketedAddress(const std::string& hostPart) {
  const std::size_t open = HostStart(hostPart);
  if (open >= hostPart.size() || hostPart[open] != '[') return std::nullopt;
  const std::size_t close = hostPart.find(']', open);
  if (close == std::string::npos) return std::nullopt;
  if (close + 1 < hostPart.size() && hostPart[close + 1] != ':') return std::nullopt;
  std::string address = hostPart.substr(open + 1, close - open - 1);
  if (!IsIPv6Literal(address)) return std::nullopt;
  return address;
}

bool HasLineBreakOnceDecoded(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n' || c == '\0') return true;
    if (c == '%' && i + 2 < text.size() && text[i + 1] == '0') {
      const char low = LowerAscii(text[i + 2]);
      if (low == 'd' || low == 'a' || low == '0') return true;
    }
  }
  return false;
}

int AtoiRule(const char* text) {
  if (text == nullptr) return 0;
  const char* p = text;
  while (IsBlank(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = (*p == '-');
    ++p;
  }
  long long value = 0;
  while (*p >= '0' && *p <= '9') {
    value = value * 10 + (*p - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    ++p;
  }
  if (negative) return static_cast<int>(-value);  // -(INT_MAX + 1) == INT_MIN at most
  return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

ParsedUrl ParseUrl(const char* url) {
  ParsedUrl result;
  if (url == nullptr) return result;

  const std::string address(url);
  std::string lower(address);
  for (char& c : lower) c = LowerAscii(c);

  int first = -1;
  if (!lower.empty()) {
    switch (lower[0]) {
      case 'h': first = 0; break;
      case 'f': first = 1; break;
      case 'm': first = 2; break;
      case 'r': first = 4; break;
      default: break;
    }
  }
  if (first < 0) return result;

  const SchemeTest* held = nullptr;
  if (lower.rfind("https://", 0) == 0) {
    held = &kHttpsTest;
    result.tls = true;
  }
  for (int t = first; held == nullptr && t < static_cast<int>(std::size(kSchemeTests)); ++t) {
    int sum = 0;
    if (SpanSum(lower, kSchemeTests[t].lastChar, sum) && sum == kSchemeTests[t].sum) {
      held = &kSchemeTests[t];
      break;
    }
  }
  if (held == nullptr) return result;

  result.kind = held->kind;
  result.port = held->defaultPort;

  const std::size_t hostStart = static_cast<std::size_t>(held->prefixLength);
  const std::size_t slash = address.find('/', hostStart);
  if (slash == std::string::npos || slash == hostStart) return result;

  std::string host = address.substr(hostStart, slash - hostStart);
  const std::size_t nameStart = HostStart(host);
  std::size_t portColon = std::string::npos;
  if (nameStart < host.size() && host[nameStart] == '[') {
    // An IPv6 address: its colons are not the port's.
    if (!BracketedAddress(host)) return result;
    const std::size_t afterBracket = host.find(']', nameStart) + 1;
    if (afterBracket < host.size()) portColon = afterBracket;
  } else {
    portColon = host.find(':', nameStart);
  }
  if (portColon != std::string::npos) {
    // A port that no connection can name is refused, not cut to 16 bits
    // (":65616" would otherwise reach port 80).
    const int number = AtoiRule(host.c_str() + portColon + 1);
    if (number < 1 || number > 65535) return result;
    result.port = static_cast<std::uint16_t>(number);
  }
  result.host = std::move(host);
  result.path = address.substr(slash);
  return result;
}

}  // namespace zorvane
