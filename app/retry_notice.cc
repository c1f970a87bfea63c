#include "app/retry_notice.h"

#include <cstdio>
#include <string_view>

#include "engine/events.h"

namespace zorvane::app {
namespace {

constexpr std::string_view kFullStop = "。";

}  // namespace

std::optional<std::string> RetryNotice::Line(const char* text, int level) {
  if (text == nullptr) return std::nullopt;
  if (level == LOG_ERROR) {
    std::string_view error = text;
    if (const std::size_t end = error.find_first_of("\r\n"); end != std::string_view::npos) {
      error = error.substr(0, end);
    }
    if (error.ends_with(kFullStop)) error.remove_suffix(kFullStop.size());
    lastError_ = error;
    return std::nullopt;
  }
  // The worker's line before it waits: "等待%d秒后重试".
  int seconds = 0;
  int length = 0;
  if (level != LOG_INFO || std::sscanf(text, "等待%d秒后重试%n", &seconds, &length) != 1 ||
      text[length] != '\0' || length == 0) {
    return std::nullopt;
  }
  const std::string wait = std::to_string(seconds) + "秒后重试";
  return lastError_.empty() ? wait : lastError_ + "，" + wait;
}

}  // namespace zorvane::app
