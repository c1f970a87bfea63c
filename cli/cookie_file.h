// Cookie files in the Netscape format that curl and wget read and write: one
// cookie a line, seven fields separated by tabs (domain, whether subdomains
// match, path, secure, expiry in seconds since 1970 with 0 for a session
// cookie, name, value), "#HttpOnly_" before the domain of an HttpOnly cookie,
// other lines starting with "#" and empty lines ignored. A file is read as
// hostile input: its size, its lines and its cookies are bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http/cookie_jar.h"

namespace zorvane::cli {

inline constexpr std::size_t kMaxCookieFileSize = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxCookieLine = 8192;
inline constexpr std::size_t kMaxCookies = 3000;

// The cookies of the file's text, expired ones left out. False, with the
// line and what is wrong with it, on a line that is no cookie, one longer
// than kMaxCookieLine, or more than kMaxCookies cookies.
bool ParseCookieFile(std::string_view text, std::int64_t now,
                     std::vector<CookieJar::Cookie>* cookies, std::string* error);

// The file's text for the cookies that have not expired; session cookies
// only when keepSession (with expiry 0). A cookie whose fields hold a tab or
// a line break, which the format cannot carry, is left out.
std::string FormatCookieFile(const std::vector<CookieJar::Cookie>& cookies, std::int64_t now,
                             bool keepSession);

}  // namespace zorvane::cli
