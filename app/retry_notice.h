// The words the window shows while a worker waits to try again: why the last
// try failed, in the engine's own Chinese, then how long the wait is
// ("连接 [host:80]失败，5秒后重试").
#pragma once

#include <string>

#include "engine/failure.h"

namespace zorvane::app {

// The notice for one retry report of the engine.
std::string RetryNoticeText(const RetryReport& report);

// Why a try failed, in the window's Chinese; empty for a cause without words.
std::string FailureWords(const Failure& failure);

}  // namespace zorvane::app
