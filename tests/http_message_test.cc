/*
 * These tests pin the exact bytes of the HTTP requests the engine builds and how it reads the
 * answers. BuildHttpRequest has a direct form, with the path as target plus Accept, Referer and
 * no-cache lines, and a proxy form, with the whole address as target and Proxy-Connection.
 * BuildConnectRequest builds the tunnel request. FindResponseHead locates the status line and the
 * blank line that ends the head inside received bytes. ParseResponseHead then reads the status and
 * only the headers that status calls for. The remaining helpers derive a Referer, a file name and
 * a Cookie line from header text, each with a length or content rule.
 */
#include "http/http_message.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "net/url.h"

namespace zorvane {
namespace {

// This is the engine's own User-Agent. It is sent when the caller gives none, and through a proxy
// unless the caller's agent is explicitly allowed there.
const std::string kUa = "Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)";

TEST(HttpMessageTest, DirectRequestBytes) {
  const std::string address = "http://srv/v/a.mp4";
  const ParsedUrl u = ParseUrl(address.c_str());
  // The Referer is the address cut at its last slash, without the slash.
  const std::optional<std::string> referer = CutAtLastSlash(address);
  ASSERT_EQ(referer, "http://srv/v");
  // The arguments are proxy, target, host, Referer, User-Agent and one extra header line. An
  // absent Referer line is left out.
  const std::string request =
      BuildHttpRequest(std::nullopt, u.path, u.host, referer, std::nullopt, std::nullopt);
  EXPECT_EQ(request,
            "GET /v/a.mp4 HTTP/1.1\r\n"
            "Host: srv\r\n"
            "Accept: */*\r\n"
            "Referer: http://srv/v\r\n"
            "User-Agent: Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)\r\n"
            "Pragma: no-cache\r\n"
            "Cache-Control: no-cache\r\n"
            "Connection: close\r\n"
            "\r\n");
}

// A host without a port gets ":443". A bracketed IPv6 host keeps its brackets, and the port goes
// after the closing bracket.
TEST(HttpMessageTest, ConnectRequestBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"srv", "srv:443"},
      {"srv:8443", "srv:8443"},
      {"192.0.2.7", "192.0.2.7:443"},
      {"[::1]", "[::1]:443"},
      {"[::1]:8443", "[::1]:8443"},
  };
  // The same host:port text is both the CONNECT target and the Host value.
  for (const auto& [host, target] : cases) {
    EXPECT_EQ(BuildConnectRequest(host),
              "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\nUser-Agent: " + kUa +
                  "\r\nProxy-Connection: Keep-Alive\r\n\r\n");
  }
}

// ParseUrl keeps the brackets and any port in the host, and the Host line uses it unchanged.
TEST(HttpMessageTest, IPv6HostLineKeepsTheBrackets) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://[::1]/v/a.mp4", "[::1]"},
      {"http://[::1]:8080/v/a.mp4", "[::1]:8080"},
      {"https://[2001:db8::7]/v/a.mp4", "[2001:db8::7]"},
  };
  for (const auto& [address, host] : cases) {
    const ParsedUrl u = ParseUrl(address.c_str());
    const std::string request = BuildHttpRequest(std::nullopt, u.path, u.host,
                                                 CutAtLastSlash(address), std::nullopt, std::nullopt);
    EXPECT_EQ(request.substr(0, request.find("Accept:")),
              "GET /v/a.mp4 HTTP/1.1\r\nHost: " + host + "\r\n")
        << address;
  }
  // Through a proxy the target is the whole address, brackets and all.
  const std::string proxied = "http://[::1]:8080/v/a.mp4";
  const ParsedUrl u = ParseUrl(proxied.c_str());
  // With a proxy, the target argument is the full address and is sent as given.
  const std::string request =
      BuildHttpRequest(std::string("proxy:3128"), proxied, u.host, CutAtLastSlash(proxied),
                       std::nullopt, std::nullopt);
  EXPECT_EQ(request.substr(0, request.find("User-Agent:")),
            "GET http://[::1]:8080/v/a.mp4 HTTP/1.1\r\nHost: [::1]:8080\r\n");
}

