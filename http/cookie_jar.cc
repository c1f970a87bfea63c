/*
 * Keeps cookies in a vector in the order they were stored. Take parses one Set-Cookie value into a
 * Cookie, and Add normalizes one from a cookie file; both pass it to Keep, which replaces any
 * namesake and applies the limit. CookiesFor filters the vector by host, path, TLS and expiry for
 * a request. The file-level helpers apply RFC 6265 domain and path matching, and turn the task's
 * host texts and request targets into the host and path those methods take.
 */
#include "http/cookie_jar.h"

#include <algorithm>

#include "http/header_fields.h"
#include "http/http_date.h"
#include "net/socket.h"
#include "net/url.h"

namespace zorvane {

namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool IsAddress(const std::string& host) {
  return IsDottedIPv4(host.c_str()) || IsIPv6Literal(host);
}

// RFC 6265, 5.1.3.
bool DomainMatches(const std::string& host, const std::string& domain) {
  // Besides equality, a host matches a domain it ends with after a dot: "a.example.com" matches
  // "example.com", but "badexample.com" does not; an IP address matches only itself.
  if (host == domain) return true;
  return !IsAddress(host) && host.size() > domain.size() &&
         host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
         host[host.size() - domain.size() - 1] == '.';
}

// The path without its query.
std::string_view PathOnly(std::string_view path) { return path.substr(0, path.find('?')); }

// RFC 6265, 5.1.4: the folder of the request's path.
std::string DefaultPath(std::string_view requestPath) {
  const std::string_view path = PathOnly(requestPath);
  if (path.empty() || path.front() != '/') return "/";
  // For "/dir/file?x" the query is dropped and the result is "/dir"; for "/file" it is "/".
  const std::size_t slash = path.rfind('/');
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

bool PathMatches(std::string_view requestPath, const std::string& cookiePath) {
  const std::string_view path = PathOnly(requestPath);
  if (path == cookiePath) return true;
  // Cookie path "/dir" matches "/dir" and "/dir/x" but not "/directory"; "/dir/" matches any path
  // that starts with it.
  return path.size() > cookiePath.size() && path.substr(0, cookiePath.size()) == cookiePath &&
         (cookiePath.back() == '/' || path[cookiePath.size()] == '/');
}

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

void CookieJar::Take(std::string_view setCookie, std::string_view hostName,
                     std::string_view requestPath, std::int64_t now) {
  const std::string host = Lower(hostName);
  // Control bytes other than tab make the whole cookie void (RFC 6265bis,
  // 5.6): none of them may reach a request line.
  for (char c : setCookie) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7F) return;
  }
  // The first ';' separates the name=value pair from the attributes; a pair without '=' gives no
  // cookie.
  std::size_t semicolon = setCookie.find(';');
  const std::string_view pair = setCookie.substr(0, semicolon);
  const std::size_t equals = pair.find('=');
  if (equals == std::string_view::npos) return;
  Cookie cookie;
  cookie.name = std::string(Trim(pair.substr(0, equals)));
  cookie.value = std::string(Trim(pair.substr(equals + 1)));
  if (cookie.name.empty()) return;
  cookie.domain = host;
  cookie.path = DefaultPath(requestPath);
  bool maxAgeSeen = false;
  // Each pass takes the next ';'-separated attribute. Its name is compared in lower case, and an
  // attribute with an unknown name is skipped.
  while (semicolon != std::string_view::npos) {
    setCookie.remove_prefix(semicolon + 1);
    semicolon = setCookie.find(';');
    const std::string_view attribute = setCookie.substr(0, semicolon);
    const std::size_t eq = attribute.find('=');
    const std::string name = Lower(Trim(attribute.substr(0, eq)));
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : Trim(attribute.substr(eq + 1));
    if (name == "domain" && !value.empty()) {
      // A leading dot of the value is dropped, so "Domain=.example.com" and "Domain=example.com"
      // are the same.
      std::string domain = Lower(value.front() == '.' ? value.substr(1) : value);
      // A domain must be the host or one it belongs to, and more than a
      // single label (no cookie for all of "com").
      if (!DomainMatches(host, domain)) return;
      if (domain != host && domain.find('.') == std::string::npos) return;
      cookie.domain = domain;
      cookie.hostOnly = false;
    } else if (name == "path") {
      cookie.path = !value.empty() && value.front() == '/' ? std::string(value)
                                                           : DefaultPath(requestPath);
    } else if (name == "secure") {
      cookie.secure = true;
    } else if (name == "httponly") {
      cookie.httpOnly = true;
    } else if (name == "max-age" && !value.empty()) {
      const bool negative = value.front() == '-';
      const std::string_view digits = negative ? value.substr(1) : value;
      // A Max-Age that is not all digits after an optional '-' is ignored, and it does not stop a
      // later Expires from being read.
      if (!AllDigits(digits)) continue;
      maxAgeSeen = true;
      const std::int64_t seconds =
          digits.size() > 12 ? 999999999999 : std::stoll(std::string(digits));
      cookie.expires = negative || seconds == 0 ? 0 : now + seconds;
    } else if (name == "expires" && !maxAgeSeen && !AllDigits(value)) {
      // A date in one of the many forms servers write; one that cannot be
      // read leaves the cookie for the task.
      if (std::optional<std::int64_t> when = ParseCookieDate(value)) {
        // Because of the maxAgeSeen test, Max-Age wins in either order. An all-digit Expires value
        // is not taken as a date. A date not after now becomes 0, which deletes the namesake.
        cookie.expires = *when <= now ? 0 : *when;
      }
    }
  }
  Keep(std::move(cookie), now);
}

