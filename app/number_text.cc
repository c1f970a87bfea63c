/*
 * Turns byte counts, speeds and remaining times into status-bar text, and done/size into a
 * progress-bar position; each unit helper scales its value and passes it through NumberText.
 */
#include "app/number_text.h"

#include <cmath>
#include <cstdio>

namespace zorvane::app {

std::string NumberText(double value) {
  double rounded = std::round(value * 100.0) / 100.0;
  // Rounding a small negative such as -0.004 yields -0.0, which compares equal to 0.0; assigning
  // plain zero stops snprintf from printing "-0".
  if (rounded == 0.0) rounded = 0.0;  // no "-0"
  char text[64];
  std::snprintf(text, sizeof text, "%.13g", rounded);
  return text;
}

std::string SizeText(double bytes) { return NumberText(bytes / 1048576.0) + "Mb"; }

std::string DoneText(double bytes) { return NumberText(bytes / 1024.0) + "KB"; }

std::string SpeedText(double bytesPerSecond) {
  return NumberText(bytesPerSecond / 1024.0) + "kb/秒";
}

std::string TimeLeftText(double bytesLeft, double bytesPerSecond) {
  // Written as !(x > 0) so that NaN also counts as nothing left.
  if (!(bytesLeft > 0.0)) return "剩余 0:00";
  if (!(bytesPerSecond > 0.0)) return "剩余 --:--";
  const double seconds = std::ceil(bytesLeft / bytesPerSecond);
  // Beyond 9999 hours the figure says nothing more.
  const long long total = seconds > 35999999.0 ? 35999999LL : static_cast<long long>(seconds);
  char text[64];
  if (total >= 3600) {
    // Example: total 3723 gives 3723/3600 = 1, 3723/60 % 60 = 2 and 3723 % 60 = 3, so "剩余
    // 1:02:03".
    std::snprintf(text, sizeof text, "剩余 %lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                  total % 60);
  } else {
    std::snprintf(text, sizeof text, "剩余 %lld:%02lld", total / 60, total % 60);
  }
  return text;
}

int ProgressPosition(double done, double size) {
  if (size == 0.0) return 0;
  const double percent = std::trunc(done / size * 100.0);
  if (!(percent > 0.0)) return 0;
  if (percent > 100.0) return 100;
  return static_cast<int>(percent);
}

}  // namespace zorvane::app
