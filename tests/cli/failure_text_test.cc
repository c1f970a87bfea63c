// zorvane-get's English for the engine's FTP lines: why a download failed and
// the notice for a server that gives no size.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/failure_text.h"

namespace zorvane::cli {
namespace {

TEST(FailureTextTest, FtpLinesAreToldInEnglish) {
  struct Case {
    std::string engineError;
    std::string lastReply;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"文件不存在", "550 a.zip: No such file.", "no such file on the server"},
      {"数据传送失败", "550 Permission denied.", "server answered 550 Permission denied."},
      {"数据传送失败", "", "the server refused to send the file"},
      {"数据传输未完成", "426 Data connection cut.", "the transfer was cut before the file's end"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FailureReason(c.engineError, c.lastReply), c.reason) << c.engineError;
  }
}

TEST(FailureTextTest, SizeUnknownLineIsRecognised) {
  EXPECT_TRUE(SaysSizeUnknown("服务器未给出文件大小, 改为单连接下载"));
  EXPECT_FALSE(SaysSizeUnknown("服务器不支持分段下载, 改为单连接下载"));
  EXPECT_FALSE(SaysRangesRefused("服务器未给出文件大小, 改为单连接下载"));
}

}  // namespace
}  // namespace zorvane::cli