void CookieJar::Add(Cookie cookie, std::int64_t now) {
  std::string_view domain = cookie.domain;
  // No domain check is made here. The cookie keeps its own hostOnly flag and domain, lower-cased
  // and without a leading dot, and a path that does not start with '/' becomes "/".
  if (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
  std::string lowered = Lower(domain);
  if (cookie.name.empty() || lowered.empty()) return;
  cookie.domain = std::move(lowered);
  if (cookie.path.empty() || cookie.path.front() != '/') cookie.path.assign(1, '/');
  Keep(std::move(cookie), now);
}

void CookieJar::Keep(Cookie cookie, std::int64_t now) {
  // The namesake goes first, even when the new cookie has expired, so an expired cookie deletes
  // the one it names.
  cookies_.erase(std::remove_if(cookies_.begin(), cookies_.end(),
                                [&](const Cookie& c) {
                                  return c.name == cookie.name && c.domain == cookie.domain &&
                                         c.path == cookie.path;
                                }),
                 cookies_.end());
  if (cookie.expires >= 0 && cookie.expires <= now) return;
  // A limit of 0 keeps nothing. At the limit, the front element, the one stored longest ago, is
  // dropped before the new one is appended.
  if (limit_ == 0) return;
  if (cookies_.size() >= limit_) cookies_.erase(cookies_.begin());
  cookies_.push_back(std::move(cookie));
}

std::string CookieJar::CookiesFor(std::string_view hostName, std::string_view path, bool tls,
                                  std::int64_t now) const {
  const std::string host = Lower(hostName);
  std::string out;
  for (const Cookie& c : cookies_) {
    // A host-only cookie needs the exact host; one set with a Domain attribute also goes to that
    // domain's subdomains.
    if (c.hostOnly ? host != c.domain : !DomainMatches(host, c.domain)) continue;
    if (!PathMatches(path, c.path)) continue;
    if (c.secure && !tls) continue;
    // Expired cookies stay in the vector and are only skipped here.
    if (c.expires >= 0 && c.expires <= now) continue;
    if (!out.empty()) out += "; ";
    out += c.name + "=" + c.value;
  }
  return out;
}

std::string CookieHost(std::string_view hostText) {
  const std::string text(hostText);
  // A bracketed IPv6 text yields the address itself. Otherwise everything up to the last '@' and
  // from the first ':' is dropped, so "user@Name:8080" gives "name".
  if (std::optional<std::string> v6 = BracketedAddress(text)) return Lower(*v6);
  std::string_view host = hostText;
  const std::size_t at = host.rfind('@');
  if (at != std::string_view::npos) host.remove_prefix(at + 1);
  return Lower(host.substr(0, host.find(':')));
}

std::string TargetPath(std::string_view target) {
  const std::size_t scheme = target.find("://");
  if (scheme == std::string_view::npos || target.front() == '/') return std::string(target);
  const std::size_t slash = target.find('/', scheme + 3);
  return slash == std::string_view::npos ? "/" : std::string(target.substr(slash));
}

}  // namespace zorvane
