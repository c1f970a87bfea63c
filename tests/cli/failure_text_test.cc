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

TEST(FailureTextTest, HttpLinesAreToldInEnglish) {
  struct Case {
    std::string engineError;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"返回的文件长度不一致, 放弃下载", "the server sent Content-Length fields with different values"},
      {"不支持的传输编码[gzip, chunked], 放弃下载",
       "the server sent the file in a transfer coding that is not decoded here (gzip, chunked)"},
      {"服务器返回了多个数据范围, 放弃下载",
       "the server answered with multiple ranges (multipart/byteranges) where one was asked for"},
      {"未请求分段却返回了数据范围[bytes 5-9/10], 放弃下载",
       "the server sent a part of the file that was not asked for (Content-Range: bytes 5-9/10)"},
      {"文件大小[1000000000000000字节]超过磁盘容量[1073741824字节], 放弃下载",
       "the server gives the file's size as 909 TiB (1000000000000000 bytes), more than the "
       "whole disk it would be saved to (1.00 GiB)"},
      {"临时应答过多, 放弃下载", "the server sent too many interim (1xx) answers"},
      {"重定向地址中有换行符, 放弃下载", "a redirect whose Location holds a line break (refused)"},
      {"重定向地址的端口无效[h:70000], 放弃下载", "a redirect to a port outside 1..65535 (h:70000)"},
      {"拒绝从https重定向到http [http://h/f]",
       "refused a redirect from https to plain http (http://h/f); --allow-https-downgrade follows it"},
      {"服务器对不同的连接给出了不同的文件标识(ETag/Last-Modified), 放弃下载",
       "the server gave different validators (ETag/Last-Modified) to different connections, so no "
       "two parts can be known to be of the same file"},
      {"服务器上的文件已改变, 放弃下载", "the file changed on the server"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FailureReason(c.engineError, ""), c.reason) << c.engineError;
  }
  EXPECT_EQ(HttpsDowngradeTarget("从https重定向到http, 之后的数据以明文传送 [http://h/f]"),
            "http://h/f");
  EXPECT_FALSE(HttpsDowngradeTarget("重定向到 [http://h/f]"));
}

TEST(FailureTextTest, SizeUnknownLineIsRecognised) {
  EXPECT_TRUE(SaysSizeUnknown("服务器未给出文件大小, 改为单连接下载"));
  EXPECT_FALSE(SaysSizeUnknown("服务器不支持分段下载, 改为单连接下载"));
  EXPECT_FALSE(SaysRangesRefused("服务器未给出文件大小, 改为单连接下载"));
}

}  // namespace
}  // namespace zorvane::cli
