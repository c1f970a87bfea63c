// Netscape cookie files read as hostile input and written back as curl and
// wget read them.
#include "cli/cookie_file.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zorvane::cli {
namespace {

constexpr std::int64_t kNow = 1700000000;

TEST(CookieFileTest, ReadsWhatCurlAndWgetWrite) {
  const std::string text =
      "# Netscape HTTP Cookie File\n"
      "# https://curl.se/docs/http-cookies.html\n"
      "\n"
      ".example.org\tTRUE\t/\tFALSE\t1800000000\tdomainwide\tv1\r\n"
      "host.example.org\tFALSE\t/app\tTRUE\t0\tsession\tv2\n"
      "#HttpOnly_Host.Example.org\tFALSE\t/\tFALSE\t1800000000\thidden\tv3\n"
      "example.net\tTRUE\t/\tFALSE\t1800000000\tflagged\t\n"
      "old.example.org\tFALSE\t/\tFALSE\t1600000000\texpired\tv5\n";
  std::vector<CookieJar::Cookie> cookies;
  std::string error;
  ASSERT_TRUE(ParseCookieFile(text, kNow, &cookies, &error)) << error;
  ASSERT_EQ(cookies.size(), 4u);
  EXPECT_EQ(cookies[0].domain, "example.org");
  EXPECT_FALSE(cookies[0].hostOnly);
  EXPECT_EQ(cookies[0].expires, 1800000000);
  EXPECT_EQ(cookies[0].value, "v1");
  EXPECT_TRUE(cookies[1].hostOnly);
  EXPECT_TRUE(cookies[1].secure);
  EXPECT_EQ(cookies[1].path, "/app");
  EXPECT_EQ(cookies[1].expires, -1) << "0 is a session cookie";
  EXPECT_EQ(cookies[2].domain, "host.example.org");
  EXPECT_TRUE(cookies[2].httpOnly);
  EXPECT_FALSE(cookies[3].hostOnly) << "TRUE without a leading dot";
  EXPECT_EQ(cookies[3].value, "");
}

struct BadCase {
  const char* name;
  std::string text;
  const char* error;
};

class CookieFileRefusalTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(CookieFileRefusalTest, NamesTheLine) {
  std::vector<CookieJar::Cookie> cookies;
  std::string error;
  EXPECT_FALSE(ParseCookieFile(GetParam().text, kNow, &cookies, &error));
  EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
}

std::string ManyCookies(size_t n) {
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    text += "a.example\tFALSE\t/\tFALSE\t0\tc" + std::to_string(i) + "\tv\n";
  }
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CookieFileRefusalTest,
    ::testing::Values(
        BadCase{"SixFields", "# x\na.example\tFALSE\t/\tFALSE\t0\tname\n", "line 2: a cookie has 7"},
        BadCase{"EightFields", "a.example\tFALSE\t/\tFALSE\t0\tn\tv\tw\n", "this line 8"},
        BadCase{"SpacesForTabs", "a.example FALSE / FALSE 0 n v\n", "this line 1"},
        BadCase{"Flag", "a.example\tyes\t/\tFALSE\t0\tn\tv\n", "TRUE or FALSE"},
        BadCase{"Expiry", "a.example\tFALSE\t/\tFALSE\t-5\tn\tv\n", "expiry"},
        BadCase{"HugeExpiry", "a.example\tFALSE\t/\tFALSE\t99999999999999999999\tn\tv\n",
                "expiry"},
        BadCase{"Path", "a.example\tFALSE\tdir\tFALSE\t0\tn\tv\n", "path"},
        BadCase{"NoDomain", "\tFALSE\t/\tFALSE\t0\tn\tv\n", "domain"},
        BadCase{"DotOnly", ".\tTRUE\t/\tFALSE\t0\tn\tv\n", "domain"},
        BadCase{"NoName", "a.example\tFALSE\t/\tFALSE\t0\t\tv\n", "name"},
        BadCase{"ControlInValue", "a.example\tFALSE\t/\tFALSE\t0\tn\tv\x01\n", "name"},
        BadCase{"SemicolonInValue", "a.example\tFALSE\t/\tFALSE\t0\tn\tv; x=1\n", "name"},
        BadCase{"LongLine", "a.example\tFALSE\t/\tFALSE\t0\tn\t" + std::string(9000, 'v'),
                "longer than 8192"},
        BadCase{"TooMany", ManyCookies(kMaxCookies + 1), "more than 3000 cookies"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CookieFileTest, WritesWhatItReadsBack) {
  std::vector<CookieJar::Cookie> cookies(4);
  cookies[0] = {"a", "1", "example.org", false, "/", false, false, 1800000000};
  cookies[1] = {"b", "2", "host.example.org", true, "/app", true, true, 1800000000};
  cookies[2] = {"s", "3", "host.example.org", true, "/", false, false, -1};
  cookies[3] = {"gone", "4", "host.example.org", true, "/", false, false, kNow - 1};
  for (const bool keep : {false, true}) {
    const std::string text = FormatCookieFile(cookies, kNow, keep);
    EXPECT_TRUE(text.starts_with("# Netscape HTTP Cookie File\n"));
    EXPECT_NE(text.find("#HttpOnly_host.example.org\tFALSE\t/app\tTRUE\t1800000000\tb\t2\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(".example.org\tTRUE\t/\tFALSE\t1800000000\ta\t1\n"), std::string::npos);
    std::vector<CookieJar::Cookie> back;
    std::string error;
    ASSERT_TRUE(ParseCookieFile(text, kNow, &back, &error)) << error;
    ASSERT_EQ(back.size(), keep ? 3u : 2u) << text;
    for (size_t i = 0; i < back.size(); ++i) {
      EXPECT_EQ(back[i].name, cookies[i].name);
      EXPECT_EQ(back[i].value, cookies[i].value);
      EXPECT_EQ(back[i].domain, cookies[i].domain);
      EXPECT_EQ(back[i].hostOnly, cookies[i].hostOnly);
      EXPECT_EQ(back[i].path, cookies[i].path);
      EXPECT_EQ(back[i].secure, cookies[i].secure);
      EXPECT_EQ(back[i].httpOnly, cookies[i].httpOnly);
      EXPECT_EQ(back[i].expires, cookies[i].expires);
    }
  }
}

TEST(CookieFileTest, LeavesOutWhatTheFormatCannotCarry) {
  std::vector<CookieJar::Cookie> cookies(2);
  cookies[0] = {"tab", "a\tb", "example.org", true, "/", false, false, 1800000000};
  cookies[1] = {"line", "a\nb", "example.org", true, "/", false, false, 1800000000};
  const std::string text = FormatCookieFile(cookies, kNow, true);
  EXPECT_EQ(text.find("tab"), std::string::npos);
  EXPECT_EQ(text.find("line"), std::string::npos);
}

}  // namespace
}  // namespace zorvane::cli
