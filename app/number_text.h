// The number texts of the status bar: sizes, amounts and speeds rounded to
// two places, without trailing zeros, followed by their unit.
#pragma once

#include <string>

namespace zorvane::app {

// `value` rounded to two places (halves away from zero), at most thirteen
// significant digits, no trailing zeros or point: 3.5, 1.43, 120.56, 0, 12.
std::string NumberText(double value);

// Total size: bytes in MiB with "Mb".
std::string SizeText(double bytes);
// Downloaded amount: bytes in KiB with "KB".
std::string DoneText(double bytes);
// Speed: bytes of the last second in KiB with "kb/秒".
std::string SpeedText(double bytesPerSecond);

// Time left for `bytesLeft` at `bytesPerSecond`, whole seconds rounded up:
// "剩余 0:05", "剩余 12:34", "剩余 1:02:03"; "剩余 0:00" when nothing is left,
// "剩余 --:--" while there is no speed to go by.
std::string TimeLeftText(double bytesLeft, double bytesPerSecond);

// Position of the progress bar: done / size * 100 cut toward zero, kept within
// 0..100; 0 while the size is unknown (0).
int ProgressPosition(double done, double size);

}  // namespace zorvane::app
