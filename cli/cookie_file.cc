/*
 * Reads and writes the tab-separated Netscape cookie file format into and out of CookieJar::Cookie
 * values. Parsing checks every line strictly, stops at the first bad line and reports its number,
 * and drops without a word any cookie already expired at `now`. Formatting drops expired cookies,
 * drops session cookies unless keepSession is set, and drops any cookie with a control byte or an
 * empty domain or name. A session cookie is written with expiry 0, which parsing turns back into
 * -1.
 */
#include "cli/cookie_file.h"

#include <algorithm>

namespace zorvane::cli {
namespace {

// A line with this prefix is a cookie marked HttpOnly, not a comment, although it starts with '#'.
constexpr std::string_view kHttpOnlyPrefix = "#HttpOnly_";

bool ParseFlag(std::string_view text, bool* value) {
  if (text == "TRUE") {
    *value = true;
  } else if (text == "FALSE") {
    *value = false;
  } else {
    return false;
  }
  return true;
}

bool ParseExpiry(std::string_view text, std::int64_t* value) {
  // At most 18 digits are taken, and eighteen nines stay below the int64 maximum of about 9.2e18,
  // so the loop below cannot overflow.
  if (text.empty() || text.size() > 18 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  *value = 0;
  for (char c : text) *value = *value * 10 + (c - '0');
  return true;
}

bool Printable(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    // A tab counts as a control byte here; bytes from 0x80 up pass, so UTF-8 text is allowed.
    return byte < 0x20 || byte == 0x7F;
  });
}

}  // namespace

bool ParseCookieFile(std::string_view text, std::int64_t now,
                     std::vector<CookieJar::Cookie>* cookies, std::string* error) {
  // On failure, *cookies keeps the cookies from the lines before the bad one.
  cookies->clear();
  size_t lineNumber = 0;
  while (!text.empty()) {
    // The line is counted before comment and blank lines are skipped, so the number in an error
    // matches the line in the file.
    ++lineNumber;
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto fail = [&](const std::string& why) {
      *error = "line " + std::to_string(lineNumber) + ": " + why;
      return false;
    };
    if (line.size() > kMaxCookieLine) {
      return fail("longer than " + std::to_string(kMaxCookieLine) + " bytes");
    }
    bool httpOnly = false;
    if (line.starts_with(kHttpOnlyPrefix)) {
      httpOnly = true;
      line.remove_prefix(kHttpOnlyPrefix.size());
    } else if (line.empty() || line.front() == '#' ||
               line.find_first_not_of(" \t") == std::string_view::npos) {
      continue;
    }
    std::string_view fields[7];
    size_t count = 0;
    // Every tab-separated field is counted but only the first seven are kept, so a line with eight
    // fields fails and reports 8 rather than being cut short.
    for (std::string_view rest = line;; ++count) {
      const size_t tab = rest.find('\t');
      if (count < 7) fields[count] = rest.substr(0, tab);
      if (tab == std::string_view::npos) {
        ++count;
        break;
      }
      rest.remove_prefix(tab + 1);
    }
    if (count != 7) {
      return fail("a cookie has 7 fields separated by tabs, this line " + std::to_string(count));
    }
    CookieJar::Cookie c;
    bool subdomains = false;
    std::int64_t expires = 0;
    std::string_view domain = fields[0];
    if (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
    // The printable test runs on the field with its dot; a domain of just "." is empty once the
    // dot is stripped, and is refused.
    if (domain.empty() || !Printable(fields[0]) || domain.find_first_of(" /;,") != std::string_view::npos) {
      return fail("no usable domain");
    }
    // Only the exact upper-case words pass, so "true" fails.
    if (!ParseFlag(fields[1], &subdomains) || !ParseFlag(fields[3], &c.secure)) {
      return fail("the second and fourth fields are TRUE or FALSE");
    }
    if (!ParseExpiry(fields[4], &expires)) return fail("the expiry is no number of seconds");
    if (fields[2].empty() || fields[2].front() != '/' || !Printable(fields[2])) {
      return fail("the path does not start with /");
    }
    // The name must be non-empty and hold no '=' or ';'; the value may be empty but holds no ';'.
    if (fields[5].empty() || !Printable(fields[5]) || fields[5].find_first_of("=;") != std::string_view::npos ||
        !Printable(fields[6]) || fields[6].find(';') != std::string_view::npos) {
      return fail("no usable name and value");
    }
    c.domain.assign(domain);
    for (char& ch : c.domain) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    // A leading dot or TRUE both mean the domain's hosts too (curl writes
    // both, wget reads either).
    c.hostOnly = !subdomains && fields[0].front() != '.';
    c.path.assign(fields[2]);
    c.name.assign(fields[5]);
    c.value.assign(fields[6]);
    c.httpOnly = httpOnly;
    // An expiry of 0 marks a session cookie, which is kept as -1.
    c.expires = expires == 0 ? -1 : expires;
    // Expired cookies are skipped before the kMaxCookies test, so they never count toward the
    // limit.
    if (c.expires >= 0 && c.expires <= now) continue;
    if (cookies->size() >= kMaxCookies) {
      return fail("more than " + std::to_string(kMaxCookies) + " cookies");
    }
    cookies->push_back(std::move(c));
  }
  return true;
}

std::string FormatCookieFile(const std::vector<CookieJar::Cookie>& cookies, std::int64_t now,
                             bool keepSession) {
  std::string text =
      "# Netscape HTTP Cookie File\n"
      "# Written by zorvane-get; curl and wget read it as well.\n\n";
  for (const CookieJar::Cookie& c : cookies) {
    if (c.expires >= 0 && c.expires <= now) continue;
    if (c.expires < 0 && !keepSession) continue;
    if (!Printable(c.domain) || !Printable(c.path) || !Printable(c.name) || !Printable(c.value) ||
        c.domain.empty() || c.name.empty()) {
      continue;
    }
    if (c.httpOnly) text += kHttpOnlyPrefix;
    // A cookie that is not limited to its host gets both the leading dot and TRUE. An empty path
    // is written as "/" and a session expiry as 0, giving for example
    // ".host\tTRUE\t/\tFALSE\t0\tid\tv".
    text += (c.hostOnly ? "" : ".") + c.domain + "\t" + (c.hostOnly ? "FALSE" : "TRUE") + "\t" +
            (c.path.empty() ? std::string("/") : c.path) + "\t" + (c.secure ? "TRUE" : "FALSE") +
            "\t" + std::to_string(c.expires < 0 ? 0 : c.expires) + "\t" + c.name + "\t" +
            c.value + "\n";
  }
  return text;
}

}  // namespace zorvane::cli
