// Redirect targets and server cookies: Location references resolved as RFC
// 3986 resolves them, and cookies kept and sent as RFC 6265 scopes them.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "http/cookie_jar.h"
#include "http/http_message.h"
#include "http/location.h"

namespace zorvane {
namespace {

// Each case resolves a Location value against the address that was asked for, and ResolveLocation
// must return exactly the expected absolute address, or an empty optional when the reference is
// refused.
TEST(HttpLocationTest, ReferencesResolveAgainstTheAddressAsked) {
  struct Case {
    const char* base;
    const char* location;
    std::optional<std::string> resolved;
  };
  // The base has a port, a path parameter and a query, so each case shows which of these the merge
  // keeps, replaces or drops.
  const std::string b = "http://a.example:8080/b/c/d;p?q";
  // Dot segments never climb above the root: "../../../g" has more ".." steps than the base has
  // folders and still ends at "/g". A fragment is dropped, so "#s" gives back the base without it.
  // The scheme is lower-cased. Spaces and other bytes outside the allowed set are percent-encoded,
  // while an existing "%20" is kept as it is. Surrounding blanks are trimmed. CR or LF, a port
  // outside 1 to 65535 or with letters, a scheme other than http or https, an empty host and a
  // space in the host are all refused.
  const Case cases[] = {
      // RFC 3986, 5.4.1 and 5.4.2.
      {b.c_str(), "g", "http://a.example:8080/b/c/g"},
      {b.c_str(), "./g", "http://a.example:8080/b/c/g"},
      {b.c_str(), "g/", "http://a.example:8080/b/c/g/"},
      {b.c_str(), "/g", "http://a.example:8080/g"},
      {b.c_str(), "//g", "http://g/"},
      {b.c_str(), "?y", "http://a.example:8080/b/c/d;p?y"},
      {b.c_str(), "g?y", "http://a.example:8080/b/c/g?y"},
      {b.c_str(), "#s", "http://a.example:8080/b/c/d;p?q"},
      {b.c_str(), "", "http://a.example:8080/b/c/d;p?q"},
      {b.c_str(), ".", "http://a.example:8080/b/c/"},
      {b.c_str(), "..", "http://a.example:8080/b/"},
      {b.c_str(), "../g", "http://a.example:8080/b/g"},
      {b.c_str(), "../..", "http://a.example:8080/"},
      {b.c_str(), "../../../g", "http://a.example:8080/g"},
      {b.c_str(), "/./g", "http://a.example:8080/g"},
      {b.c_str(), "/../g", "http://a.example:8080/g"},
      {b.c_str(), "g/../h", "http://a.example:8080/b/c/h"},
      {b.c_str(), "g;x=1/../y", "http://a.example:8080/b/c/y"},
      // What the downloader meets.
      {"http://h/a/b/file.bin", "../c/file.bin", "http://h/a/c/file.bin"},
      {"https://h/a/f", "//other:8443/x/../y.bin", "https://other:8443/y.bin"},
      {"http://h/a/f", "HTTPS://other/P/Q", "https://other/P/Q"},
      {"http://h/a/f", "/my file.bin", "http://h/my%20file.bin"},
      {"http://h/a/f", "/\xE4\xB8\xAD.bin?n=\xC3\xA9", "http://h/%E4%B8%AD.bin?n=%C3%A9"},
      {"http://h/a/f", "/x%20y.bin", "http://h/x%20y.bin"},
      {"http://h/a/f", "  /padded.bin ", "http://h/padded.bin"},
      {"http://h/a/f", "/t\tab|<>.bin", "http://h/t%09ab%7C%3C%3E.bin"},
      {"http://h/a/f", "http://[::1]:8080/v6", "http://[::1]:8080/v6"},
      // Refused.
      {"http://h/a/f", "/a\r\nX-Injected: 1", std::nullopt},
      {"http://h/a/f", "/a\nb", std::nullopt},
      {"http://h/a/f", "/a\rb", std::nullopt},
      {"http://h/a/f", "http://h:70000/f", std::nullopt},
      {"http://h/a/f", "//h:0/f", std::nullopt},
      {"http://h/a/f", "http://h:65536/f", std::nullopt},
      {"http://h/a/f", "http://h:8x/f", std::nullopt},
      {"http://h/a/f", "ftp://h/f", std::nullopt},
      {"http://h/a/f", "http:///f", std::nullopt},
      {"http://h/a/f", "http://b ad/f", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.location);
    EXPECT_EQ(ResolveLocation(c.base, c.location), c.resolved);
  }
  // 65535 is the highest port that is still accepted.
  EXPECT_EQ(ResolveLocation("http://h/", "http://h:65535/f"), "http://h:65535/f");
  // An empty port after the colon is accepted and kept exactly as written.
  EXPECT_EQ(ResolveLocation("http://h/", "http://h:/f"), "http://h:/f");
}

// LocationProblem gives the message to log for a refused reference. The port message repeats host
// and port in brackets. It gives an empty optional for a reference that ResolveLocation accepts,
// and relative references are among these.
TEST(HttpLocationTest, ProblemsAreNamed) {
  EXPECT_EQ(LocationProblem("/a\rb"), "重定向地址中有换行符, 放弃下载");
  EXPECT_EQ(LocationProblem("http://h:70000/f"), "重定向地址的端口无效[h:70000], 放弃下载");
  EXPECT_FALSE(LocationProblem("http://h:8080/f"));
  EXPECT_FALSE(LocationProblem("../c/f"));
}

// FindResponseHeadAnyLineEnd also accepts a bare LF as a line end. WithCrLfLineEnds then rewrites
// the head in place so every line ends in CR LF, moves the span to match and returns how many
// bytes the buffer now holds.
TEST(HttpLocationTest, HeadsWithBareLineFeeds) {
  struct Case {
    std::string received;
    bool found;
    std::string fixed;
  };
  // In the first case three bare LFs each gain a CR, so the head grows by 3 bytes while the body
  // "abc" stays whole after it. The last case has no blank line yet, so its head is not complete.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\nContent-Length: 3\n\nabc", true, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n"},
      {"HTTP/1.1 200 OK\r\nA: 1\n\r\nabc", true, "HTTP/1.1 200 OK\r\nA: 1\r\n\r\n"},
      {"HTTP/1.1 200 OK\r\nA: 1\r\n\r\nabc", true, "HTTP/1.1 200 OK\r\nA: 1\r\n\r\n"},
      // A bare CR ends no line.
      {"HTTP/1.1 200 OK\rA: 1\r\rabc", false, ""},
      {"HTTP/1.1 200 OK\nA: 1\n", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.received);
    std::string bytes = c.received;
    HeadSpan span = FindResponseHeadAnyLineEnd(bytes);
    ASSERT_EQ(span.found(), c.found);
    if (!span.found()) continue;
    // Before the rewrite, the body is the last three bytes in every case that is found.
    EXPECT_EQ(span.bodyStart, static_cast<int>(bytes.size()) - 3);
    // The second argument is the count of bytes received. The returned count includes the CRs that
    // were added, so the body is read up to it.
    const int held = WithCrLfLineEnds(&bytes, static_cast<int>(bytes.size()), &span);
    EXPECT_EQ(bytes.substr(span.start, span.length), c.fixed);
    EXPECT_EQ(bytes.substr(span.bodyStart, held - span.bodyStart), "abc");
  }
}

// Differing values count as a conflict whether they come from separate headers, in any letter
// case, or from one comma list. Repeated equal values, and a head with no length, do not.
TEST(HttpLocationTest, ContentLengthsMustAgree) {
  EXPECT_TRUE(ContentLengthsDiffer("HTTP/1.1 200 OK\r\nContent-Length: 1\r\ncontent-length: 2\r\n\r\n"));
  EXPECT_TRUE(ContentLengthsDiffer("HTTP/1.1 200 OK\r\nContent-Length: 5, 6\r\n\r\n"));
  EXPECT_FALSE(ContentLengthsDiffer("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n"));
  // Blanks around the commas are ignored when the list members are compared.
  EXPECT_FALSE(ContentLengthsDiffer("HTTP/1.1 200 OK\r\nContent-Length: 5,5 , 5\r\n\r\n"));
  EXPECT_FALSE(ContentLengthsDiffer("HTTP/1.1 200 OK\r\n\r\n"));
  // ParseResponseHead takes a list of equal values as that single length and does not mark it
  // invalid.
  const HttpResponseInfo list =
      ParseResponseHead("HTTP/1.1 200 OK\r\nContent-Length: 7, 7\r\n\r\n");
  EXPECT_EQ(list.contentLength, 7);
  EXPECT_FALSE(list.contentLengthInvalid);
  // Two headers that disagree set the conflict flag and leave the length unknown, as -1.
  const HttpResponseInfo two =
      ParseResponseHead("HTTP/1.1 200 OK\r\nContent-Length: 7\r\nContent-Length: 9\r\n\r\n");
  EXPECT_TRUE(two.contentLengthConflict);
  EXPECT_EQ(two.contentLength, -1);
}

// Take stores the Set-Cookie line received from host and path at the given time. CookiesFor
// returns the "name=value" pairs to send, joined by "; ", for a host, path and TLS flag, or ""
// when none apply.
TEST(HttpCookieJarTest, CookiesGoWhereTheyBelong) {
  // A fixed clock is passed as the current time, so expiry never depends on the real clock.
  constexpr std::int64_t kNow = 1700000000;
  struct Sent {
    const char* host;
    const char* path;
    bool tls;
    const char* cookies;
  };
  struct Case {
    const char* name;
    const char* setCookie;
    const char* fromHost;
    const char* fromPath;
    std::vector<Sent> sent;
  };
  // The default path is the folder of the request path with the query left out. "/d/e/get?x=/y"
  // gives "/d/e", which matches "/d/e" and anything under "/d/e/" but not "/d/ef". A Domain
  // matches whole labels only, so "evilfiles.example" is not under "files.example". A Max-Age of
  // zero or less drops the cookie, and Max-Age overrides Expires.
  const Case cases[] = {
      {"host only", "a=1", "Files.example", "/d/get",
       {{"files.example", "/d/x", false, "a=1"},
        {"cdn.files.example", "/d/x", false, ""},
        {"other.example", "/d/x", false, ""}}},
      {"default path is the folder asked", "a=1", "h.example", "/d/e/get?x=/y",
       {{"h.example", "/d/e/f.bin", false, "a=1"},
        {"h.example", "/d/e", false, "a=1"},
        {"h.example", "/d/ef", false, ""},
        {"h.example", "/d/f.bin", false, ""}}},
      {"domain", "a=1; Domain=.Files.Example; Path=/", "dl.files.example", "/x",
       {{"files.example", "/", false, "a=1"},
        {"cdn.files.example", "/z", false, "a=1"},
        {"evilfiles.example", "/", false, ""}}},
      {"domain of another host is ignored", "a=1; Domain=other.example", "files.example", "/",
       {{"other.example", "/", false, ""}, {"files.example", "/", false, ""}}},
      {"no cookie for a whole top-level domain", "a=1; Domain=example", "files.example", "/",
       {{"files.example", "/", false, ""}, {"x.example", "/", false, ""}}},
      {"domain on an address is that address only", "a=1; Domain=127.0.0.1", "127.0.0.1", "/",
       {{"127.0.0.1", "/", false, "a=1"}, {"27.0.0.1", "/", false, ""}}},
      {"path", "a=1; Path=/pub", "h", "/x/y",
       {{"h", "/pub", false, "a=1"},
        {"h", "/pub/f.bin", false, "a=1"},
        {"h", "/public", false, ""},
        {"h", "/", false, ""}}},
      {"secure", "a=1; Secure", "h", "/",
       {{"h", "/f", true, "a=1"}, {"h", "/f", false, ""}}},
      {"max-age 0", "a=1; Max-Age=0", "h", "/", {{"h", "/", false, ""}}},
      {"max-age negative", "a=1; Max-Age=-5", "h", "/", {{"h", "/", false, ""}}},
      {"max-age ahead", "a=1; Max-Age=60", "h", "/", {{"h", "/", false, "a=1"}}},
      {"expired date", "a=1; Expires=Sun, 06 Nov 1994 08:49:37 GMT", "h", "/",
       {{"h", "/", false, ""}}},
      {"date ahead", "a=1; Expires=Fri, 01 Jan 2100 00:00:00 GMT", "h", "/",
       {{"h", "/", false, "a=1"}}},
      {"expired date with dashes", "a=1; Expires=Wed, 09-Jun-2021 10:18:14 GMT", "h", "/",
       {{"h", "/", false, ""}}},
      {"date with dashes ahead", "a=1; Expires=Fri, 01-Jan-2100 00:00:00 GMT", "h", "/",
       {{"h", "/", false, "a=1"}}},
      {"max-age wins over expires", "a=1; Expires=Sun, 06 Nov 1994 08:49:37 GMT; Max-Age=60",
       "h", "/", {{"h", "/", false, "a=1"}}},
      {"no name", "=1", "h", "/", {{"h", "/", false, ""}}},
      {"no equals sign", "token", "h", "/", {{"h", "/", false, ""}}},
      {"control bytes", "a=1\rX: y", "h", "/", {{"h", "/", false, ""}}},
      {"tab is fine", "a=1\t; Path=/", "h", "/", {{"h", "/", false, "a=1"}}},
  };
  // A fresh jar is made for each case, so no cookie carries over from one case to the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CookieJar jar;
    jar.Take(c.setCookie, c.fromHost, c.fromPath, kNow);
    for (const Sent& s : c.sent) {
      EXPECT_EQ(jar.CookiesFor(s.host, s.path, s.tls, kNow), s.cookies) << s.host << s.path;
    }
  }
}