// The extra line must already end in CR LF. It is placed after User-Agent and before the no-cache
// lines.
TEST(HttpMessageTest, RangeLineStandsBetweenUserAgentAndPragma) {
  const std::string request =
      BuildHttpRequest(std::nullopt, std::string("/v/a.mp4"), std::string("srv"),
                       std::string("http://srv/v"), std::nullopt,
                       std::string("Range: bytes=1048576-\r\n"));
  EXPECT_EQ(request,
            "GET /v/a.mp4 HTTP/1.1\r\n"
            "Host: srv\r\n"
            "Accept: */*\r\n"
            "Referer: http://srv/v\r\n"
            "User-Agent: Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)\r\n"
            "Range: bytes=1048576-\r\n"
            "Pragma: no-cache\r\n"
            "Cache-Control: no-cache\r\n"
            "Connection: close\r\n"
            "\r\n");
}

TEST(HttpMessageTest, ProxyRequestBytes) {
  // The proxy form has no Accept, Referer or no-cache lines. The caller's agent "Custom/1.0" is
  // not sent; the engine's agent is used instead.
  const std::string request =
      BuildHttpRequest(std::string("proxy:3128"), std::string("http://srv/v/a.mp4"),
                       std::string("srv"), std::string("http://srv/v"),
                       std::string("Custom/1.0"), std::nullopt);
  EXPECT_EQ(request,
            "GET http://srv/v/a.mp4 HTTP/1.1\r\n"
            "Host: srv\r\n"
            "User-Agent: Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)\r\n"
            "Proxy-Connection: Keep-Alive\r\n"
            "\r\n"
            "\r\n");
  // An extra line given in the proxy form goes after User-Agent and before Proxy-Connection.
  const std::string withCookie =
      BuildHttpRequest(std::string("p"), std::string("http://srv/x"), std::string("srv"),
                       std::nullopt, std::nullopt, std::string("Cookie: sid=1\r\n"));
  EXPECT_EQ(withCookie,
            "GET http://srv/x HTTP/1.1\r\n"
            "Host: srv\r\n"
            "User-Agent: " + kUa + "\r\n"
            "Cookie: sid=1\r\n"
            "Proxy-Connection: Keep-Alive\r\n\r\n\r\n");
}

// The port stays in the Host line, while the request line carries only the path.
TEST(HttpMessageTest, HostLineKeepsThePort) {
  const ParsedUrl u = ParseUrl("http://srv:8080/x");
  const std::string request =
      BuildHttpRequest(std::nullopt, u.path, u.host, std::string("http://srv:8080"),
                       std::nullopt, std::nullopt);
  EXPECT_NE(request.find("\r\nHost: srv:8080\r\n"), std::string::npos);
  EXPECT_EQ(request.rfind("GET /x HTTP/1.1\r\n", 0), 0u);
}

TEST(HttpMessageTest, AbsentInputs) {
  // With every input absent the builder still produces a whole request: the target and Host are
  // empty, and the Referer line is left out.
  const std::string request = BuildHttpRequest(std::nullopt, std::nullopt, std::nullopt,
                                               std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(request,
            "GET  HTTP/1.1\r\n"
            "Host: \r\n"
            "Accept: */*\r\n"
            "User-Agent: " + kUa + "\r\n"
            "Pragma: no-cache\r\n"
            "Cache-Control: no-cache\r\n"
            "Connection: close\r\n\r\n");
  const std::string withAgent =
      BuildHttpRequest(std::nullopt, std::string("/"), std::string("h"), std::string("r"),
                       std::string("Agent/2"), std::nullopt);
  EXPECT_NE(withAgent.find("\r\nUser-Agent: Agent/2\r\n"), std::string::npos);
}

// The seventh argument is the caller's own header block. It always follows the extra line, or
// User-Agent when there is none, in both forms.
TEST(HttpMessageTest, CallersHeadersFollowTheExtraLineInBothForms) {
  const std::string own = "X-One: 1\r\nX-Two: 2\r\n";
  struct Case {
    std::optional<std::string> proxy;
    std::optional<std::string> extraLine;
    std::string request;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt,
       "GET /a HTTP/1.1\r\nHost: srv\r\nAccept: */*\r\nReferer: r\r\nUser-Agent: Agent/2\r\n" +
           own + "Pragma: no-cache\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n"},
      {std::nullopt, std::string("Range: bytes=5-\r\n"),
       "GET /a HTTP/1.1\r\nHost: srv\r\nAccept: */*\r\nReferer: r\r\nUser-Agent: Agent/2\r\n"
       "Range: bytes=5-\r\n" +
           own + "Pragma: no-cache\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n"},
      // Through a proxy the engine's own User-Agent stays; the caller's headers go too.
      {std::string("p:3128"), std::string("Cookie: sid=1\r\n"),
       "GET /a HTTP/1.1\r\nHost: srv\r\nUser-Agent: " + kUa + "\r\nCookie: sid=1\r\n" + own +
           "Proxy-Connection: Keep-Alive\r\n\r\n\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuildHttpRequest(c.proxy, std::string("/a"), std::string("srv"), std::string("r"),
                               std::string("Agent/2"), c.extraLine, own),
              c.request);
  }
}

