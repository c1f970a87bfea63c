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

TEST(FailureTextTest, RefusedLocalPathAndUncleanTlsEndAreToldInEnglish) {
  EXPECT_EQ(FailureReason("本地文件 [/dl/x.bin]是符号链接或特殊文件, 拒绝写入", ""),
            "refused to write to /dl/x.bin: it is a symbolic link or a special file, not a "
            "regular file");
  EXPECT_EQ(FailureReason("TLS连接未经close_notify关闭, 数据可能不完整", ""),
            "the TLS connection ended without the server's close_notify: the file may be cut "
            "short");
}

TEST(FailureTextTest, SizeUnknownLineIsRecognised) {
  EXPECT_TRUE(SaysSizeUnknown("服务器未给出文件大小, 改为单连接下载"));
  EXPECT_FALSE(SaysSizeUnknown("服务器不支持分段下载, 改为单连接下载"));
  EXPECT_FALSE(SaysRangesRefused("服务器未给出文件大小, 改为单连接下载"));
}

}  // namespace
}  // namespace zorvane::cli