TEST(HttpCookieJarTest, ANetscapeStyleExpiryEndsTheCookieThen) {
  constexpr std::int64_t kNow = 1700000000;
  // This is the instant the Expires date names, on the same seconds scale as kNow. The cookie is
  // still sent one second before it and is gone at it.
  constexpr std::int64_t k2100 = 4102444800;
  CookieJar jar;
  jar.Take("a=1; Expires=Fri, 01-Jan-2100 00:00:00 GMT", "h", "/", kNow);
  EXPECT_EQ(jar.CookiesFor("h", "/", false, k2100 - 1), "a=1");
  EXPECT_EQ(jar.CookiesFor("h", "/", false, k2100), "");
}

// Setting a cookie again under the same name, host and path replaces it. The replaced cookie then
// goes after the others.
TEST(HttpCookieJarTest, ReplacedRemovedAndExpiringLater) {
  constexpr std::int64_t kNow = 1700000000;
  CookieJar jar;
  jar.Take("a=1", "h", "/", kNow);
  jar.Take("b=2; Max-Age=10", "h", "/", kNow);
  EXPECT_EQ(jar.CookiesFor("h", "/", false, kNow), "a=1; b=2");
  jar.Take("a=3", "h", "/", kNow);
  // "a=3" follows "b=2" because the replaced cookie goes to the end of the order.
  EXPECT_EQ(jar.CookiesFor("h", "/", false, kNow), "b=2; a=3");
  // An empty value with Max-Age=0 removes "a" at once.
  jar.Take("a=; Max-Age=0", "h", "/", kNow);
  EXPECT_EQ(jar.CookiesFor("h", "/", false, kNow), "b=2");
  // "b" had Max-Age=10, so it is already gone at exactly kNow + 10.
  EXPECT_EQ(jar.CookiesFor("h", "/", false, kNow + 10), "");
}

// CookieHost lower-cases the host and drops the port, the IPv6 brackets and any user part.
// TargetPath keeps the path and query of an absolute address, and gives "/" when no path is
// present.
TEST(HttpCookieJarTest, HostAndPathOfTheTask) {
  EXPECT_EQ(CookieHost("Files.Example:8080"), "files.example");
  EXPECT_EQ(CookieHost("[::1]:8080"), "::1");
  EXPECT_EQ(CookieHost("user:pw@h"), "h");
  EXPECT_EQ(TargetPath("/a/b?c"), "/a/b?c");
  EXPECT_EQ(TargetPath("http://h:1/a/b?c"), "/a/b?c");
  EXPECT_EQ(TargetPath("http://h"), "/");
}

}  // namespace
}  // namespace zorvane
