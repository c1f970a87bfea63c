// The bytes of an HTTP request and the reading of an answer's head. Only GET
// over HTTP/1.1 is used, each request on a fresh connection, direct or through
// a proxy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvane {

inline constexpr const char* kDefaultUserAgent = "Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)";

// Where the head of an answer lies in the received bytes. All zero: no
// complete head yet.
struct HeadSpan {
  int start = 0;       // offset of the status line
  int length = 0;      // from the status line through the CR LF CR LF
  int bodyStart = 0;   // right after the CR LF CR LF
  bool found() const { return length > 0; }
};

// The parsed head of an answer.
struct HttpResponseInfo {
  int status = 0;
  std::int64_t contentLength = -1;    // -1 when absent or not read
  bool contentLengthInvalid = false;  // present but not a number in 0 .. 2^63-1
  // Content-Length fields (or the items of one) with different values: no
  // length can be trusted (RFC 9112, 6.3).
  bool contentLengthConflict = false;
  std::optional<std::string> setCookie;
  // Every Set-Cookie field, for today's servers (CompleteResponseHead).
  std::vector<std::string> setCookies;
  std::optional<std::string> location;
  std::optional<std::string> contentDisposition;  // up to the LF, CR included
  std::optional<std::string> etag;
  std::optional<std::string> lastModified;
};

// A request as the engine sends it. Absent inputs: proxy -> direct form;
// target, host -> empty; userAgent -> kDefaultUserAgent; extraLine -> nothing.
// The proxy form carries kDefaultUserAgent unless userAgentThroughProxy is
// set and a userAgent is given.
// extraLine is a complete header line with its CR LF; extraHeaders are the
// caller's own complete lines, written right after it in either form. The
// request is built whole; nothing is cut.
std::string BuildHttpRequest(const std::optional<std::string>& proxy,
                             const std::optional<std::string>& target,
                             const std::optional<std::string>& host,
                             const std::optional<std::string>& referer,
                             const std::optional<std::string>& userAgent,
                             const std::optional<std::string>& extraLine,
                             std::string_view extraHeaders = {},
                             bool userAgentThroughProxy = false);
// The request that asks an HTTP proxy for a tunnel to the server of host text
// (":443" added when it names no port), for https through the proxy. Absent
// userAgent: kDefaultUserAgent.
std::string BuildConnectRequest(const std::string& hostText,
                                const std::optional<std::string>& userAgent = std::nullopt);

HeadSpan FindResponseHead(std::string_view received);
// As FindResponseHead, with a bare LF taken as a line end as well (a bare CR
// is not one).
HeadSpan FindResponseHeadAnyLineEnd(std::string_view received);
// Rewrites the head that `span` finds in the first `held` bytes of `bytes`
// with CR LF line ends, moving the body bytes after it; returns the new count
// of bytes held and updates span.
int WithCrLfLineEnds(std::string* bytes, int held, HeadSpan* span);
// `text` starts at the status line.
HttpResponseInfo ParseResponseHead(std::string_view text);
// For today's servers: fills in what ParseResponseHead's exact markers missed
// (field names in any letter case, no blank after the colon) and reads
// Location for 303, 307 and 308 too.
void CompleteResponseHead(std::string_view head, HttpResponseInfo* info);

// Whether the Content-Length fields of `head` (names in any letter case)
// name more than one length, counting the items of a list.
bool ContentLengthsDiffer(std::string_view head);

std::optional<std::string> ExtractBetween(std::string_view text, std::string_view marker,
                                          std::string_view terminator);
// Every space written as %20; cut at `limit` characters.
std::string EscapeSpaces(std::string_view text, std::size_t limit = 1023);
// Everything before the last "/" that is not the first character; absent when
// none or longer than 1023 characters.
std::optional<std::string> CutAtLastSlash(std::string_view text);
// The file name of a Content-Disposition value, as the server wrote it.
std::optional<std::string> DispositionFileName(std::string_view value);
// A server-offered name reduced to a plain file name: the part after the last
// "/" or "\", without control bytes or escape sequences, cut to the file
// system's 255 bytes; absent when nothing usable is left (empty, "." or "..").
std::optional<std::string> SafeFileName(std::string_view name);
// "Cookie: <value up to its first ;>\r\n"; absent for values over 4086 characters.
std::optional<std::string> MakeCookieLine(std::string_view setCookie);

}  // namespace zorvane