// A caller may have its own User-Agent go to the proxy as well; without
// the switch, or without an agent of its own, the proxy sees the engine's.
TEST(HttpMessageTest, CallersAgentThroughProxyWhenAsked) {
  struct Case {
    std::optional<std::string> agent;
    bool throughProxy;
    std::string sent;
  };
  // The caller's agent reaches the proxy only when it exists and the switch is on. Every other
  // combination sends kUa.
  const Case cases[] = {
      {std::string("Agent/2"), true, "Agent/2"},
      {std::string("Agent/2"), false, kUa},
      {std::nullopt, true, kUa},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuildHttpRequest(std::string("p:3128"), std::string("http://srv/a"),
                               std::string("srv"), std::string("r"), c.agent, std::nullopt, {},
                               c.throughProxy),
              "GET http://srv/a HTTP/1.1\r\nHost: srv\r\nUser-Agent: " + c.sent +
                  "\r\nProxy-Connection: Keep-Alive\r\n\r\n\r\n");
    // CONNECT has no switch argument, so it is given the caller's agent only where the switch
    // would allow it.
    EXPECT_EQ(BuildConnectRequest("srv", c.throughProxy ? c.agent : std::nullopt),
              "CONNECT srv:443 HTTP/1.1\r\nHost: srv:443\r\nUser-Agent: " + c.sent +
                  "\r\nProxy-Connection: Keep-Alive\r\n\r\n");
  }
  // The direct form is not touched by the switch.
  EXPECT_EQ(BuildHttpRequest(std::nullopt, std::string("/a"), std::string("srv"), std::nullopt,
                             std::string("Agent/2"), std::nullopt, {}, true),
            "GET /a HTTP/1.1\r\nHost: srv\r\nAccept: */*\r\nUser-Agent: Agent/2\r\n"
            "Pragma: no-cache\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n");
}

// A 3000-byte target still comes out complete, with nothing cut.
TEST(HttpMessageTest, LongRequestIsBuiltWhole) {
  const std::string target = "/" + std::string(3000, 'a');
  const std::string request =
      BuildHttpRequest(std::nullopt, target, std::string("srv"), std::string("http://srv"),
                       std::nullopt, std::nullopt);
  EXPECT_GT(request.size(), 3000u);
  EXPECT_NE(request.find(target + " HTTP/1.1\r\n"), std::string::npos);
  // "Connection: close\r\n\r\n" is 17 + 4 = 21 bytes, so the request still ends properly after the
  // long target.
  EXPECT_EQ(request.substr(request.size() - 21), "Connection: close\r\n\r\n");
}

// A head counts as found only when a status line starting with "HTTP/1.0" or "HTTP/1.1" is
// followed by a blank line. When none is found, start, length and bodyStart are all 0.
TEST(HttpMessageTest, FindResponseHead) {
  EXPECT_FALSE(FindResponseHead("").found());
  EXPECT_FALSE(FindResponseHead("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n").found());
  const HeadSpan none = FindResponseHead("garbage\r\n\r\nbody");
  EXPECT_EQ(none.start, 0);
  EXPECT_EQ(none.length, 0);
  EXPECT_EQ(none.bodyStart, 0);

  const std::string plain = "HTTP/1.1 200 OK\r\nA: b\r\n\r\nBODY";
  const HeadSpan span = FindResponseHead(plain);
  EXPECT_TRUE(span.found());
  EXPECT_EQ(span.start, 0);
  // "HTTP/1.1 200 OK\r\n" is 17 bytes, "A: b\r\n" is 6 and the blank line is 2, so length and
  // bodyStart are both 25.
  EXPECT_EQ(span.length, 25);
  EXPECT_EQ(span.bodyStart, 25);
  EXPECT_EQ(plain.substr(span.bodyStart), "BODY");

  // The search runs past a NUL byte. The 5 bytes of "xx\0yy" put the start at 5, and the 24-byte
  // status line plus the 2-byte blank line give 26, so the body starts at 31.
  const std::string withNul("xx\0yyHTTP/1.0 404 Not Found\r\n\r\n", 31);
  const HeadSpan j = FindResponseHead(withNul);
  EXPECT_EQ(j.start, 5);
  EXPECT_EQ(j.length, 26);
  EXPECT_EQ(j.bodyStart, 31);

  // Whichever version comes first starts the status line.
  const HeadSpan both = FindResponseHead("zHTTP/1.0 200 OK HTTP/1.1\r\n\r\n");
  EXPECT_EQ(both.start, 1);
  const HeadSpan both2 = FindResponseHead("zzHTTP/1.1 200 OK HTTP/1.0\r\n\r\n");
  EXPECT_EQ(both2.start, 2);
}

