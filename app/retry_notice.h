// Turns a task's log into the word the window shows while a worker waits to
// try again: the engine's last error line, then how long the wait is
// ("连接 [host:80]失败，5秒后重试").
#pragma once

#include <optional>
#include <string>

namespace zorvane::app {

class RetryNotice {
 public:
  // Called for each log line in order; returns the notice when the line is
  // the engine's announcement of a retry wait.
  std::optional<std::string> Line(const char* text, int level);
  // A new task: its errors start from nothing.
  void Reset() { lastError_.clear(); }

 private:
  std::string lastError_;
};

}  // namespace zorvane::app
