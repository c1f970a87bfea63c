// The pure parts of zorvane-get: rates, times, addresses, checksums, headers,
// input lists and progress texts.
#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/address.h"
#include "cli/checksum.h"
#include "cli/input_file.h"
#include "cli/options.h"
#include "cli/progress.h"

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
    }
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

  const std::string bar = ProgressLine({1000, 500, 100}, 80);
  EXPECT_EQ(bar.front(), '[');
  EXPECT_LT(bar.size(), 80u);  // the last column stays free, or the terminal wraps
  EXPECT_NE(bar.find("=>"), std::string::npos);
}

}  // namespace
}  // namespace zorvane::cli
