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
};

// "512 B", "1.5 KiB", "12.3 MiB", "1.00 GiB".
std::string FormatBytes(int64_t bytes);
// "7s", "2m05s", "1h02m"; "--" when not known.
std::string FormatDuration(int64_t seconds);
// Percentage, done of total, rate and time left. With width > 0 a bar fills
// what the numbers leave of that many columns.
std::string ProgressLine(const ProgressSample& sample, int width);

}  // namespace zorvane::cli
