#include "cli/progress.h"

#include <cmath>
#include <cstdio>

namespace zorvane::cli {
namespace {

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
    std::snprintf(text, sizeof text, "%lldh%02lldm", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60));
  }
  return text;
}

std::string ProgressLine(const ProgressSample& sample, int width) {
  const bool known = sample.total > 0;
  std::string numbers;
  double fraction = 0;
  if (known) {
    fraction = static_cast<double>(sample.done) / static_cast<double>(sample.total);
    if (fraction > 1) fraction = 1;
    char percent[16];
    std::snprintf(percent, sizeof percent, "%5.1f%%", fraction * 100);
    numbers = std::string(percent) + "  " + FormatBytes(sample.done) + " / " +
              FormatBytes(sample.total);
  } else {
    numbers = FormatBytes(sample.done);
  }
  numbers += "  " + FormatBytes(static_cast<int64_t>(sample.bytesPerSecond)) + "/s";
  if (known) {
    int64_t left = -1;
    if (sample.done >= sample.total) {
      left = 0;
    } else if (sample.bytesPerSecond >= 1) {
      left = static_cast<int64_t>(
          std::ceil(static_cast<double>(sample.total - sample.done) / sample.bytesPerSecond));
    }
    numbers += "  ETA " + FormatDuration(left);
  }

  const int barWidth = width - static_cast<int>(numbers.size()) - 4;
  if (!known || barWidth < 10) return numbers;
  const int filled = static_cast<int>(fraction * barWidth);
  std::string bar(barWidth, ' ');
  for (int i = 0; i < filled; ++i) bar[i] = '=';
  if (filled < barWidth) bar[filled] = '>';
  return "[" + bar + "] " + numbers;
}

}  // namespace zorvane::cli
