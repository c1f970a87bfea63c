/*
 * Tests ParseUrl on scheme, default port, host part and path, and on when an address is refused,
 * along with HasLineBreakOnceDecoded, AtoiRule and BracketedAddress. Each row gives the expected
 * kind, port, host and path. A refused address keeps its scheme's default port but has no host or
 * path, and an unrecognised scheme gives URL_NONE with port 65535. The scheme is matched by a sum
 * of character values, with the first letter choosing which tests apply, so reordered or odd
 * prefixes can still pass. The host part is kept as written, including any user, password and
 * port.
 */
#include "net/url.h"

#include <climits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace zorvane {
namespace {

// host and path are nullopt when the address is refused.
struct UrlCase {
  const char* address;  // null: absent
  UrlKind kind;
  int port;
  std::optional<std::string> host;
  std::optional<std::string> path;
};

// Each failure is traced with its address, so a failing table row can be found. A null address is
// traced as (absent).
void ExpectParsed(const UrlCase& c) {
  SCOPED_TRACE(c.address ? c.address : "(absent)");
  const ParsedUrl u = ParseUrl(c.address);
  EXPECT_EQ(u.kind, c.kind);
  EXPECT_EQ(u.port, c.port);
  EXPECT_EQ(u.host, c.host);
  EXPECT_EQ(u.path, c.path);
}

// A short name for nullopt keeps each table row on one line.
const std::nullopt_t none = std::nullopt;

TEST(UrlTest, EdgeCaseTableOfTheSpec) {
  // The host part keeps user, password and port as written, and the path keeps the query. Case is
  // kept in both.
  const UrlCase cases[] = {
      {"http://srv/v/a.mp4", URL_HTTP, 80, "srv", "/v/a.mp4"},
      {"HTTP://Srv:8080/X?y=1", URL_HTTP, 8080, "Srv:8080", "/X?y=1"},
      // A port past 65535 is refused, not cut to 16 bits (34463).
      {"http://192.0.2.7:99999/x", URL_HTTP, 80, none, none},
      {"http://srv", URL_HTTP, 80, none, none},
      {"http:///x", URL_HTTP, 80, none, none},
      {"ftp://u:p@srv/f.bin", URL_FTP, 21, "u:p@srv", "/f.bin"},
      {"ftp://u:p@srv:2121/f.bin", URL_FTP, 2121, "u:p@srv:2121", "/f.bin"},
      {"http://u:p@srv/x", URL_HTTP, 80, "u:p@srv", "/x"},
      {"mms://srv/live", URL_MMS, 1755, "srv", "/live"},
      {"mmst://srv/live", URL_MMS, 1755, "srv", "/live"},
      {"rtsp://srv:8554/s.rm", URL_RTSP, 8554, "srv:8554", "/s.rm"},
      {"htp://srv/x", URL_FTP, 21, "srv", "/x"},
      {"gopher://srv/", URL_NONE, 65535, none, none},
      {"ftp:/", URL_NONE, 65535, none, none},
      {nullptr, URL_NONE, 65535, none, none},
  };
  for (const UrlCase& c : cases) ExpectParsed(c);
}

TEST(UrlTest, MixedCaseSchemeIsRecognised) {
  // Only the scheme ignores case, while host and path keep theirs. RTSP with no port gets 554.
  ExpectParsed({"hTtP://Host.Example/A/B.mp4", URL_HTTP, 80, "Host.Example", "/A/B.mp4"});
  ExpectParsed({"FtP://srv/x", URL_FTP, 21, "srv", "/x"});
  ExpectParsed({"MMST://srv/x", URL_MMS, 1755, "srv", "/x"});
  ExpectParsed({"RTSP://srv/x", URL_RTSP, 554, "srv", "/x"});
}

TEST(UrlTest, HttpsIsHttpOverTlsOnPort443) {
  struct TlsCase {
    UrlCase url;
    bool tls;
  };
  // https is HTTP with tls set and a default port of 443. Malformed prefixes fall through to the
  // sum rule and get no tls.
  const TlsCase cases[] = {
      {{"https://srv/v/a.mp4", URL_HTTP, 443, "srv", "/v/a.mp4"}, true},
      {{"HTTPS://Srv:8443/X?y=1", URL_HTTP, 8443, "Srv:8443", "/X?y=1"}, true},
      {{"https://srv", URL_HTTP, 443, none, none}, true},
      {{"http://srv/x", URL_HTTP, 80, "srv", "/x"}, false},
      // Not the prefix: the sums decide, as for every other address.
      {{"https:/srv/x", URL_NONE, 65535, none, none}, false},
      {{"httpss://srv/x", URL_NONE, 65535, none, none}, false},
  };
  for (const TlsCase& c : cases) {
    ExpectParsed(c.url);
    // tls is checked separately because UrlCase has no field for it.
    EXPECT_EQ(ParseUrl(c.url.address).tls, c.tls) << c.url.address;
  }
}

TEST(UrlTest, OnlyTheSumMatters) {
  // Same bytes in another order: "ttp:/" + "/" has the sum of "ttp://".
  ExpectParsed({"h/ttp:/srv/x", URL_HTTP, 80, "srv", "/x"});
  // The first letter picks the first test; later tests may still hold.
  ExpectParsed({"hms://srv/x", URL_MMS, 1755, "srv", "/x"});   // mms sum
  ExpectParsed({"ftsp://srv/x", URL_RTSP, 554, "srv", "/x"});  // rtsp sum
  ExpectParsed({"mtsp://srv/x", URL_RTSP, 554, "srv", "/x"});
  // A first letter without tests gives nothing, even with a good sum.
  ExpectParsed({"xttp://srv/x", URL_NONE, 65535, none, none});
  ExpectParsed({"", URL_NONE, 65535, none, none});
  // "r" starts at the rtsp test only: "tp://x" sums to 500.
  ExpectParsed({"rtp://x/y", URL_NONE, 65535, none, none});
  // ... but "tp://s" sums to 495, so this one passes, with a prefix of 7.
  ExpectParsed({"rtp://srv/x", URL_RTSP, 554, "rv", "/x"});
}

TEST(UrlTest, BytesAboveAsciiCountAsSigned) {
  // 0xF0 counts as -16: -16 + 4 * 'f' + 'h' = 496, the http sum. An unsigned
  // sum (752) would not hold.
  ExpectParsed({"h\xF0" "ffffhsrv/x", URL_HTTP, 80, "srv", "/x"});
  // A high byte in an otherwise correct prefix breaks the sum.
  ExpectParsed({"h\xE9tp://srv/x", URL_NONE, 65535, none, none});
  // High bytes after the prefix are kept as written.
  ExpectParsed({"http://h\xC3\xA9t/\xE4\xB8\xAD.mp4", URL_HTTP, 80, "h\xC3\xA9t", "/\xE4\xB8\xAD.mp4"});
}

// The port is read after the last @, so digits in a password are not taken as a port: in
// u:1@a@b:82 it is 82.
TEST(UrlTest, PortAfterAtSign) {
  ExpectParsed({"http://user@srv:81/x", URL_HTTP, 81, "user@srv:81", "/x"});
  ExpectParsed({"http://u:99@srv/x", URL_HTTP, 80, "u:99@srv", "/x"});
  ExpectParsed({"http://u:1@a@b:82/x", URL_HTTP, 82, "u:1@a@b:82", "/x"});
  // No number after the colon is port 0, which no connection can name.
  ExpectParsed({"ftp://u:p@srv:x/f", URL_FTP, 21, none, none});
}

TEST(UrlTest, PortIsTheAtoiNumberAndOutsideOneTo65535IsRefusedNotCut) {
  ExpectParsed({"http://srv:1/x", URL_HTTP, 1, "srv:1", "/x"});
  ExpectParsed({"http://srv:65535/x", URL_HTTP, 65535, "srv:65535", "/x"});
  // The port follows AtoiRule, so leading space and trailing letters are allowed: " 81abc" reads
  // as 81.
  ExpectParsed({"http://srv: 81abc/x", URL_HTTP, 81, "srv: 81abc", "/x"});
  // Cut to 16 bits these would have reached 0, 8, 80, 65535 and 1.
  ExpectParsed({"http://srv:65536/x", URL_HTTP, 80, none, none});
  ExpectParsed({"http://srv:65544/x", URL_HTTP, 80, none, none});
  ExpectParsed({"http://srv:65616/x", URL_HTTP, 80, none, none});
  ExpectParsed({"http://srv:-1/x", URL_HTTP, 80, none, none});
  ExpectParsed({"http://srv:-65535/x", URL_HTTP, 80, none, none});
  ExpectParsed({"http://srv:0/x", URL_HTTP, 80, none, none});
  ExpectParsed({"http://srv:/x", URL_HTTP, 80, none, none});
  ExpectParsed({"http://srv:abc/x", URL_HTTP, 80, none, none});
  // A number past INT_MAX saturates under AtoiRule and is then refused as above 65535.
  ExpectParsed({"http://srv:99999999999999/x", URL_HTTP, 80, none, none});
  ExpectParsed({"ftp://srv:65557/f", URL_FTP, 21, none, none});
}

// Paths are checked for CR, LF and NUL as they would read after one round of percent-decoding.
// %250d decodes only to the text %0d, and a cut-off %0 is no escape. Vertical tab, tab and space
// are not line breaks.
TEST(UrlTest, LineBreaksAndNulOnceDecoded) {
  const struct {
    const char* text;
    bool found;
  } cases[] = {
      {"ftp://srv/pub/a.bin", false},
      {"ftp://srv/pub/a.bin%0d%0aDELE%20important.txt", true},
      {"ftp://srv/a%0D", true},
      {"ftp://srv/a%0a", true},
      {"ftp://srv/a%00", true},
      {"ftp://srv/a\r", true},
      {"ftp://srv/a\n", true},
      {"ftp://srv/a%0", false},
      {"ftp://srv/a%250d", false},
      {"ftp://srv/a%0b%09%20", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HasLineBreakOnceDecoded(c.text), c.found) << c.text;
  }
  // The string_view keeps the NUL after a, where a C string would stop.
  EXPECT_TRUE(HasLineBreakOnceDecoded(std::string_view("ftp://srv/a\0b", 14)));
}

TEST(UrlTest, PathKeepsQueryAndFragmentUndecoded) {
  // The path stays percent-encoded and keeps query and fragment. A ? before the first slash stays
  // in the host part.
  ExpectParsed({"http://srv/a%20b/c.mp4?x=1#f", URL_HTTP, 80, "srv", "/a%20b/c.mp4?x=1#f"});
  ExpectParsed({"http://srv/", URL_HTTP, 80, "srv", "/"});
  ExpectParsed({"http://srv?q=1/x", URL_HTTP, 80, "srv?q=1", "/x"});
}

TEST(UrlTest, AtoiRule) {
  // Parses like atoi: leading whitespace, one sign, then digits up to the first non-digit. It
  // saturates at INT_MAX and INT_MIN instead of overflowing, and null or text without digits gives
  // 0.
  EXPECT_EQ(AtoiRule(nullptr), 0);
  EXPECT_EQ(AtoiRule(""), 0);
  EXPECT_EQ(AtoiRule("abc"), 0);
  EXPECT_EQ(AtoiRule("42"), 42);
  EXPECT_EQ(AtoiRule("  \t\n+17x"), 17);
  EXPECT_EQ(AtoiRule("-8080"), -8080);
  EXPECT_EQ(AtoiRule("- 5"), 0);
  EXPECT_EQ(AtoiRule("2147483647"), INT_MAX);
  EXPECT_EQ(AtoiRule("2147483648"), INT_MAX);
  EXPECT_EQ(AtoiRule("99999999999999999999999"), INT_MAX);
  EXPECT_EQ(AtoiRule("-2147483648"), INT_MIN);
  EXPECT_EQ(AtoiRule("-99999999999999999999999"), INT_MIN);
}

TEST(UrlTest, IPv6AddressesInBrackets) {
  // The colons inside brackets belong to the address, so the port is taken only after the closing
  // bracket.
  const UrlCase cases[] = {
      {"http://[::1]:8080/f", URL_HTTP, 8080, "[::1]:8080", "/f"},
      {"http://[::1]/f", URL_HTTP, 80, "[::1]", "/f"},
      {"https://[::1]:8443/f", URL_HTTP, 8443, "[::1]:8443", "/f"},
      {"https://[2001:db8::7]/f", URL_HTTP, 443, "[2001:db8::7]", "/f"},
      {"ftp://[::1]:2121/d/f.bin", URL_FTP, 2121, "[::1]:2121", "/d/f.bin"},
      {"ftp://[fe80::1:2]/f.bin", URL_FTP, 21, "[fe80::1:2]", "/f.bin"},
      {"ftp://u:p@[::1]:2121/f.bin", URL_FTP, 2121, "u:p@[::1]:2121", "/f.bin"},
      {"http://[::ffff:192.0.2.1]:81/x", URL_HTTP, 81, "[::ffff:192.0.2.1]:81", "/x"},
      {"http://[1:2:3:4:5:6:7:8]/x", URL_HTTP, 80, "[1:2:3:4:5:6:7:8]", "/x"},
      // The port after the brackets follows the same number rule as any other.
      {"http://[::1]:99999/x", URL_HTTP, 80, none, none},
  };
  for (const UrlCase& c : cases) ExpectParsed(c);
}

TEST(UrlTest, MalformedBracketsAreRefused) {
  // The brackets must close and must hold valid IPv6 text without a zone. They may be followed
  // only by nothing or by a colon and port. Refused rows keep the scheme's default port.
  const UrlCase cases[] = {
      {"http://[::1/f", URL_HTTP, 80, none, none},
      {"http://[zz]/f", URL_HTTP, 80, none, none},
      {"http://[::1]x/f", URL_HTTP, 80, none, none},
      {"http://[::1]x:80/f", URL_HTTP, 80, none, none},
      {"http://[]/f", URL_HTTP, 80, none, none},
      {"http://[127.0.0.1]/f", URL_HTTP, 80, none, none},
      {"http://[srv]:80/f", URL_HTTP, 80, none, none},
      {"http://[1::2::3]/f", URL_HTTP, 80, none, none},
      {"http://[1:2:3:4:5:6:7:8:9]/f", URL_HTTP, 80, none, none},
      {"http://[12345::1]/f", URL_HTTP, 80, none, none},
      {"http://[::1%25lo]/f", URL_HTTP, 80, none, none},
      {"https://[::1/f", URL_HTTP, 443, none, none},
      {"ftp://u:p@[::1/f", URL_FTP, 21, none, none},
      {"ftp://[:::1]/f", URL_FTP, 21, none, none},
  };
  for (const UrlCase& c : cases) ExpectParsed(c);
}

TEST(UrlTest, BracketedAddressIsTheTextInside) {
  // Returns the text between the brackets, skipping any user part. It gives nullopt when there are
  // no brackets or the bracketed text is malformed.
  EXPECT_EQ(BracketedAddress("[::1]:8080"), "::1");
  EXPECT_EQ(BracketedAddress("[::1]"), "::1");
  EXPECT_EQ(BracketedAddress("u:p@[2001:db8::7]:21"), "2001:db8::7");
  EXPECT_EQ(BracketedAddress("srv:8080"), std::nullopt);
  EXPECT_EQ(BracketedAddress("127.0.0.1"), std::nullopt);
  EXPECT_EQ(BracketedAddress("[::1"), std::nullopt);
  EXPECT_EQ(BracketedAddress("[::1]x"), std::nullopt);
  EXPECT_EQ(BracketedAddress("[zz]"), std::nullopt);
}

}  // namespace
}  // namespace zorvane
