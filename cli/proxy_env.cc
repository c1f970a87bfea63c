/*
 * Turns a proxy setting from --proxy or from the environment into the engine's
 * [user:password@]host[:port] string, or into no proxy at all. ChooseProxy is the entry point. A
 * --proxy value wins outright. Otherwise it takes the first non-empty variable for the address's
 * scheme, then all_proxy, and checks no_proxy against the host through NoProxyMatches before
 * parsing the value with ParseProxyAddress. Errors come back in the error string, prefixed with
 * where the value came from. The environment is read through a callable, so ProcessEnvironment's
 * getenv lookup can be swapped for another source.
 */
#include "cli/proxy_env.h"

#include <cstdlib>
#include <vector>

namespace zorvane::cli {
namespace {

// The bound covers the whole built string, the user part included.
constexpr size_t kMaxProxy = 255;

// ASCII only, so the result does not depend on the locale.
char LowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerChar(c);
  return out;
}

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A host as compared: lower case, without brackets and a final dot.
std::string HostKey(std::string_view host) {
  // Both brackets must be present: "[::1]" becomes "::1", while a lone "[" stays. "Example.ORG."
  // becomes "example.org".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return Lower(host);
}

// An IPv4 or IPv6 address rather than a name.
bool IsAddressLike(std::string_view host) {
  if (host.find(':') != std::string_view::npos) return true;
  for (char c : host) {
    if (c != '.' && (c < '0' || c > '9')) return false;
  }
  return true;
}

// A variable set to an empty value counts as unset, so the search moves on to the next name.
std::optional<std::string> NonEmpty(const Environment& environment, const char* name) {
  std::optional<std::string> value = environment(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

}  // namespace

Environment ProcessEnvironment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

bool ParseProxyAddress(std::string_view given, std::string* hostPort, std::string* error) {
  std::string_view rest = given;
  // Without "://", the whole text is taken as the host part.
  if (const size_t sep = rest.find("://"); sep != std::string_view::npos) {
    const std::string scheme = Lower(rest.substr(0, sep));
    if (scheme != "http") {
      // Named without any "user:password@" it holds.
      std::string_view place = rest.substr(sep + 3);
      // The message shows only the host part. The last '@' is used, so a password holding '@' is
      // cut off as well.
      place = place.substr(0, place.find('/'));
      if (const size_t at = place.rfind('@'); at != std::string_view::npos) {
        place.remove_prefix(at + 1);
      }
      *error = "'" + scheme + "://" + std::string(place) + "': only an http:// proxy is supported";
      return false;
    }
    rest.remove_prefix(sep + 3);
  }
  // A path after the host means nothing to a proxy.
  rest = rest.substr(0, rest.find('/'));
  // "user:password@" goes to the engine, which sends it to the proxy alone;
  // no message repeats it.
  std::string_view userInfo;
  // Splitting at the last '@' keeps an '@' inside the password in the user part.
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) {
    userInfo = rest.substr(0, at + 1);
    rest.remove_prefix(at + 1);
  }
  const std::string text(rest);
  std::string_view host = rest;
  std::string_view port;
  if (!rest.empty() && rest.front() == '[') {
    const size_t close = rest.find(']');
    // close == 1 is "[]", a bracket pair with no address.
    if (close == std::string_view::npos || close == 1) {
      *error = "'" + std::string(text) + "': bad IPv6 address, expected [address]:port";
      return false;
    }
    host = rest.substr(0, close + 1);
    const std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') {
        *error = "'" + std::string(text) + "': expected host:port";
        return false;
      }
      port = after.substr(1);
      // "x" fails AllDigits, so "host:" is reported as a bad port.
      if (port.empty()) port = "x";  // a colon with no port is a bad port
    }
  } else if (const size_t colon = rest.find(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    if (port.empty()) port = "x";
  }
  if (host.empty()) {
    *error = "'" + std::string(text) + "': no proxy host";
    return false;
  }
  for (char c : host) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) {
      *error = "the proxy host holds blanks or control characters";
      return false;
    }
  }
  // Checking the length first keeps stoi from overflowing on a long run of digits. "99999" passes
  // the length check but fails the 65535 bound.
  if (!port.empty() && (!AllDigits(port) || port.size() > 5 || std::stoi(std::string(port)) < 1 ||
                        std::stoi(std::string(port)) > 65535)) {
    *error = "'" + std::string(text) + "': bad proxy port, expected 1 to 65535";
    return false;
  }
  std::string out(userInfo);
  out += host;
  if (!port.empty()) out += ":" + std::string(port);
  if (out.size() > kMaxProxy) {
    *error = "the proxy address is longer than " + std::to_string(kMaxProxy) + " characters";
    return false;
  }
  *hostPort = out;
  return true;
}

bool NoProxyMatches(std::string_view list, std::string_view host) {
  const std::string key = HostKey(host);
  size_t start = 0;
  // Using <= reads the entry after the last separator. A start past the end then stops the loop,
  // and consecutive separators give empty entries that are skipped.
  while (start <= list.size()) {
    size_t end = list.find_first_of(", \t", start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view entry = list.substr(start, end - start);
    start = end + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    while (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
    const std::string want = HostKey(entry);
    if (want.empty()) continue;
    if (key == want) return true;
    // A name covers the names under it: "example.org" covers "www.example.org",
    // not "badexample.org". Addresses cover themselves only.
    if (!IsAddressLike(key) && !IsAddressLike(want) && key.size() > want.size() &&
        key.ends_with(want) && key[key.size() - want.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

bool ChooseProxy(const CheckedAddress& address, const std::optional<std::string>& given, bool off,
                 const Environment& environment, ProxyChoice* out, std::string* error) {
  *out = ProxyChoice{};
  const bool http = address.scheme == "http";
  const bool https = address.scheme == "https";
  // Other schemes get no proxy, even when --proxy was given.
  if (!http && !https) return true;
  if (given) {
    if (!ParseProxyAddress(*given, &out->proxy.emplace(), error)) {
      *error = "--proxy: " + *error;
      return false;
    }
    out->source = "--proxy";
    return true;
  }
  // Checked after `given`, so --proxy wins over --no-proxy.
  if (off) return true;

  std::vector<const char*> names;
  // Only the lower-case http_proxy is read for http, while https reads both cases. The order of
  // the names decides which one wins.
  if (http) names = {"http_proxy"};
  if (https) names = {"https_proxy", "HTTPS_PROXY"};
  names.push_back("all_proxy");
  names.push_back("ALL_PROXY");
  const char* source = nullptr;
  std::optional<std::string> value;
  for (const char* name : names) {
    if ((value = NonEmpty(environment, name))) {
      source = name;
      break;
    }
  }
  if (!value) return true;
  std::optional<std::string> noProxy = NonEmpty(environment, "no_proxy");
  if (!noProxy) noProxy = NonEmpty(environment, "NO_PROXY");
  // no_proxy applies only to the environment's proxies. A host it covers returns before the value
  // is parsed, so a malformed variable is not reported for that host.
  if (noProxy && NoProxyMatches(*noProxy, address.host)) return true;
  std::string hostPort;
  if (!ParseProxyAddress(*value, &hostPort, error)) {
    *error = std::string(source) + ": " + *error + " (--no-proxy ignores the environment's proxies)";
    return false;
  }
  out->proxy = hostPort;
  out->source = source;
  return true;
}

}  // namespace zorvane::cli
