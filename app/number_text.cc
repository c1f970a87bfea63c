#include "app/number_text.h"

#include <cmath>
#include <cstdio>

namespace zorvane::app {

std::string NumberText(double value) {
  double rounded = std::round(value * 100.0) / 100.0;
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

int ProgressPosition(double done, double size) {
  if (size == 0.0) return 0;
  const double percent = std::trunc(done / size * 100.0);
  if (!(percent > 0.0)) return 0;
  if (percent > 100.0) return 100;
  return static_cast<int>(percent);
}

}  // namespace zorvane::app
