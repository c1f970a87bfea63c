/*
 * Builds the GET and CONNECT request heads and reads the heads of answers. FindResponseHead, or
 * FindResponseHeadAnyLineEnd followed by WithCrLfLineEnds, finds where the head ends and the body
 * starts within the received bytes. ParseResponseHead then reads the status code and, depending on
 * it, the length, location, cookie and other fields by exact marker text in two spellings, and
 * CompleteResponseHead fills the fields still missing through FindHeaderField. The last helpers
 * turn field values into a safe file name, a shortened path or a Cookie line.
 */
#include "http/http_message.h"

#include <climits>

#include "engine/file_names.h"
#include "http/header_fields.h"
#include "net/url.h"

namespace zorvane {

namespace {

// CutAtLastSlash refuses a path whose last slash lies beyond this many bytes.
constexpr std::size_t kMaxCopy = 1023;
// MakeCookieLine refuses a longer Set-Cookie value.
constexpr std::size_t kMaxSetCookie = 4086;

// Returns a reference, so the fallback must outlive its use; BuildHttpRequest passes a static
// empty string.
const std::string& Or(const std::optional<std::string>& text, const std::string& fallback) {
  return text ? *text : fallback;
}

// The first spelling found wins, e.g. "Content-Length: " before "Content-length: ".
std::optional<std::string> ExtractFirst(std::string_view text, std::string_view marker1,
                                        std::string_view marker2, std::string_view terminator) {
  std::optional<std::string> value = ExtractBetween(text, marker1, terminator);
  if (!value) value = ExtractBetween(text, marker2, terminator);
  return value;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A plain decimal number in 0 .. 2^63-1, with optional blanks before and after.
bool ReadOneLength(std::string_view value, std::int64_t& out) {
  std::size_t i = 0;
  while (i < value.size() && IsBlank(value[i])) ++i;
  const std::size_t digitsStart = i;
  std::int64_t number = 0;
  while (i < value.size() && value[i] >= '0' && value[i] <= '9') {
    const int digit = value[i] - '0';
    // Refuses a number before it would overflow: at INT64_MAX's first 18 digits, a further 8
    // passes but a 9 fails.
    if (number > (INT64_MAX - digit) / 10) return false;
    number = number * 10 + digit;
    ++i;
  }
  // A value with no digits, such as "", "-1" or "+5", is refused, and so is "4 2", since text is
  // left after the blanks.
  if (i == digitsStart) return false;
  while (i < value.size() && IsBlank(value[i])) ++i;
  if (i != value.size()) return false;
  out = number;
  return true;
}

// A Content-Length value: one number, or a list of the same number repeated
// (RFC 9112, 6.3).
bool ReadContentLength(std::string_view value, std::int64_t& out) {
  // "5, 5" gives 5, "5, 6" fails, and "5," fails because the empty piece after the comma has no
  // digits.
  std::int64_t first = -1;
  for (;;) {
    const std::size_t comma = value.find(',');
    std::int64_t number = -1;
    // With no comma, substr(0, npos) passes the whole value.
    if (!ReadOneLength(value.substr(0, comma), number)) return false;
    if (first >= 0 && number != first) return false;
    first = number;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  out = first;
  return true;
}

}  // namespace

bool ContentLengthsDiffer(std::string_view head) {
  std::optional<std::int64_t> seen;
  // Pieces that do not parse are skipped; fields "10" and "10, 12" differ, so the answer is true.
  for (const std::string& field : FindHeaderFields(head, "Content-Length")) {
    std::string_view value = field;
    for (;;) {
      const std::size_t comma = value.find(',');
      std::int64_t number = -1;
      if (ReadOneLength(value.substr(0, comma), number)) {
        if (seen && *seen != number) return true;
        seen = number;
      }
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  }
  return false;
}

std::string BuildHttpRequest(const std::optional<std::string>& proxy,
                             const std::optional<std::string>& target,
                             const std::optional<std::string>& host,
                             const std::optional<std::string>& referer,
                             const std::optional<std::string>& userAgent,
                             const std::optional<std::string>& extraLine,
                             std::string_view extraHeaders,
                             bool userAgentThroughProxy) {
  static const std::string kEmpty;
  std::string request;
  request += "GET " + Or(target, kEmpty) + " HTTP/1.1\r\n";
  request += "Host: " + Or(host, kEmpty) + "\r\n";
  // Through a proxy, the request carries no Accept, Referer or no-cache lines, and the user's
  // User-Agent only when userAgentThroughProxy allows it.
  if (proxy) {
    const bool own = userAgentThroughProxy && userAgent;
    request += "User-Agent: " + (own ? *userAgent : std::string(kDefaultUserAgent)) + "\r\n";
    // extraLine and extraHeaders are appended as they are, so each must carry its own CRLF line
    // ends.
    if (extraLine) request += *extraLine;
    request += extraHeaders;
    request += "Proxy-Connection: Keep-Alive\r\n\r\n\r\n";
    return request;
  }
  request += "Accept: */*\r\n";
  if (referer) request += "Referer: " + *referer + "\r\n";
  request += "User-Agent: " + (userAgent ? *userAgent : std::string(kDefaultUserAgent)) + "\r\n";
  if (extraLine) request += *extraLine;
  request += extraHeaders;
  request += "Pragma: no-cache\r\n";
  request += "Cache-Control: no-cache\r\n";
  // Connection: close makes the server end the body with the close.
  request += "Connection: close\r\n\r\n";
  return request;
}

std::string BuildConnectRequest(const std::string& hostText,
                                const std::optional<std::string>& userAgent) {
  // The colons of an IPv6 address in brackets are not a port's.
  const std::size_t bracket = hostText.rfind(']');
  // The search starts at the closing bracket, so "[::1]" becomes "[::1]:443", "host:8443" is kept,
  // and "host" becomes "host:443".
  const std::size_t portColon =
      hostText.find(':', bracket == std::string::npos ? 0 : bracket);
  const std::string target = portColon == std::string::npos ? hostText + ":443" : hostText;
  return "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\nUser-Agent: " +
         (userAgent ? *userAgent : std::string(kDefaultUserAgent)) +
         "\r\nProxy-Connection: Keep-Alive\r\n\r\n";
}

HeadSpan FindResponseHead(std::string_view received) {
  HeadSpan span;
  const std::size_t end = received.find("\r\n\r\n");
  if (end == std::string_view::npos) return span;
  const std::size_t v11 = received.find("HTTP/1.1");
  const std::size_t v10 = received.find("HTTP/1.0");
  // npos is the largest size_t, so whichever version text is found first wins, and the result is
  // npos only when both are missing.
  const std::size_t start = v11 < v10 ? v11 : v10;
  if (start == std::string_view::npos) return span;
  // The blank line that ends the head is the first one from the status line
  // on: junk holding a blank line before the status line must not give a
  // negative length.
  const std::size_t headEnd = end > start ? end : received.find("\r\n\r\n", start);
  if (headEnd == std::string_view::npos) return span;
  if (headEnd + 4 > static_cast<std::size_t>(INT_MAX)) return span;
  span.start = static_cast<int>(start);
  // length counts the four bytes of the blank line, and bodyStart is an offset from the start of
  // `received`, not from the head.
  span.length = static_cast<int>(headEnd + 4 - start);
  span.bodyStart = static_cast<int>(headEnd + 4);
  return span;
}

HeadSpan FindResponseHeadAnyLineEnd(std::string_view received) {
  HeadSpan span;
  const std::size_t v11 = received.find("HTTP/1.1");
  const std::size_t v10 = received.find("HTTP/1.0");
  const std::size_t start = v11 < v10 ? v11 : v10;
  if (start == std::string_view::npos) return span;
  // The blank line: an LF right after the LF that ends a line, with or
  // without a CR between them.
  for (std::size_t lf = received.find('\n', start); lf != std::string_view::npos;
       lf = received.find('\n', lf + 1)) {
    // "\n\n" and "\n\r\n" both end the head; a lone CR before the first LF of the pair is not
    // needed.
    std::size_t next = lf + 1;
    if (next < received.size() && received[next] == '\r') ++next;
    if (next < received.size() && received[next] == '\n') {
      if (next + 1 > static_cast<std::size_t>(INT_MAX)) return span;
      span.start = static_cast<int>(start);
      span.length = static_cast<int>(next + 1 - start);
      span.bodyStart = static_cast<int>(next + 1);
      return span;
    }
  }
  return span;
}

int WithCrLfLineEnds(std::string* bytes, int held, HeadSpan* span) {
  const std::string_view head(bytes->data() + span->start, static_cast<std::size_t>(span->length));
  std::string fixed;
  fixed.reserve(head.size() + 64);
  for (std::size_t i = 0; i < head.size(); ++i) {
    // Worked example: the head "HTTP/1.1 200 OK\n\n" (17 bytes) gains two CRs and becomes 19
    // bytes, so bodyStart moves by 2.
    if (head[i] == '\n' && (i == 0 || head[i - 1] != '\r')) fixed += '\r';
    fixed += head[i];
  }
  // With no CR added, the bytes and span stay as they were.
  if (fixed.size() == head.size()) return held;
  const std::string body = bytes->substr(static_cast<std::size_t>(span->bodyStart),
                                         static_cast<std::size_t>(held - span->bodyStart));
  // Bytes before the head stay, then come the fixed head and the body bytes up to `held`; anything
  // stored past `held` is dropped.
  bytes->resize(static_cast<std::size_t>(span->start));
  *bytes += fixed;
  *bytes += body;
  span->length = static_cast<int>(fixed.size());
  span->bodyStart = span->start + span->length;
  return static_cast<int>(bytes->size());
}

HttpResponseInfo ParseResponseHead(std::string_view text) {
  HttpResponseInfo info;
  if (text.size() > 9) {
    // "HTTP/1.1 206 ..." has its code in bytes 9..11.
    const std::string code(text.substr(9, 3));
    info.status = AtoiRule(code.c_str());
  }
  const int status = info.status;
  // The length is read only for 200, 301 and 302; a 206 answer gets no contentLength here.
  const bool readLength = status == 200 || status == 301 || status == 302;
  const bool readLocation = status == 301 || status == 302;
  const bool readTexts = status == 200 || status == 206 || status == 301 || status == 302;

  if (readLength) {
    const std::optional<std::string> value =
        ExtractFirst(text, "Content-Length: ", "Content-length: ", "\r\n");
    if (value) {
      std::int64_t length = -1;
      if (ReadContentLength(*value, length)) {
        info.contentLength = length;
      } else {
        info.contentLength = -1;
        info.contentLengthInvalid = true;
      }
    }
  }
  // Two Content-Length fields that disagree take away any length read above.
  if (readLength && ContentLengthsDiffer(text)) {
    info.contentLength = -1;
    info.contentLengthConflict = true;
  }
  if (readLocation) info.location = ExtractBetween(text, "Location: ", "\r\n");
  if (readTexts) {
    info.setCookie = ExtractFirst(text, "Set-Cookie: ", "Set-cookie: ", "\r\n");
    // This one ends at "\n", so the value may keep a trailing CR; DispositionFileName drops it.
    info.contentDisposition =
        ExtractFirst(text, "Content-Disposition: ", "Content-disposition: ", "\n");
    info.etag = ExtractFirst(text, "ETag: ", "Etag: ", "\r\n");
    info.lastModified = ExtractFirst(text, "Last-Modified: ", "Last-modified: ", "\r\n");
  }
  return info;
}

void CompleteResponseHead(std::string_view head, HttpResponseInfo* info) {
  const int status = info->status;
  const bool redirect =
      status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
  // A length already found, or one already marked invalid or in conflict, is not read again.
  if ((status == 200 || status == 301 || status == 302) && info->contentLength < 0 &&
      !info->contentLengthInvalid && !info->contentLengthConflict) {
    if (std::optional<std::string> value = FindHeaderField(head, "Content-Length")) {
      if (!ReadContentLength(*value, info->contentLength)) {
        info->contentLength = -1;
        info->contentLengthInvalid = true;
      }
    }
  }
  // The second pass also covers 303, 307 and 308, which the first pass leaves alone.
  if (redirect && !info->location) info->location = FindHeaderField(head, "Location");
  if (status == 200 || status == 206 || redirect) {
    if (!info->setCookie) info->setCookie = FindHeaderField(head, "Set-Cookie");
    // setCookies collects every Set-Cookie field, whereas setCookie holds a single one.
    info->setCookies = FindHeaderFields(head, "Set-Cookie");
    if (!info->contentDisposition) {
      info->contentDisposition = FindHeaderField(head, "Content-Disposition");
    }
  }
}

std::optional<std::string> ExtractBetween(std::string_view text, std::string_view marker,
                                          std::string_view terminator) {
  // Only the first occurrence of the marker counts, and the value is returned untrimmed.
  const std::size_t m = text.find(marker);
  if (m == std::string_view::npos) return std::nullopt;
  const std::size_t from = m + marker.size();
  const std::size_t t = text.find(terminator, from);
  if (t == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(from, t - from));
}

std::string EscapeSpaces(std::string_view text, std::size_t limit) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == ' ') {
      out += "%20";
    } else {
      out += c;
    }
    // Stops once `limit` is reached, then cuts to the limit: with limit 5, "a b c" gives "a%20b".
    if (out.size() >= limit) break;
  }
  if (out.size() > limit) out.resize(limit);
  return out;
}

std::optional<std::string> CutAtLastSlash(std::string_view text) {
  const std::size_t slash = text.rfind('/');
  // "/a/b" gives "/a", while "/file" and a text without a slash give nullopt.
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  if (slash > kMaxCopy) return std::nullopt;
  return std::string(text.substr(0, slash));
}

std::optional<std::string> DispositionFileName(std::string_view value) {
  static constexpr std::string_view kKey = "filename=";
  const std::size_t key = value.find(kKey);
  if (key == std::string_view::npos) return std::nullopt;
  const std::string_view rest = value.substr(key + kKey.size());
  const std::size_t open = rest.find('"');
  // `filename="a b.zip"` gives "a b.zip"; without quotes, the rest of the value is taken, minus
  // one trailing CR or LF.
  if (open != std::string_view::npos) {
    const std::size_t close = rest.find('"', open + 1);
    if (close != std::string_view::npos) return std::string(rest.substr(open + 1, close - open - 1));
  }
  std::string name(rest);
  if (!name.empty() && (name.back() == '\r' || name.back() == '\n')) name.pop_back();
  return name;
}

std::optional<std::string> SafeFileName(std::string_view name) {
  // Escape sequences go whole before the name is split, so that none of
  // their text is left behind as part of a name.
  const std::string clean = StripControlSequences(name);
  const std::size_t sep = clean.find_last_of("/\\");
  // Only the part after the last '/' or '\' is kept, so "../../x" gives "x".
  std::string out = CutFileName(sep == std::string::npos ? clean : clean.substr(sep + 1));
  // "a/.." leaves "..", which is refused, as are "." and an empty name.
  if (out.empty() || out == "." || out == "..") return std::nullopt;
  return out;
}

std::optional<std::string> MakeCookieLine(std::string_view setCookie) {
  if (setCookie.size() > kMaxSetCookie) return std::nullopt;
  const std::size_t semicolon = setCookie.find(';');
  // Only the name=value before the first ';' is kept: "id=5; Path=/" gives "Cookie: id=5\r\n".
  const std::string_view value =
      semicolon == std::string_view::npos ? setCookie : setCookie.substr(0, semicolon);
  return "Cookie: " + std::string(value) + "\r\n";
}

}  // namespace zorvane
