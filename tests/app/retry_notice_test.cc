/*
 * Checks RetryNoticeText, which words a RetryReport's cause and wait as the retry notice. It also
 * checks FailureWords, which must give words for each failure code and none for an empty Failure.
 * The notice built here has no attempt count after it.
 */
#include "app/retry_notice.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zorvane::app {
namespace {

TEST(RetryNoticeTest, TheCauseOfTheRetrySaysWhyInTheWindowsWords) {
  struct Case {
    Failure cause;
    int waitMs;
    std::string notice;
  };
  // An empty cause gives the wait alone. An IPv6 host is wrapped in its own brackets inside the
  // notice's, and 30000 ms reads as 30秒.
  const std::vector<Case> cases = {
      {{}, 5000, "5秒后重试"},
      {{.code = FailureCode::kConnectionRefused, .host = "127.0.0.1", .port = 80}, 5000,
       "连接 [127.0.0.1:80]失败，5秒后重试"},
      {{.code = FailureCode::kConnectTimedOut, .host = "::1", .port = 8080}, 1000,
       "连接 [[::1]:8080]超时，1秒后重试"},
      {{.code = FailureCode::kNameNotResolved, .host = "video.example"}, 5000,
       "解析域名 [video.example]出错，5秒后重试"},
      {{.code = FailureCode::kServerBusy, .status = 503}, 30000,
       "服务器暂时无法处理请求, 返回号[503]，30秒后重试"},
      {{.code = FailureCode::kTimedOut}, 5000, "接收数据超时，5秒后重试"},
      // A wait under a second reads as 0 s, as the engine's own line says it.
      {{.code = FailureCode::kConnectionClosed}, 250, "服务器关闭了连接，0秒后重试"},
  };
  for (const Case& c : cases) {
    RetryReport report;
    report.waitMs = c.waitMs;
    report.attempt = 1;
    report.cause = c.cause;
    EXPECT_EQ(RetryNoticeText(report), c.notice) << static_cast<int>(c.cause.code);
  }
}

TEST(RetryNoticeTest, EveryCauseHasWordsExceptNone) {
  // Walks each integer value from kNameNotResolved to kIncomplete, casting it to a FailureCode.
  for (int code = static_cast<int>(FailureCode::kNameNotResolved);
       code <= static_cast<int>(FailureCode::kIncomplete); ++code) {
    Failure f;
    f.code = static_cast<FailureCode>(code);
    EXPECT_FALSE(FailureWords(f).empty()) << code;
  }
  EXPECT_TRUE(FailureWords(Failure{}).empty());
}

}  // namespace
}  // namespace zorvane::app
