/*
 * Turns byte counts, rates and durations into short display texts and assembles them into the
 * progress line. FormatBytes scales by 1024 up to TiB with about three significant digits, and
 * FormatDuration and FormatElapsed render times. ProgressLine joins its parts with two blanks.
 * When a width is given, it puts a bar in front if everything fits, and otherwise drops parts from
 * the end until the line fits.
 */
#include "cli/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace zorvane::cli {
namespace {

// Formats a single double and its unit; anything longer than 63 characters is cut off.
std::string Printf(const char* format, double value, const char* unit) {
  char text[64];
  std::snprintf(text, sizeof text, format, value, unit);
  return text;
}

}  // namespace

std::string FormatBytes(int64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024;
  int unit = 0;
  // Stops at TiB, so 1536 bytes gives 1.5 and "1.50 KiB", while 2^51 bytes stays in TiB as "2048
  // TiB".
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  // Three significant digits keep the line from jumping about.
  const char* format = value < 10 ? "%.2f %s" : value < 100 ? "%.1f %s" : "%.0f %s";
  std::string text = Printf(format, value, kUnits[unit]);
  return text;
}

std::string FormatDuration(int64_t seconds) {
  if (seconds < 0) return "--";
  char text[32];
  if (seconds < 60) {
    std::snprintf(text, sizeof text, "%llds", static_cast<long long>(seconds));
  } else if (seconds < 3600) {
    std::snprintf(text, sizeof text, "%lldm%02llds", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  } else {
    // Hours drop the seconds: 3725 s is 3725/3600 = 1 hour and 3725/60 % 60 = 2 minutes, "1h02m".
    std::snprintf(text, sizeof text, "%lldh%02lldm", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60));
  }
  return text;
}

std::string FormatElapsed(double seconds) {
  if (seconds < 0) seconds = 0;
  if (seconds < 10) {
    char text[16];
    std::snprintf(text, sizeof text, "%.1fs", seconds);
    return text;
  }
  // Rounds to the nearest second, so 59.6 s becomes 60 and "1m00s".
  return FormatDuration(static_cast<int64_t>(seconds + 0.5));
}

std::string ElapsedAndAverage(double seconds, int64_t bytes) {
  // A zero or negative time reports a rate of 0 rather than dividing by zero.
  const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
  return "in " + FormatElapsed(seconds) + ", " + FormatBytes(static_cast<int64_t>(rate)) +
         "/s on average";
}

std::string ProgressLine(const ProgressSample& sample, int width) {
  const bool known = sample.total > 0;
  // The parts in the order they are given up when the line is too wide: the
  // time left first, the percentage last.
  std::vector<std::string> parts;
  double fraction = 0;
  if (known) {
    fraction = static_cast<double>(sample.done) / static_cast<double>(sample.total);
    // Done can exceed total when total is an estimate; clamping keeps the percentage and bar at
    // most 100%.
    if (fraction > 1) fraction = 1;
    char percent[16];
    std::snprintf(percent, sizeof percent, "%5.1f%%", fraction * 100);
    parts.push_back(percent);
    parts.push_back(FormatBytes(sample.done) + " / " + (sample.estimated ? "~" : "") +
                    FormatBytes(sample.total));
  } else {
    parts.push_back(FormatBytes(sample.done));
  }
  parts.push_back(FormatBytes(static_cast<int64_t>(sample.bytesPerSecond)) + "/s");
  if (known) {
    // Stays -1, shown as "--", while the rate is below 1 byte per second.
    int64_t left = -1;
    if (sample.done >= sample.total) {
      left = 0;
    } else if (sample.bytesPerSecond >= 1) {
      left = static_cast<int64_t>(
          std::ceil(static_cast<double>(sample.total - sample.done) / sample.bytesPerSecond));
    }
    parts.push_back("ETA " + FormatDuration(left));
  }
  auto join = [&parts] {
    std::string line;
    for (const std::string& part : parts) line += (line.empty() ? "" : "  ") + part;
    return line;
  };
  std::string numbers = join();
  if (width <= 0) return numbers;

  // The last column stays free: writing into it makes some terminals wrap.
  const size_t room = static_cast<size_t>(std::max(width - 1, 1));
  const size_t barColumns = kProgressBarWidth + 3;  // "[", "]" and a blank
  // With width 80, room is 79 and the bar takes 27 columns, so numbers of up to 52 characters get
  // a bar.
  if (known && numbers.size() + barColumns <= room) {
    // At fraction 0.5, 12 '=' are followed by '>' at index 12; at 1.0 all 24 are '=' and no '>' is
    // drawn.
    const int filled = static_cast<int>(fraction * kProgressBarWidth);
    std::string bar(kProgressBarWidth, ' ');
    for (int i = 0; i < filled; ++i) bar[i] = '=';
    if (filled < kProgressBarWidth) bar[filled] = '>';
    return "[" + bar + "] " + numbers;
  }
  // The first part is always kept, and the loop below cuts it to room if it is still too wide.
  while (numbers.size() > room && parts.size() > 1) {
    parts.pop_back();
    numbers = join();
  }
  if (numbers.size() > room) numbers.resize(room);
  return numbers;
}

}  // namespace zorvane::cli