// Only a blank line after the status line ends the head. A blank line before it is skipped.
TEST(HttpMessageTest, BlankLineBeforeTheStatusLineIsSkipped) {
  // Not complete yet: the only blank line lies before the status line.
  EXPECT_FALSE(FindResponseHead("junk\r\n\r\nHTTP/1.1 200 OK\r\n").found());
  const std::string text = "junk\r\n\r\nHTTP/1.1 200 OK\r\n\r\nB";
  const HeadSpan span = FindResponseHead(text);
  // "junk\r\n\r\n" is 8 bytes, and the 17-byte status line plus the 2-byte blank line give a
  // length of 19, so the body "B" starts at 27.
  EXPECT_EQ(span.start, 8);
  EXPECT_EQ(span.length, 19);
  EXPECT_EQ(span.bodyStart, 27);
}

TEST(HttpMessageTest, JunkThenHttp10Status404ReadsNothingElse) {
  const std::string received =
      "junk junk HTTP/1.0 404 Not Found\r\nContent-Length: 12\r\nLocation: /x\r\n"
      "Set-Cookie: a=b\r\nContent-Disposition: attachment; filename=a.mp4\r\n\r\n";
  const HeadSpan span = FindResponseHead(received);
  ASSERT_TRUE(span.found());
  // The head starts right after the 10 bytes of "junk junk ".
  EXPECT_EQ(span.start, 10);
  // For a 404, no length, Location, cookie or disposition is read, even though the head carries
  // all four.
  const HttpResponseInfo info = ParseResponseHead(std::string_view(received).substr(span.start));
  EXPECT_EQ(info.status, 404);
  EXPECT_EQ(info.contentLength, -1);
  EXPECT_FALSE(info.contentLengthInvalid);
  EXPECT_FALSE(info.location);
  EXPECT_FALSE(info.setCookie);
  EXPECT_FALSE(info.contentDisposition);
}

TEST(HttpMessageTest, Status200ReadsLengthCookieAndDisposition) {
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Length: 1234\r\nLocation: http://elsewhere/\r\n"
      "Set-Cookie: sid=1; path=/\r\nContent-Disposition: attachment; filename=\"a b.mp4\"\r\n\r\n";
  const HttpResponseInfo info = ParseResponseHead(head);
  EXPECT_EQ(info.status, 200);
  EXPECT_EQ(info.contentLength, 1234);
  EXPECT_FALSE(info.contentLengthInvalid);
  EXPECT_FALSE(info.location);  // not read for 200
  EXPECT_EQ(info.setCookie, "sid=1; path=/");
  // The disposition value runs up to the LF, so the CR before it stays in the value.
  // DispositionFileName removes one trailing CR.
  EXPECT_EQ(info.contentDisposition, "attachment; filename=\"a b.mp4\"\r");
}

// Only the exact spelling or the second spelling with lower-case letters after the first word is
// matched. A fully lower-case name is not found and leaves the length unknown, but not invalid.
TEST(HttpMessageTest, LowerCaseSecondForms) {
  const HttpResponseInfo info = ParseResponseHead(
      "HTTP/1.1 200 OK\r\nContent-length: 77\r\nSet-cookie: k=v\r\n"
      "Content-disposition: inline; filename=z.bin\r\n\r\n");
  EXPECT_EQ(info.contentLength, 77);
  EXPECT_EQ(info.setCookie, "k=v");
  EXPECT_EQ(info.contentDisposition, "inline; filename=z.bin\r");
  // Other spellings are not matched.
  const HttpResponseInfo other =
      ParseResponseHead("HTTP/1.1 200 OK\r\ncontent-length: 77\r\n\r\n");
  EXPECT_EQ(other.contentLength, -1);
  EXPECT_FALSE(other.contentLengthInvalid);
}

