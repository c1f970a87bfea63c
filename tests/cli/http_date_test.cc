// HTTP dates as Last-Modified and If-Modified-Since carry them: the three
// forms read strictly, junk refused, and the written form.
#include "http/http_date.h"

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace zorvane::cli {
namespace {

constexpr std::int64_t kExample = 784111777;  // 1994-11-06 08:49:37 UTC

// One input and the seconds since 1970 it should give, or nullopt where the text must be refused;
// the cookie cases below use this type too.
struct DateCase {
  const char* text;
  std::optional<std::int64_t> seconds;
};

class HttpDateTest : public ::testing::TestWithParam<DateCase> {};

// The optional is compared whole, so a refused text must come back as nullopt and an accepted one
// with exactly the given seconds.
TEST_P(HttpDateTest, ReadsOnlyWhatTheFormsAllow) {
  EXPECT_EQ(ParseHttpDate(GetParam().text), GetParam().seconds) << GetParam().text;
}

// The three HTTP forms give the same instant, and names are read in any case. A weekday is not
// matched against the date: Nov 16 1994 was a Wednesday, yet "Sun" passes. A leap second :60 folds
// into :59, giving 1483228799, one below 2017's first second, 1483228800. Refused: blanks at
// either end, a one-digit day or two-digit year in the first form, a zone other than GMT,
// out-of-range fields, 31 Nov, 29 Feb 1900 (not a leap year), year 0000, parts of two forms mixed,
// and a line break inside.
INSTANTIATE_TEST_SUITE_P(
    Cases, HttpDateTest,
    ::testing::Values(
        DateCase{"Sun, 06 Nov 1994 08:49:37 GMT", kExample},
        DateCase{"Sunday, 06-Nov-94 08:49:37 GMT", kExample},
        DateCase{"Sun Nov  6 08:49:37 1994", kExample},
        DateCase{"SUN, 06 NOV 1994 08:49:37 GMT", kExample},
        DateCase{"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        DateCase{"Tue, 29 Feb 2000 00:00:00 GMT", 951782400},
        DateCase{"Thursday, 01-Jan-70 00:00:00 GMT", 0},
        DateCase{"Friday, 01-Jan-38 00:00:00 GMT", 2145916800},
        DateCase{"Sun Nov 16 08:49:37 1994", kExample + 10 * 86400},
        DateCase{"Sat, 31 Dec 2016 23:59:60 GMT", 1483228799},  // a leap second
        DateCase{"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
        DateCase{"", std::nullopt},
        DateCase{"junk", std::nullopt},
        DateCase{"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
        DateCase{" Sun, 06 Nov 1994 08:49:37 GMT", std::nullopt},
        DateCase{"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
        DateCase{"Sun, 06 Nov 94 08:49:37 GMT", std::nullopt},
        DateCase{"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
        DateCase{"Sun, 06 Nov 1994 08:49 GMT", std::nullopt},
        DateCase{"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
        DateCase{"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
        DateCase{"Sun, 31 Nov 1994 08:49:37 GMT", std::nullopt},
        DateCase{"Mon, 29 Feb 1900 00:00:00 GMT", std::nullopt},
        DateCase{"Sun, 00 Nov 1994 08:49:37 GMT", std::nullopt},
        DateCase{"Sun, 06 Nox 1994 08:49:37 GMT", std::nullopt},
        DateCase{"Sunday, 06 Nov 1994 08:49:37 GMT", std::nullopt},
        DateCase{"Sun, 06-Nov-94 08:49:37 GMT", std::nullopt},
        DateCase{"Sun Nov 6 08:49:37 1994", std::nullopt},
        DateCase{"Sun Nov  6 08:49:37 1994 GMT", std::nullopt},
        DateCase{"Sun, 06 Nov 0000 08:49:37 GMT", std::nullopt},
        DateCase{"Sun, 06 Nov 1994 08:49:37 GMT\r\nX: y", std::nullopt},
        DateCase{"Sun, -6 Nov 1994 08:49:37 GMT", std::nullopt},
        DateCase{"1994-11-06T08:49:37Z", std::nullopt},
        DateCase{"784111777", std::nullopt}));

// Given the present, a two-digit year is the one within 50 years ahead of it,
// else of the century before (as Retry-After and Last-Modified read it).
TEST(HttpDateTest, TwoDigitYearsFollowThePresent) {
  constexpr std::int64_t k2026 = 1781222400;  // 2026-06-12
  constexpr std::int64_t k1994 = kExample;
  struct Case {
    const char* text;
    std::int64_t now;
    std::optional<std::int64_t> seconds;
  };
  // With now in 2026, 70 reads as 2070, 44 years ahead, giving 36525 days × 86400 = 3155760000. 77
  // would be 2077, 51 years ahead, so it drops to 1977. With now in 1994, 70 reads as 1970, since
  // 2070 is 76 years ahead.
  const Case cases[] = {
      {"Sunday, 06-Nov-94 08:49:37 GMT", k2026, kExample},
      {"Sunday, 06-Nov-94 08:49:37 GMT", k1994, kExample},
      {"Thursday, 01-Jan-70 00:00:00 GMT", k1994, 0},
      {"Tuesday, 01-Jan-70 00:00:00 GMT", k2026, 3155760000},  // 2070: within 50 years
      {"Saturday, 01-Jan-77 00:00:00 GMT", k2026, 220924800},  // 2077 is too far: 1977
      {"Sunday, 06-Nov-94 08:49:37 GMT", std::int64_t{1} << 62, std::nullopt},
      // The four-digit forms do not depend on it.
      {"Sun, 06 Nov 1994 08:49:37 GMT", k2026, kExample},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseHttpDate(c.text, c.now), c.seconds) << c.text << " at " << c.now;
  }
}

// Every proper prefix of each form, from the empty string to all but the last character, is
// refused.
TEST(HttpDateTest, NoPrefixOfADateIsOne) {
  for (const std::string date : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                                 "Sun Nov  6 08:49:37 1994"}) {
    for (size_t n = 0; n < date.size(); ++n) {
      EXPECT_EQ(ParseHttpDate(date.substr(0, n)), std::nullopt) << date.substr(0, n);
      // A NUL put at each place must also make the text refused, so the parser does not stop at a
      // NUL. The copy is needed because date is const and insert changes its string.
      EXPECT_EQ(ParseHttpDate(std::string(date).insert(n, 1, '\0')), std::nullopt);
    }
  }
}

// Output is the first form in GMT, with a two-digit day, for times before 1970 as well.
TEST(HttpDateTest, WritesTheFixedForm) {
  EXPECT_EQ(FormatHttpDate(kExample), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(FormatHttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(FormatHttpDate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
  // One second before 0 is the last second of 1969, so negative times are written, not refused.
  EXPECT_EQ(FormatHttpDate(-1), "Wed, 31 Dec 1969 23:59:59 GMT");
  // Each written date reads back to the same second, including -86400 × 365, which is 1969-01-01
  // because 1969 has 365 days.
  for (const std::int64_t t : {std::int64_t{0}, kExample, std::int64_t{1445412480},
                               std::int64_t{4102444799}, std::int64_t{-86400 * 365}}) {
    EXPECT_EQ(ParseHttpDate(FormatHttpDate(t)), t) << FormatHttpDate(t);
  }
}

}  // namespace
// Cookie Expires values read the lenient way servers need: the HTTP forms,
// the Netscape form with dashes and a four-digit year, JavaScript's
// toString, two-digit years; nothing with a part missing or out of range.
TEST(CookieDateTest, ReadsTheFormsServersWrite) {
  constexpr std::int64_t k2021 = 1623233894;  // 2021-06-09 10:18:14 UTC
  // Unlike ParseHttpDate, these accept a four-digit year with dashes, the UTC zone, JavaScript's
  // GMT+0000 with its parenthesized name, no weekday, a full month name in lower case, and no zone
  // at all. 99 reads as 1999 (946684799 is one second before 2000). 1601 is taken while the last
  // second of 1600 is not, and 2^31 seconds reads fine. Seconds 60 are refused here, where the
  // HTTP reader takes a leap second, and so is any field with an extra digit.
  const DateCase cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", kExample},
      {"Sunday, 06-Nov-94 08:49:37 GMT", kExample},
      {"Sun Nov  6 08:49:37 1994", kExample},
      {"Wed, 09-Jun-2021 10:18:14 GMT", k2021},
      {"Wed, 09 Jun 2021 10:18:14 UTC", k2021},
      {"Wed Jun 09 2021 10:18:14 GMT+0000 (Coordinated Universal Time)", k2021},
      {"09-june-21 10:18:14", k2021},
      {"Wed,09-JUN-2021 10:18:14", k2021},
      {"Fri, 31 Dec 99 23:59:59 GMT", 946684799},
      {"Tue, 01 Jan 69 00:00:00 GMT", 3124224000},  // 00-69 are 20xx
      {"Mon, 01 Jan 1601 00:00:00 GMT", -11644473600},
      {"Tue, 19 Jan 2038 03:14:08 GMT", 2147483648},
      {"Wed, 09-Jun-2021", std::nullopt},           // no time
      {"Wed, Jun-2021 10:18:14 GMT", std::nullopt},  // no day
      {"Wed, 09 2021 10:18:14 GMT", std::nullopt},   // no month
      {"Wed, 09 Jun 10:18:14 GMT", std::nullopt},    // no year
      {"Sun, 31 Dec 1600 23:59:59 GMT", std::nullopt},
      {"Wed, 31 Jun 2021 10:18:14 GMT", std::nullopt},
      {"Mon, 29 Feb 2021 10:18:14 GMT", std::nullopt},
      {"Wed, 09 Jun 2021 24:00:00 GMT", std::nullopt},
      {"Wed, 09 Jun 2021 10:60:00 GMT", std::nullopt},
      {"Wed, 09 Jun 2021 10:18:60 GMT", std::nullopt},
      {"Wed, 009 Jun 2021 10:18:14 GMT", std::nullopt},
      {"Wed, 09 Jun 20210 10:18:14 GMT", std::nullopt},
      {"Wed, 09 Jun 2021 100:18:14 GMT", std::nullopt},
      {"", std::nullopt},
      {"1623233894", std::nullopt},
  };
  // The text is streamed after a failure so the message names the case.
  for (const DateCase& c : cases) {
    EXPECT_EQ(ParseCookieDate(c.text), c.seconds) << c.text;
  }
}

}  // namespace zorvane::cli
