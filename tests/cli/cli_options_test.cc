// The pure parts of zorvane-get: rates, times, addresses, checksums, headers,
// input lists and progress texts.
#include <climits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cli/address.h"
#include "cli/checksum.h"
#include "cli/input_file.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "cli/proxy_env.h"

namespace zorvane::cli {
namespace {

TEST(ByteRateTest, ReadsSuffixesAndRefusesWhatDoesNotFit) {
  struct Case {
    const char* text;
    int bytes;  // -1: refused
  };
  const Case cases[] = {
      {"0", 0},           {"750", 750},          {"500k", 512000},
      {"1.5M", 1572864},  {"2047M", 2146435072}, {"1.99G", 2136746229},
      {"2G", -1},         {"9999999999", -1},    {"", -1},
      {"k", -1},          {"10x", -1},           {"1.5.2", -1},
      {"-5", -1},
  };
  for (const Case& c : cases) {
    int bytes = -7;
    std::string error;
    const bool ok = ParseByteRate(c.text, &bytes, &error);
    EXPECT_EQ(ok, c.bytes >= 0) << c.text;
    if (ok) {
      EXPECT_EQ(bytes, c.bytes) << c.text;
    } else {
      EXPECT_FALSE(error.empty()) << c.text;
    }
  }
}

TEST(BitRateTest, ReadsPowersOfAThousandAndRefusesNonsense) {
  struct Case {
    const char* text;
    std::int64_t bits;  // -1: refused
  };
  const Case cases[] = {
      {"800000", 800000}, {"800k", 800000},     {"2.5M", 2500000}, {"1G", 1000000000},
      {"0.5", 1},         {"1000000G", 1000000000000000},          {"1000001G", -1},
      {"0", -1},          {"0.4", -1},          {"", -1},          {"M", -1},
      {"-5k", -1},        {"5T", -1},           {"1e9", -1},
  };
  for (const Case& c : cases) {
    std::int64_t bits = -7;
    std::string error;
    const bool ok = ParseBitRate(c.text, &bits, &error);
    EXPECT_EQ(ok, c.bits >= 0) << c.text;
    if (ok) {
      EXPECT_EQ(bits, c.bits) << c.text;
    } else {
      EXPECT_FALSE(error.empty()) << c.text;
    }
  }
}

TEST(SecondsTest, GivesMillisecondsWithinTheEnginesRange) {
  struct Case {
    const char* text;
    int ms;  // -1: refused
  };
  const Case cases[] = {{"20", 20000}, {"2.5", 2500},  {"0.001", 1},      {"0", -1},
                        {"0.0001", -1}, {"2147483", 2147483000}, {"2147484", -1}, {"x", -1}};
  for (const Case& c : cases) {
    int ms = -7;
    std::string error;
    const bool ok = ParseSeconds(c.text, &ms, &error);
    EXPECT_EQ(ok, c.ms >= 0) << c.text;
    if (ok) {
      EXPECT_EQ(ms, c.ms) << c.text;
    }
  }
}

TEST(AddressTest, ChecksSchemeHostPortAndLogin) {
  struct Case {
    const char* text;
    const char* url;    // nullptr: refused
    const char* user;
    const char* error;  // part of the reason when refused
  };
  const Case cases[] = {
      {"http://srv/v/a.mp4", "http://srv/v/a.mp4", "", ""},
      {"HTTP://Srv:8080/X?y=1", "HTTP://Srv:8080/X?y=1", "", ""},
      {"http://srv", "http://srv/", "", ""},
      {"mmst://srv/live", "mmst://srv/live", "", ""},
      {"https://srv:8443/v/a.mp4", "https://srv:8443/v/a.mp4", "", ""},
      {"HTTPS://srv", "HTTPS://srv/", "", ""},
      {"rtsp://srv:8554/s.rm", "rtsp://srv:8554/s.rm", "", ""},
      {"ftp://bob@srv:2121/f.bin", "ftp://srv:2121/f.bin", "bob", ""},
      {"ftp://bob:pw@srv/f.bin", nullptr, "", "password"},
      {"http://bob@srv/x", nullptr, "", "user name"},
      // Web addresses point to the HTTP options, FTP ones to the FTP options.
      {"http://bob:pw@srv/x", nullptr, "", "--http-user and the password in ZORVANE_HTTP_PASSWORD"},
      {"https://bob:pw@srv/x", nullptr, "", "--http-user"},
      {"https://bob@srv/x", nullptr, "", "give it with --http-user"},
      {"ftp://bob:pw@srv/f.bin", nullptr, "", "--ftp-user and the password in ZORVANE_FTP_PASSWORD"},
      {"htp://srv/x", nullptr, "", "unsupported scheme"},
      {"gopher://srv/", nullptr, "", "unsupported scheme"},
      {"srv/a.mp4", nullptr, "", "not an address"},
      {"http:///x", nullptr, "", "no host"},
      {"http://:80/x", nullptr, "", "no host"},
      {"http://srv:99999/x", nullptr, "", "bad port"},
      {"http://srv:/x", nullptr, "", "bad port"},
      {"http://[::1]:8080/x", "http://[::1]:8080/x", "", ""},
      {"http://[::1]/x", "http://[::1]/x", "", ""},
      {"https://[2001:db8::7]:8443/v", "https://[2001:db8::7]:8443/v", "", ""},
      {"ftp://bob@[::1]:2121/f.bin", "ftp://[::1]:2121/f.bin", "bob", ""},
      {"http://[::1]:99999/x", nullptr, "", "bad port"},
      {"http://[::1]:/x", nullptr, "", "bad port"},
      {"http://[::1/x", nullptr, "", "bad IPv6 address"},
      {"http://[zz]/x", nullptr, "", "bad IPv6 address"},
      {"http://[::1]x/x", nullptr, "", "bad IPv6 address"},
      // A line break once decoded would end the server's command line.
      {"ftp://srv/pub/a.bin%0d%0aDELE%20important.txt", nullptr, "", "line break"},
      {"ftp://srv/pub/a.bin%0Aquit", nullptr, "", "line break"},
      {"ftp://bob%0d@srv/f.bin", nullptr, "", "line break"},
      {"rtsp://srv/s.rm%0d%0aX:1", nullptr, "", "line break"},
      {"mms://srv/a%00b", nullptr, "", "line break"},
      {"ftp://srv/pub/a%250d.bin", "ftp://srv/pub/a%250d.bin", "", ""},
      // An HTTP target is sent as written: its query may hold one.
      {"http://srv/q?t=a%0Ab", "http://srv/q?t=a%0Ab", "", ""},
  };
  for (const Case& c : cases) {
    CheckedAddress address;
    std::string error;
    const bool ok = CheckAddress(c.text, &address, &error);
    EXPECT_EQ(ok, c.url != nullptr) << c.text << ": " << error;
    if (ok && c.url) {
      EXPECT_EQ(address.url, c.url);
      EXPECT_EQ(address.user, c.user);
    } else if (!ok) {
      EXPECT_NE(error.find(c.error), std::string::npos) << c.text << ": " << error;
      EXPECT_EQ(error.find("pw"), std::string::npos) << "the password was repeated: " << error;
    }
  }
}

TEST(ProxyTest, ReadsTheProxyAddress) {
  struct Case {
    const char* text;
    const char* hostPort;  // nullptr: refused
    const char* error;     // part of the reason when refused
  };
  const Case cases[] = {
      {"proxy:3128", "proxy:3128", ""},
      {"http://proxy:3128", "proxy:3128", ""},
      {"HTTP://proxy:3128/", "proxy:3128", ""},
      {"proxy", "proxy", ""},
      {"http://127.0.0.1:8080/some/path", "127.0.0.1:8080", ""},
      {"[::1]:3128", "[::1]:3128", ""},
      {"http://[::1]", "[::1]", ""},
      // Credentials ride along to the engine, which gives them to the proxy alone.
      {"http://user:s3cret@proxy:3128", "user:s3cret@proxy:3128", ""},
      {"user@proxy:3128", "user@proxy:3128", ""},
      {"me:s3cret@proxy:0", nullptr, "bad proxy port"},
      {"socks5://proxy:1080", nullptr, "only an http:// proxy"},
      {"socks5://me:s3cret@proxy:1080", nullptr, "'socks5://proxy:1080': only an http:// proxy"},
      {"https://proxy:443", nullptr, "only an http:// proxy"},
      {"proxy:0", nullptr, "bad proxy port"},
      {"proxy:99999", nullptr, "bad proxy port"},
      {"proxy:", nullptr, "bad proxy port"},
      {"proxy:x", nullptr, "bad proxy port"},
      {"http://:3128", nullptr, "no proxy host"},
      {"", nullptr, "no proxy host"},
      {"[::1", nullptr, "bad IPv6"},
      {"[::1]x", nullptr, "expected host:port"},
  };
  for (const Case& c : cases) {
    std::string hostPort;
    std::string error;
    const bool ok = ParseProxyAddress(c.text, &hostPort, &error);
    EXPECT_EQ(ok, c.hostPort != nullptr) << c.text << ": " << error;
    if (ok && c.hostPort) {
      EXPECT_EQ(hostPort, c.hostPort) << c.text;
    }
    if (!ok) {
      EXPECT_NE(error.find(c.error), std::string::npos) << c.text << ": " << error;
      EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
    }
  }
}

TEST(ProxyTest, NoProxyListsAsCurlReadsThem) {
  struct Case {
    const char* list;
    const char* host;
    bool matches;
  };
  const Case cases[] = {
      {"*", "anything.example", true},
      {"example.org", "example.org", true},
      {"example.org", "www.example.org", true},
      {".example.org", "www.example.org", true},
      {".example.org", "example.org", true},
      {"example.org", "badexample.org", false},
      {"www.example.org", "example.org", false},
      {"EXAMPLE.org", "Www.Example.ORG.", true},
      {"a.test, example.org ,b.test", "example.org", true},
      {"a.test example.org", "example.org", true},
      {"127.0.0.1", "127.0.0.1", true},
      {"0.0.1", "127.0.0.1", false},
      {"127.0.0.1", "127.0.0.10", false},
      {"::1", "::1", true},
      {"[::1]", "::1", true},
      {"", "example.org", false},
      {",,", "example.org", false},
      {"*.example.org", "www.example.org", false},  // no patterns: "*" stands alone
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NoProxyMatches(c.list, c.host), c.matches) << c.list << " / " << c.host;
  }
}

TEST(ProxyTest, ChoosesFromOptionsAndEnvironment) {
  struct Case {
    const char* name;
    const char* address;
    std::vector<std::pair<const char*, const char*>> env;
    std::optional<std::string> given;  // --proxy
    bool off;                          // --no-proxy
    std::optional<std::string> proxy;  // nullopt: direct; "!": refused
    const char* source;
  };
  const Case cases[] = {
      {"http takes http_proxy", "http://h.test/f", {{"http_proxy", "p:1"}}, {}, false, "p:1", "http_proxy"},
      {"upper-case HTTP_PROXY is not read", "http://h.test/f", {{"HTTP_PROXY", "p:1"}}, {}, false, {}, ""},
      {"https takes https_proxy", "https://h.test/f", {{"https_proxy", "http://p:2"}, {"http_proxy", "p:1"}}, {}, false, "p:2", "https_proxy"},
      {"https takes HTTPS_PROXY", "https://h.test/f", {{"HTTPS_PROXY", "p:2"}}, {}, false, "p:2", "HTTPS_PROXY"},
      {"https ignores http_proxy", "https://h.test/f", {{"http_proxy", "p:1"}}, {}, false, {}, ""},
      {"all_proxy for the rest", "https://h.test/f", {{"all_proxy", "p:3"}}, {}, false, "p:3", "all_proxy"},
      {"ALL_PROXY too", "http://h.test/f", {{"ALL_PROXY", "p:3"}}, {}, false, "p:3", "ALL_PROXY"},
      {"own scheme before all_proxy", "http://h.test/f", {{"all_proxy", "p:3"}, {"http_proxy", "p:1"}}, {}, false, "p:1", "http_proxy"},
      {"empty means unset", "http://h.test/f", {{"http_proxy", ""}, {"all_proxy", "p:3"}}, {}, false, "p:3", "all_proxy"},
      {"ftp goes direct", "ftp://h.test/f", {{"ftp_proxy", "p:4"}, {"all_proxy", "p:3"}}, {}, false, {}, ""},
      {"no_proxy names the host", "http://www.h.test/f", {{"http_proxy", "p:1"}, {"no_proxy", ".h.test"}}, {}, false, {}, ""},
      {"NO_PROXY names the host", "http://h.test/f", {{"http_proxy", "p:1"}, {"NO_PROXY", "h.test"}}, {}, false, {}, ""},
      {"no_proxy names another", "http://h.test/f", {{"http_proxy", "p:1"}, {"no_proxy", "other.test"}}, {}, false, "p:1", "http_proxy"},
      {"no_proxy star", "http://h.test/f", {{"http_proxy", "p:1"}, {"no_proxy", "*"}}, {}, false, {}, ""},
      {"no_proxy address", "http://127.0.0.1:8080/f", {{"http_proxy", "p:1"}, {"no_proxy", "localhost,127.0.0.1"}}, {}, false, {}, ""},
      {"--proxy is for http and https", "ftp://h.test/f", {}, std::string("q:5"), false, {}, ""},
      {"--proxy wins", "http://h.test/f", {{"http_proxy", "p:1"}, {"no_proxy", "*"}}, std::string("http://q:5"), false, "q:5", "--proxy"},
      {"--no-proxy", "https://h.test/f", {{"https_proxy", "p:2"}, {"all_proxy", "p:3"}}, {}, true, {}, ""},
      {"credentials kept for the proxy", "http://h.test/f", {{"http_proxy", "http://me:s3cret@p:1"}}, {}, false, "me:s3cret@p:1", "http_proxy"},
      {"credentials of a proxy not used", "http://h.test/f", {{"http_proxy", "http://me:s3cret@p:1"}, {"no_proxy", "h.test"}}, {}, false, {}, ""},
      {"bad variable", "http://h.test/f", {{"http_proxy", "socks5://p:1080"}}, {}, false, "!", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckedAddress address;
    std::string error;
    ASSERT_TRUE(CheckAddress(c.address, &address, &error)) << error;
    const Environment environment = [&](const char* name) -> std::optional<std::string> {
      for (const auto& [key, value] : c.env) {
        if (std::string(key) == name) return std::string(value);
      }
      return std::nullopt;
    };
    ProxyChoice choice;
    const bool ok = ChooseProxy(address, c.given, c.off, environment, &choice, &error);
    if (c.proxy == "!") {
      EXPECT_FALSE(ok);
      EXPECT_NE(error.find("http_proxy: "), std::string::npos) << error;
      EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
      continue;
    }
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(choice.proxy, c.proxy);
    EXPECT_EQ(choice.source, c.source);
  }
}

TEST(ChecksumTest, ReadsAlgorithmAndDigest) {
  const std::string sha256(64, 'a');
  const std::string sha1(40, 'B');
  const std::string md5 = "0123456789abcdefABCDEF0123456789";
  struct Case {
    std::string text;
    const char* name;  // nullptr: refused
    std::string hex;
    const char* error;
  };
  const Case cases[] = {
      {"sha-256=" + sha256, "sha-256", sha256, ""},
      {"SHA-1=" + sha1, "sha-1", std::string(40, 'b'), ""},
      {"md5=" + md5, "md5", "0123456789abcdefabcdef0123456789", ""},
      {"sha-256=" + sha1, nullptr, "", "64 hex digits"},
      {"md5=" + md5 + "0", nullptr, "", "32 hex digits"},
      {"sha-1=" + std::string(39, 'a') + "g", nullptr, "", "40 hex digits"},
      {"sha256=" + sha256, nullptr, "", "unknown algorithm"},
      {"crc32=0", nullptr, "", "unknown algorithm"},
      {sha256, nullptr, "", "ALGORITHM=HEX"},
      {"sha-256=", nullptr, "", "64 hex digits"},
  };
  for (const Case& c : cases) {
    ExpectedChecksum checksum;
    std::string error;
    const bool ok = ParseChecksum(c.text, &checksum, &error);
    EXPECT_EQ(ok, c.name != nullptr) << c.text << ": " << error;
    if (ok && c.name) {
      EXPECT_EQ(checksum.name, c.name);
      EXPECT_EQ(checksum.hex, c.hex);
    } else if (!ok) {
      EXPECT_NE(error.find(c.error), std::string::npos) << c.text << ": " << error;
    }
  }
}

TEST(HeaderTest, GivesTheLineOrRefuses) {
  struct Case {
    std::string text;
    const char* line;  // nullptr: refused
    const char* error;
  };
  const Case cases[] = {
      {"X-Token: abc", "X-Token: abc", ""},
      {"X-Token:abc", "X-Token: abc", ""},
      {"X-Pad: \t a  b \t", "X-Pad: a  b", ""},
      {"X-Empty:", "X-Empty: ", ""},
      {"Accept-Language: de, en;q=0.5", "Accept-Language: de, en;q=0.5", ""},
      {"Cookie: a=1; b=2", "Cookie: a=1; b=2", ""},
      {"X-Url: http://h:8/x", "X-Url: http://h:8/x", ""},
      {"Host: evil", nullptr, "Host is refused"},
      {"host: evil", nullptr, "is refused"},
      {"RANGE: bytes=0-", nullptr, "is refused"},
      {"User-Agent: x", nullptr, "--user-agent"},
      {"Referer: x", nullptr, "--referer"},
      {"X-A: 1\r\nHost: evil", nullptr, "line breaks"},
      {"X-A: 1\nX-B: 2", nullptr, "line breaks"},
      {"X-A: 1\r", nullptr, "line breaks"},
      {std::string("X-A: 1\0" "2", 8), nullptr, "control characters"},
      {"X-A: \x7f", nullptr, "control characters"},
      {"X A: 1", nullptr, "not a header name"},
      {"X-A\r\nHost: 1", nullptr, "not a header name"},
      {": value", nullptr, "no name"},
      {"NoColon", nullptr, "Name: value"},
  };
  for (const Case& c : cases) {
    std::string line;
    std::string error;
    const bool ok = CheckHeader(c.text, &line, &error);
    EXPECT_EQ(ok, c.line != nullptr) << c.text << ": " << error;
    if (ok && c.line) {
      EXPECT_EQ(line, c.line);
    } else if (!ok) {
      EXPECT_NE(error.find(c.error), std::string::npos) << c.text << ": " << error;
    }
  }
}

TEST(InputListTest, ReadsAddressesWithTheirOptions) {
  struct Entry {
    int line;
    std::string address;
    std::string out;       // empty: none
    std::string checksum;  // empty: none
  };
  struct Case {
    const char* name;
    std::string text;
    std::vector<Entry> entries;  // empty: refused
    const char* error;
  };
  const Case cases[] = {
      {"Plain", "http://a/1\nhttp://a/2", {{1, "http://a/1", "", ""}, {2, "http://a/2", "", ""}}, ""},
      {"CommentsBlanksAndCrLf",
       "\xEF\xBB\xBF# list\r\n\r\n  \t\r\nhttp://a/1 \r\n   # indented comment\r\n  out=x.bin\r\n",
       {{4, "http://a/1", "x.bin", ""}},
       ""},
      {"OutAndChecksum",
       "http://a/1\n\tout = one.bin \n\tchecksum=md5=00\nhttp://a/2\n  checksum=sha-1=ff\n",
       {{1, "http://a/1", "one.bin", "md5=00"}, {4, "http://a/2", "", "sha-1=ff"}},
       ""},
      {"OutWithEqualsInName", "http://a/1\n out=a=b.bin", {{1, "http://a/1", "a=b.bin", ""}}, ""},
      {"OptionBeforeAddress", "# x\n  out=a\nhttp://a/1", {}, "line 2: an indented option"},
      {"UnknownOption", "http://a/1\n  dir=/tmp", {}, "line 2: unknown option 'dir'"},
      {"NotAnOption", "http://a/1\n  http://a/2", {}, "line 2: expected out=NAME"},
      {"OutTwice", "http://a/1\n out=a\n out=b", {}, "line 3: out= given twice"},
      {"EmptyOut", "http://a/1\n out=", {}, "line 2: out= is empty"},
      // Names from a list stay inside the -o folder.
      {"OutClimbsOut", "http://a/1\n out=../../x", {}, "line 2: out=../../x is refused"},
      {"OutIsParent", "http://a/1\n out=..", {}, "line 2: out=.. is refused"},
      {"OutIsTheFolder", "http://a/1\n out=.", {}, "line 2: out=. is refused"},
      {"OutInASubfolder", "http://a/1\n out=sub/x.bin", {}, "path separator"},
      {"OutWithBackslash", "http://a/1\n out=..\\x.bin", {}, "path separator"},
      {"OutWholePath", "http://a/1\n out=/etc/x", {}, "path separator"},
      {"OutWithDotsInName", "http://a/1\n out=a..b.bin", {{1, "http://a/1", "a..b.bin", ""}}, ""},
      {"NothingToDownload", "# only\n\n", {}, "no addresses"},
      {"Empty", "", {}, "no addresses"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<InputEntry> entries;
    std::string error;
    const bool ok = ParseInputList(c.text, &entries, &error);
    EXPECT_EQ(ok, !c.entries.empty()) << error;
    if (!ok) {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      continue;
    }
    ASSERT_EQ(entries.size(), c.entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].line, c.entries[i].line);
      EXPECT_EQ(entries[i].address, c.entries[i].address);
      EXPECT_EQ(entries[i].out.value_or(""), c.entries[i].out);
      EXPECT_EQ(entries[i].checksum.value_or(""), c.entries[i].checksum);
    }
  }
}

TEST(ProgressTest, FormatsSizesTimesAndTheLine) {
  EXPECT_EQ(FormatBytes(0), "0 B");
  EXPECT_EQ(FormatBytes(1023), "1023 B");
  EXPECT_EQ(FormatBytes(1536), "1.50 KiB");
  EXPECT_EQ(FormatBytes(15 * 1024 * 1024 + 300 * 1024), "15.3 MiB");
  EXPECT_EQ(FormatBytes(int64_t{1} << 30), "1.00 GiB");
  EXPECT_EQ(FormatDuration(7), "7s");
  EXPECT_EQ(FormatDuration(125), "2m05s");
  EXPECT_EQ(FormatDuration(3720), "1h02m");
  EXPECT_EQ(FormatDuration(-1), "--");

  EXPECT_EQ(ProgressLine({1000, 250, 100}, 0), " 25.0%  250 B / 1000 B  100 B/s  ETA 8s");
  EXPECT_EQ(ProgressLine({-1, 4096, 0}, 0), "4.00 KiB  0 B/s");
  EXPECT_EQ(ProgressLine({1000, 250, 0}, 0), " 25.0%  250 B / 1000 B  0 B/s  ETA --");
  // A stream's reckoned size is marked as such.
  EXPECT_EQ(ProgressLine({4 << 20, 1 << 20, 0, true}, 0),
            " 25.0%  1.00 MiB / ~4.00 MiB  0 B/s  ETA --");

  const std::string bar = ProgressLine({1000, 500, 100}, 80);
  EXPECT_EQ(bar.front(), '[');
  EXPECT_LT(bar.size(), 80u);  // the last column stays free, or the terminal wraps
  EXPECT_NE(bar.find("=>"), std::string::npos);
}

// On a terminal the line fits in width - 1 columns: the bar, of fixed width,
// when there is room, then the numbers that fit, the time left given up first.
TEST(ProgressTest, LineFitsTheTerminal) {
  struct Case {
    ProgressSample sample;
    int width;
    std::string line;  // "[" alone: a bar, then the numbers as with no width
  };
  const ProgressSample half{1000, 500, 100};
  const ProgressSample big{50LL << 30, 20LL << 30, 12.5 * 1024 * 1024};
  const std::string halfNumbers = " 50.0%  500 B / 1000 B  100 B/s  ETA 5s";
  const Case cases[] = {
      {half, 200, "[" + std::string(kProgressBarWidth / 2, '=') + ">" +
                      std::string(kProgressBarWidth / 2 - 1, ' ') + "] " + halfNumbers},
      {half, 80, "["},
      {half, static_cast<int>(halfNumbers.size()) + kProgressBarWidth + 4, "["},
      {half, static_cast<int>(halfNumbers.size()) + kProgressBarWidth + 3, halfNumbers},
      {half, 40, halfNumbers},
      {half, 39, " 50.0%  500 B / 1000 B  100 B/s"},
      {half, 24, " 50.0%  500 B / 1000 B"},
      {half, 12, " 50.0%"},
      {half, 4, " 50"},
      {big, 40, " 40.0%  20.0 GiB / 50.0 GiB  12.5 MiB/s"},
      {{-1, 4096, 0}, 80, "4.00 KiB  0 B/s"},
      {{-1, 4096, 0}, 10, "4.00 KiB"},
  };
  for (const Case& c : cases) {
    const std::string line = ProgressLine(c.sample, c.width);
    SCOPED_TRACE("width " + std::to_string(c.width) + ": " + line);
    EXPECT_LT(line.size(), static_cast<size_t>(c.width));
    if (c.line == "[") {
      EXPECT_EQ(line.substr(0, 1), "[");
      EXPECT_EQ(line.find(']'), static_cast<size_t>(kProgressBarWidth + 1));
      EXPECT_EQ(line.substr(kProgressBarWidth + 3), ProgressLine(c.sample, 0));
    } else {
      EXPECT_EQ(line, c.line);
    }
  }
}

TEST(ProgressTest, ElapsedTimeAndAverageSpeed) {
  EXPECT_EQ(FormatElapsed(0), "0.0s");
  EXPECT_EQ(FormatElapsed(2.44), "2.4s");
  EXPECT_EQ(FormatElapsed(65), "1m05s");
  EXPECT_EQ(ElapsedAndAverage(2, 3 * 1024 * 1024), "in 2.0s, 1.50 MiB/s on average");
  EXPECT_EQ(ElapsedAndAverage(0, 100), "in 0.0s, 0 B/s on average");
}

}  // namespace
}  // namespace zorvane::cli
