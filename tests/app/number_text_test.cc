/*
 * Checks the helpers that turn byte counts, speeds and times into the window's figures. NumberText
 * rounds to two places and drops trailing zeros, and the size, amount, speed, progress and
 * time-left texts are expected to read that way. Each test runs a table of inputs against the
 * exact strings expected.
 */
#include "app/number_text.h"

#include <gtest/gtest.h>

namespace zorvane::app {
namespace {

TEST(NumberTextTest, RoundsToTwoPlacesWithoutTrailingZeros) {
  // The table expects -0.001 to read "0", with no minus sign, and 0.005 to round up to "0.01".
  const std::pair<double, std::string> cases[] = {
      {3.5, "3.5"},         {1.4305, "1.43"},     {120.5625, "120.56"}, {0, "0"},
      {12, "12"},           {0.125, "0.13"},      {0.004, "0"},         {0.005, "0.01"},
      {2.999, "3"},         {1024, "1024"},       {-1.5, "-1.5"},       {-0.001, "0"},
      {123456789.125, "123456789.13"},            {1.10, "1.1"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(NumberText(value), text) << "value " << value;
  }
}

TEST(NumberTextTest, UnitsOfSizeAmountAndSpeed) {
  // Worked units: SizeText divides by 1048576 (3.5 × 1048576 gives "3.5Mb"); DoneText divides
  // 123456 by 1024 to get 120.5625, shown as "120.56KB"; SpeedText gives 49664 / 1024 = 48.5 as
  // "48.5kb/秒".
  EXPECT_EQ(SizeText(3.5 * 1048576), "3.5Mb");
  EXPECT_EQ(SizeText(1048576), "1Mb");
  EXPECT_EQ(SizeText(1.4305 * 1048576), "1.43Mb");
  EXPECT_EQ(DoneText(123456), "120.56KB");
  EXPECT_EQ(DoneText(0), "0KB");
  EXPECT_EQ(SpeedText(50 * 1024), "50kb/秒");
  EXPECT_EQ(SpeedText(0), "0kb/秒");
  EXPECT_EQ(SpeedText(49664), "48.5kb/秒");
}

TEST(NumberTextTest, ProgressPositionIsCutTowardZero) {
  struct Case {
    double done;
    double size;
    int position;
  };
  // A size of 0 always gives 0, done beyond size stops at 100, and 1/3 is cut to 33, not rounded.
  const Case cases[] = {
      {0, 0, 0},     {500, 0, 0},      {0, 1000, 0},   {999, 1000, 99},
      {1000, 1000, 100}, {374, 1000, 37}, {1, 3, 33},   {2, 3, 66},
      {1500, 1000, 100},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProgressPosition(c.done, c.size), c.position) << c.done << "/" << c.size;
  }
}

TEST(NumberTextTest, TimeLeftInWholeSecondsRoundedUp) {
  const struct {
    double left, speed;
    std::string text;
  } cases[] = {
      {5 * 1024, 1024, "剩余 0:05"},   {5 * 1024 + 1, 1024, "剩余 0:06"},
      {754 * 1000, 1000, "剩余 12:34"}, {3723 * 10.0, 10, "剩余 1:02:03"},
      {0, 0, "剩余 0:00"},             {-5, 100, "剩余 0:00"},
      {100, 0, "剩余 --:--"},          {1e18, 1, "剩余 9999:59:59"},
  };
  for (const auto& c : cases) EXPECT_EQ(TimeLeftText(c.left, c.speed), c.text) << c.left;
}

}  // namespace
}  // namespace zorvane::app
