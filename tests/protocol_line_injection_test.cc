// Addresses that would smuggle a command of their own into a protocol line
// (a line break or NUL once the path is decoded), or reach another port than
// the one written (a port cut to 16 bits), are refused by AddTask before any
// connection: the loopback server they name never sees one.
#include <gtest/gtest.h>

#include <string>

#include "download/download.h"
#include "engine/task_param.h"
#include "support/engine_test.h"
#include "support/ftp_test_server.h"
#include "support/http_test_server.h"
#include "support/task_recorder.h"
#include "support/test_files.h"

namespace zorvane {
namespace {

using namespace std::chrono_literals;
using testing::FtpTestServer;
using testing::HttpTestServer;
using testing::Request;
using testing::Response;
using testing::TaskRecorder;
using testing::TempDir;

class ProtocolLineInjectionTest : public testing::EngineTest<> {
 protected:
  TempDir dir_;
};

TEST_F(ProtocolLineInjectionTest, FtpPathOrLoginWithALineBreakNeverReachesTheServer) {
  FtpTestServer server;
  server.AddFile("pub/a.bin", "payload");
  server.AddFile("important.txt", "keep me");
  const struct {
    const char* name;
    std::string url;
    std::string user;
    std::string password;
  } cases[] = {
      {"CR LF in the path", server.Url("/pub/a.bin%0d%0aDELE%20important.txt"), "", ""},
      {"LF alone", server.Url("/pub/a.bin%0ADELE%20important.txt"), "", ""},
      {"NUL in the path", server.Url("/pub/a.bin%00"), "", ""},
      {"CR LF in the address's login", server.UrlWithLogin("me%0d%0aDELE%20important.txt:pw",
                                                           "/pub/a.bin"), "", ""},
      {"NUL in the user", server.Url("/pub/a.bin"), std::string("me\0DELE important.txt", 21), ""},
      {"NUL in the password", server.Url("/pub/a.bin"), "me", std::string("pw\0x", 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TaskRecorder rec;
    TaskParam param = rec.Param(c.url, dir_.path() + "/", 1);
    if (!c.user.empty()) param.ftpUser = c.user;
    if (!c.password.empty()) param.ftpPassword = c.password;
    Download download;
    EXPECT_FALSE(AddTask(download, param));
  }
  // A plain address to the same server works, and is the only connection.
  TaskRecorder rec;
  Download download;
  ASSERT_TRUE(AddTask(download, rec.Param(server.Url("/pub/a.bin"), dir_.path() + "/", 1)));
  ASSERT_TRUE(rec.WaitEnded()) << rec.LogText();
  EXPECT_EQ(rec.Ended().p3, 1) << rec.LogText();
  EXPECT_EQ(server.ConnectionsAccepted(), 1);
  for (const std::string& transcript : server.Transcripts()) {
    EXPECT_EQ(transcript.find("DELE"), std::string::npos) << transcript;
  }
}

TEST_F(ProtocolLineInjectionTest, StreamPathsWithALineBreakAndWrappedPortsAreRefused) {
  // Any listener will do: the point is that nothing connects to it.
  HttpTestServer server([](const Request&, int) { return Response{}; });
  const std::string port = std::to_string(server.port());
  const std::string wrapped = std::to_string(server.port() + 65536);
  const std::string cases[] = {
      "rtsp://127.0.0.1:" + port + "/s.rm%0d%0aSession:%201",
      "rtsp://127.0.0.1:" + port + "/s.rm%0A",
      "mms://127.0.0.1:" + port + "/live%0d%0a",
      "mmst://127.0.0.1:" + port + "/live%00",
      // Cut to 16 bits, these name the listener's port.
      "http://127.0.0.1:" + wrapped + "/x.bin",
      "ftp://127.0.0.1:" + wrapped + "/x.bin",
      "rtsp://127.0.0.1:" + wrapped + "/s.rm",
      "http://127.0.0.1:" + port + std::string("/x.bin\0/y", 9),
  };
  for (const std::string& url : cases) {
    SCOPED_TRACE(url);
    TaskRecorder rec;
    Download download;
    EXPECT_FALSE(AddTask(download, rec.Param(url, dir_.path() + "/", 1)));
  }
  EXPECT_EQ(server.ConnectionsAccepted(), 0);
}

}  // namespace
}  // namespace zorvane
