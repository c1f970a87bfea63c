// Cookies that servers set along a chain of redirects, kept and sent back as
// RFC 6265 scopes them: to the host that set them (or the domain it named),
// under their path, over TLS only when Secure, until they expire.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zorvane {

class CookieJar {
 public:
  struct Cookie {
    std::string name;
    std::string value;
    std::string domain;    // lower case, without a leading "."
    bool hostOnly = true;  // no Domain attribute: this host only
    std::string path;
    bool secure = false;
    bool httpOnly = false;  // kept for the cookie files that record it
    std::int64_t expires = -1;  // seconds since 1970; -1: a session cookie
  };

  // At most `limit` cookies; a jar that grows past it drops its oldest ones.
  explicit CookieJar(std::size_t limit = 50) : limit_(limit) {}

  // Takes one Set-Cookie value of an answer from `host` (a name or address,
  // without port or brackets, any letter case) to a request for `path` (from
  // its "/", query allowed). now: seconds since 1970, UTC. A cookie that
  // names a domain the host does not belong to, or has no name, is ignored;
  // one that has expired removes its namesake.
  void Take(std::string_view setCookie, std::string_view host, std::string_view path,
            std::int64_t now);
  // "a=1; b=2" for a request to host and path, over TLS or not; empty when
  // no cookie belongs there.
  std::string CookiesFor(std::string_view host, std::string_view path, bool tls,
                         std::int64_t now) const;
  // A cookie as a cookie file gives it, in place of its namesake (same name,
  // domain and path). An expired one only removes its namesake.
  void Add(Cookie cookie, std::int64_t now);
  // Every cookie, oldest first.
  const std::vector<Cookie>& Cookies() const { return cookies_; }

 private:
  void Keep(Cookie cookie, std::int64_t now);

  std::size_t limit_;
  std::vector<Cookie> cookies_;
};

// A jar that a task's workers and its caller share: the task sends from it on
// every request and takes every answer's Set-Cookie into it.
class SharedCookieJar {
 public:
  explicit SharedCookieJar(std::size_t limit = 50) : jar_(limit) {}
  void Take(std::string_view setCookie, std::string_view host, std::string_view path,
            std::int64_t now) {
    std::lock_guard<std::mutex> hold(lock_);
    jar_.Take(setCookie, host, path, now);
  }
  std::string CookiesFor(std::string_view host, std::string_view path, bool tls,
                         std::int64_t now) const {
    std::lock_guard<std::mutex> hold(lock_);
    return jar_.CookiesFor(host, path, tls, now);
  }
  void Add(CookieJar::Cookie cookie, std::int64_t now) {
    std::lock_guard<std::mutex> hold(lock_);
    jar_.Add(std::move(cookie), now);
  }
  std::vector<CookieJar::Cookie> Cookies() const {
    std::lock_guard<std::mutex> hold(lock_);
    return jar_.Cookies();
  }

 private:
  mutable std::mutex lock_;
  CookieJar jar_;
};

// The host of a host text as the task keeps it ("Name:8080", "[::1]:80"):
// lower case, without port or brackets.
std::string CookieHost(std::string_view hostText);
// The path of a request target, also of one in a proxy's form
// ("http://host/p?q" gives "/p?q").
std::string TargetPath(std::string_view target);

}  // namespace zorvane