// A 206 leaves the length at -1 and reads no Location, but the cookie is still taken.
TEST(HttpMessageTest, Status206IgnoresContentLength) {
  const HttpResponseInfo info = ParseResponseHead(
      "HTTP/1.1 206 Partial Content\r\nContent-Length: 500\r\nSet-Cookie: s=2\r\n"
      "Location: /no\r\n\r\n");
  EXPECT_EQ(info.status, 206);
  EXPECT_EQ(info.contentLength, -1);
  EXPECT_FALSE(info.contentLengthInvalid);
  EXPECT_EQ(info.setCookie, "s=2");
  EXPECT_FALSE(info.location);
}

// Location is read only for 301 and 302. A 303 keeps its status, but its Location is not taken.
TEST(HttpMessageTest, RedirectsReadLocation) {
  for (const char* status : {"301 Moved Permanently", "302 Found"}) {
    const HttpResponseInfo info = ParseResponseHead(
        std::string("HTTP/1.1 ") + status +
        "\r\nLocation: http://srv/b.mp4\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(info.location, "http://srv/b.mp4");
    EXPECT_EQ(info.contentLength, 0);
  }
  const HttpResponseInfo other =
      ParseResponseHead("HTTP/1.1 303 See Other\r\nLocation: /x\r\n\r\n");
  EXPECT_EQ(other.status, 303);
  EXPECT_FALSE(other.location);
}

// The length header is found by its text anywhere in the head, so a name that ends in
// "Content-Length" is read as well.
TEST(HttpMessageTest, XContentLengthMatchesAsSubstring) {
  const HttpResponseInfo info =
      ParseResponseHead("HTTP/1.1 200 OK\r\nX-Content-Length: 9\r\n\r\n");
  EXPECT_EQ(info.contentLength, 9);
  EXPECT_FALSE(info.contentLengthInvalid);
}

TEST(HttpMessageTest, ContentLengthAbsentIsMinusOneAndValid) {
  const HttpResponseInfo info = ParseResponseHead("HTTP/1.1 200 OK\r\nA: b\r\n\r\n");
  EXPECT_EQ(info.contentLength, -1);
  EXPECT_FALSE(info.contentLengthInvalid);
}

TEST(HttpMessageTest, ContentLengthValidation) {
  struct Case {
    const char* value;
    std::int64_t length;
    bool invalid;
  };
  // After leading and trailing blanks are trimmed, only decimal digits that fit in int64 are
  // accepted, leading zeros included. A sign, hexadecimal, inner blanks, letters, an empty value
  // or a value past INT64_MAX gives -1 and marks the length invalid.
  const Case cases[] = {
      {"0", 0, false},
      {"007", 7, false},
      {"2147483647", 2147483647, false},
      {"  \t42", 42, false},
      {"42  ", 42, false},
      {"2147483648", 2147483648LL, false},
      {"5368709120", 5368709120LL, false},
      {"9223372036854775807", INT64_MAX, false},
      {"9223372036854775808", -1, true},
      {"99999999999999999999", -1, true},
      {"-1", -1, true},
      {"+5", -1, true},
      {"", -1, true},
      {"   ", -1, true},
      {"12abc", -1, true},
      {"12 34", -1, true},
      {"abc", -1, true},
      {"0x10", -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const HttpResponseInfo info = ParseResponseHead(
        std::string("HTTP/1.1 200 OK\r\nContent-Length: ") + c.value + "\r\n\r\n");
    EXPECT_EQ(info.contentLength, c.length);
    EXPECT_EQ(info.contentLengthInvalid, c.invalid);
  }
  // Not read for 206 or others: never marked invalid.
  EXPECT_FALSE(ParseResponseHead("HTTP/1.1 206 P\r\nContent-Length: x\r\n\r\n").contentLengthInvalid);
  EXPECT_FALSE(ParseResponseHead("HTTP/1.1 500 E\r\nContent-Length: x\r\n\r\n").contentLengthInvalid);
}

// The status is the three characters that follow "HTTP/1.x ", at offset 9.
TEST(HttpMessageTest, StatusFromTheThreeCharactersAtOffsetNine) {
  EXPECT_EQ(ParseResponseHead("HTTP/1.1 200 OK\r\n\r\n").status, 200);
  // "2001" gives 200 because only three characters are taken.
  EXPECT_EQ(ParseResponseHead("HTTP/1.1 2001\r\n\r\n").status, 200);
  EXPECT_EQ(ParseResponseHead("HTTP/1.1 abc\r\n\r\n").status, 0);
  // A head too short to hold the status, or one with letters there, gives status 0.
  EXPECT_EQ(ParseResponseHead("HTTP/1.1").status, 0);
  EXPECT_EQ(ParseResponseHead("").status, 0);
}

// ExtractBetween returns the text between a marker and the next terminator. It returns an empty
// optional when the marker is missing, or when no terminator follows it.
TEST(HttpMessageTest, ExtractBetween) {
  EXPECT_EQ(ExtractBetween("a: 1\r\nb: 2\r\n", "b: ", "\r\n"), "2");
  EXPECT_EQ(ExtractBetween("a: \r\n", "a: ", "\r\n"), "");
  EXPECT_FALSE(ExtractBetween("a: 1", "a: ", "\r\n"));
  EXPECT_FALSE(ExtractBetween("a: 1\r\n", "b: ", "\r\n"));
  // The terminator is searched from the end of the marker on.
  EXPECT_EQ(ExtractBetween("\r\nx=[v]\r\n", "x=[", "]"), "v");
}

// EscapeSpaces turns each space into "%20", and the result is capped at 1023 bytes.
TEST(HttpMessageTest, EscapeSpaces) {
  EXPECT_EQ(EscapeSpaces("/a b/c d.mp4"), "/a%20b/c%20d.mp4");
  EXPECT_EQ(EscapeSpaces(""), "");
  EXPECT_EQ(EscapeSpaces("  "), "%20%20");
  // 2000 bytes without spaces come back cut to the first 1023.
  EXPECT_EQ(EscapeSpaces(std::string(2000, 'x')), std::string(1023, 'x'));
  // 1000 spaces would grow to 3000 bytes, so the result is cut to 1023, which is 341 whole
  // escapes.
  EXPECT_EQ(EscapeSpaces(std::string(1000, ' ')).size(), 1023u);
}

// CutAtLastSlash keeps everything before the last slash. It returns an empty optional when there
// is no slash, when the kept part is empty, or when the kept part is longer than 1023 bytes.
TEST(HttpMessageTest, CutAtLastSlash) {
  EXPECT_EQ(CutAtLastSlash("http://srv/a/b.mp4"), "http://srv/a");
  EXPECT_EQ(CutAtLastSlash("http://srv"), "http:/");
  EXPECT_FALSE(CutAtLastSlash("/x"));
  EXPECT_FALSE(CutAtLastSlash("abc"));
  EXPECT_FALSE(CutAtLastSlash(""));
  EXPECT_EQ(CutAtLastSlash("a/"), "a");
  EXPECT_EQ(CutAtLastSlash(std::string(1023, 'a') + "/b"), std::string(1023, 'a'));
  // A 1024-byte part before the slash is one byte over the limit.
  EXPECT_FALSE(CutAtLastSlash(std::string(1024, 'a') + "/b"));
}

// A quoted name after "filename=" is taken between its quotes. An unquoted name runs to the end of
// the value, with one trailing CR or LF removed. The marker is matched only in lower case.
TEST(HttpMessageTest, DispositionFileName) {
  EXPECT_EQ(DispositionFileName("attachment; filename=\"a b.mp4\""), "a b.mp4");
  EXPECT_EQ(DispositionFileName("attachment; filename=\"a b.mp4\"\r"), "a b.mp4");
  EXPECT_EQ(DispositionFileName("attachment; filename=a.mp4"), "a.mp4");
  EXPECT_EQ(DispositionFileName("attachment; filename=a.mp4\r"), "a.mp4");
  EXPECT_EQ(DispositionFileName("attachment; filename=a.mp4\n"), "a.mp4");
  // An unquoted name does not stop at ";", so the following parameter is kept with it.
  EXPECT_EQ(DispositionFileName("attachment; filename=a.mp4; x=1"), "a.mp4; x=1");
  EXPECT_EQ(DispositionFileName("attachment; filename=a.mp4\r\r"), "a.mp4\r");
  // With no closing quote the value is read as unquoted, so the opening quote stays in the name.
  EXPECT_EQ(DispositionFileName("attachment; filename=\"a.mp4"), "\"a.mp4");
  // A quoted string later in the value is taken, even though the name right after the marker is
  // unquoted.
  EXPECT_EQ(DispositionFileName("filename=x; y=\"q\""), "q");
  EXPECT_EQ(DispositionFileName("attachment; filename="), "");
  EXPECT_FALSE(DispositionFileName("attachment"));
  EXPECT_FALSE(DispositionFileName("attachment; FILENAME=a"));
}

TEST(HttpMessageTest, DispositionThroughTheParsedHead) {
  const HttpResponseInfo info = ParseResponseHead(
      "HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename=a.mp4\r\n\r\n");
  ASSERT_TRUE(info.contentDisposition);
  EXPECT_EQ(DispositionFileName(*info.contentDisposition), "a.mp4");
}

// SafeFileName keeps what follows the last "/" or "\" and drops control bytes, DEL included. It
// returns an empty optional when the result is empty, "." or "..". Blanks, non-ASCII bytes and
// "..." are kept.
TEST(HttpMessageTest, SafeFileName) {
  EXPECT_EQ(SafeFileName("a.mp4"), "a.mp4");
  EXPECT_EQ(SafeFileName("x/y.mp4"), "y.mp4");
  EXPECT_EQ(SafeFileName("..\\..\\evil.exe"), "evil.exe");
  EXPECT_EQ(SafeFileName("a\\b/c.mp4"), "c.mp4");
  EXPECT_EQ(SafeFileName("a/b\\c.mp4"), "c.mp4");
  EXPECT_EQ(SafeFileName("a\r\n\tb\x7F" "c\x01.mp4"), "abc.mp4");
  EXPECT_EQ(SafeFileName(" a b "), " a b ");
  EXPECT_EQ(SafeFileName("\xE4\xB8\xAD.mp4"), "\xE4\xB8\xAD.mp4");
  EXPECT_EQ(SafeFileName("..."), "...");
  EXPECT_FALSE(SafeFileName(""));
  EXPECT_FALSE(SafeFileName("."));
  EXPECT_FALSE(SafeFileName(".."));
  EXPECT_FALSE(SafeFileName("a/"));
  EXPECT_FALSE(SafeFileName("a/.."));
  EXPECT_FALSE(SafeFileName("a\\."));
  EXPECT_FALSE(SafeFileName("\r\n"));
  // Once the control byte is dropped the result is "..", so the name is refused.
  EXPECT_FALSE(SafeFileName(".\x01."));
  // What follows the slash is a single NUL, which is dropped, leaving nothing.
  EXPECT_FALSE(SafeFileName(std::string("a/\0", 3)));
}

// MakeCookieLine sends only the part of a Set-Cookie value before its first ";", in a "Cookie: "
// line ending in CR LF.
TEST(HttpMessageTest, MakeCookieLine) {
  EXPECT_EQ(MakeCookieLine("sid=1; path=/"), "Cookie: sid=1\r\n");
  EXPECT_EQ(MakeCookieLine("sid=1"), "Cookie: sid=1\r\n");
  EXPECT_EQ(MakeCookieLine(""), "Cookie: \r\n");
  // A value that starts with ";" still gives a Cookie line, with an empty value.
  EXPECT_EQ(MakeCookieLine(";x"), "Cookie: \r\n");
  // The limit is 4086 input bytes. "Cookie: " (8 bytes) plus 4086 plus CR LF (2 bytes) make 4096.
  EXPECT_EQ(MakeCookieLine(std::string(4086, 'c')), "Cookie: " + std::string(4086, 'c') + "\r\n");
  EXPECT_FALSE(MakeCookieLine(std::string(4087, 'c')));
  // The length check is made on the whole input, 4 + 4083 = 4087 bytes, before the cut at ";". So
  // this value is refused even though "a=1" alone is short.
  EXPECT_FALSE(MakeCookieLine("a=1;" + std::string(4083, 'c')));
}

}  // namespace
}  // namespace zorvane
