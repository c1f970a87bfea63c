// Whole FTP downloads from a real server (vsftpd) on loopback: a
// multi-megabyte file fetched by five workers, in passive mode and, with
// passive mode refused by the server, in active mode.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include "download/download.h"
#include "engine/task.h"
#include "engine/task_param.h"
#include "support/engine_test.h"
#include "support/ftp_fixture.h"
#include "support/loopback.h"
#include "support/task_recorder.h"
#include "support/test_files.h"

namespace zorvane {
namespace {

using namespace std::chrono_literals;
using testing::Accepts;
using testing::FtpFixture;
using testing::FtpServerOptions;
using testing::TaskRecorder;
using testing::TempDir;

constexpr int kFileSize = 6 * 1024 * 1024 + 123;

int CountOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class FtpRealServerTest : public testing::EngineTest<> {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(root_.File("pub"));
    data_ = testing::RandomBytes(kFileSize, 61);
    testing::WriteFile(root_.File("pub/big file.bin"), data_);
  }

  // Downloads the file with five workers and checks it byte for byte.
  void DownloadWithFiveWorkers(FtpFixture& server) {
    ASSERT_TRUE(AddTask(download_, rec_.Param(server.Url("/pub/big%20file.bin"),
                                              out_.path() + "/", 5)));
    ASSERT_TRUE(rec_.WaitEnded(60s)) << rec_.LogText() << server.Log();
    EXPECT_EQ(rec_.Ended().p3, 1) << rec_.LogText() << server.Log();
    EXPECT_EQ(testing::Sha256OfFile(out_.File("big file.bin")), testing::Sha256Hex(data_));
    EXPECT_EQ(rec_.Count(EVENT_WORKER_STARTED), 5);
    std::set<int> starts;
    for (const TaskEvent& e : rec_.EventsOf(EVENT_BLOCK_STARTED)) starts.insert(e.p2);
    EXPECT_EQ(starts.size(), 5u);
    EXPECT_TRUE(rec_.HasLog("站点支持断点续传"));
    // Every block after the first was asked for at its own offset.
    const std::string log = server.Log();
    for (int start : starts) {
      if (start == 0) continue;
      EXPECT_EQ(CountOf(log, "\"REST " + std::to_string(start) + "\""), 1) << start;
    }
    EXPECT_EQ(CountOf(log, "\"RETR pub/big file.bin\""), 5) << log;
  }

  TempDir root_;
  TempDir out_;
  std::string data_;
  TaskRecorder rec_;
  zorvane::Download download_;
};

TEST_F(FtpRealServerTest, FiveWorkersInPassiveModeSaveTheSameBytes) {
  // A rate per session keeps every block busy until all five have started.
  FtpFixture server(FtpServerOptions{root_.path(), true, 4 * 1024 * 1024});
  DownloadWithFiveWorkers(server);
  EXPECT_EQ(CountOf(server.Log(), "\"PASV\""), 5);
  EXPECT_FALSE(rec_.HasLog("尝试主动模式连接"));
}

TEST_F(FtpRealServerTest, ServerWithoutPassiveModeIsServedInActiveMode) {
  FtpFixture server(FtpServerOptions{root_.path(), false, 4 * 1024 * 1024});
  DownloadWithFiveWorkers(server);
  const std::string log = server.Log();
  // One refused PASV switches the whole task: the other four go straight to PORT.
  EXPECT_EQ(CountOf(log, "\"PASV\""), 1);
  EXPECT_EQ(CountOf(log, "\"PORT 127,0,0,1,"), 5);
  EXPECT_EQ(rec_.CountLog("设置数据通道错误"), 1);
  EXPECT_EQ(rec_.CountLog("尝试主动模式连接"), 1);

  const uint16_t port = server.port();
  server.Stop();
  EXPECT_FALSE(Accepts(port));
}

}  // namespace
}  // namespace zorvane
