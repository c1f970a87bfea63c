// The pure parts of zorvane-get: rates, times, addresses and progress texts.
#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "cli/address.h"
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
