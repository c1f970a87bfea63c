// Texts of the progress display: sizes, rates, time left and the one status
// line that is redrawn on a terminal or printed once a second elsewhere.
#pragma once

#include <cstdint>
#include <string>

namespace zorvane::cli {

struct ProgressSample {
  int64_t total = -1;  // bytes; -1 while unknown
  int64_t done = 0;
  double bytesPerSecond = 0;
  bool estimated = false;  // total is a reckoning, shown as "~12.3 MiB"
};

// "512 B", "1.5 KiB", "12.3 MiB", "1.00 GiB".
std::string FormatBytes(int64_t bytes);
// "7s", "2m05s", "1h02m"; "--" when not known.
std::string FormatDuration(int64_t seconds);
// Columns of the bar between its brackets.
inline constexpr int kProgressBarWidth = 24;

// Percentage, done of total, rate and time left. With width > 0 the line
// fits in width - 1 columns: a bar of kProgressBarWidth in front when there
// is room, and otherwise the numbers that fit, the time left given up first.
std::string ProgressLine(const ProgressSample& sample, int width);
// "2.4s" under ten seconds, then as FormatDuration: the time a download took.
std::string FormatElapsed(double seconds);
// The closing words of a finished download: "in 2.4s, 12.3 MiB/s on average".
std::string ElapsedAndAverage(double seconds, int64_t bytes);

}  // namespace zorvane::cli
