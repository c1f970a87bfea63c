#include "app/retry_notice.h"

#include <gtest/gtest.h>

#include "engine/events.h"

namespace zorvane::app {
namespace {

TEST(RetryNoticeTest, TheLastErrorBeforeTheRetryLineSaysWhy) {
  struct Line {
    const char* text;
    int level;
    std::optional<std::string> notice;
  };
  // One log as a task writes it, line by line.
  const Line log[] = {
      {"等待5秒后重试", LOG_INFO, "5秒后重试"},
      {"连接 [127.0.0.1:80]失败", LOG_ERROR, std::nullopt},
      {"GET /a.mp4 HTTP/1.1", LOG_SENT, std::nullopt},
      {"等待5秒后重试", LOG_INFO, "连接 [127.0.0.1:80]失败，5秒后重试"},
      // A status text's full stop gives way to the comma.
      {"远程主机强迫关闭了一个现有的连接。", LOG_ERROR, std::nullopt},
      {"等待1秒后重试", LOG_INFO, "远程主机强迫关闭了一个现有的连接，1秒后重试"},
      // Only the first line of an error counts.
      {"暂时不支持的返回, 返回号[503]\r\nServer: x", LOG_ERROR, std::nullopt},
      {"等待5秒后重试", LOG_INFO, "暂时不支持的返回, 返回号[503]，5秒后重试"},
      // Not the retry line: other levels, other words, more words.
      {"等待5秒后重试", LOG_RECEIVED, std::nullopt},
      {"等待5秒后重试了", LOG_INFO, std::nullopt},
      {"等待秒后重试", LOG_INFO, std::nullopt},
      {"开始下载", LOG_INFO, std::nullopt},
      {nullptr, LOG_INFO, std::nullopt},
  };
  RetryNotice notice;
  for (const Line& line : log) {
    EXPECT_EQ(notice.Line(line.text, line.level), line.notice)
        << (line.text ? line.text : "(null)");
  }
  notice.Reset();
  EXPECT_EQ(notice.Line("等待5秒后重试", LOG_INFO), "5秒后重试");
}

}  // namespace
}  // namespace zorvane::app
