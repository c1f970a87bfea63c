// The local file: naming from the address, the same-name policy at its limits,
// creation at full size, and a full disk that fails at creation.
#include "engine/local_file.h"

#include <sys/mount.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "download/download.h"
#include "engine/task.h"
#include "http/http_state.h"
#include "net/url.h"
#include "support/http_test_server.h"
#include "support/task_recorder.h"
#include "support/test_files.h"

namespace zorvane {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

TEST(LocalFileTest, FolderPathIsCompletedWithTheDecodedRemoteName) {
  DownloadTask task;
  task.driver = DriverFor(URL_HTTP);
  HttpTask(&task).requestTarget = "/p/my%20clip.mp4";
  task.localPath = "/v/";
  ASSERT_TRUE(CompleteLocalPath(&task));
  EXPECT_EQ(task.localPath, "/v/my clip.mp4");
  // A file path is left as it is.
  ASSERT_TRUE(CompleteLocalPath(&task));
  EXPECT_EQ(task.localPath, "/v/my clip.mp4");
  // One that would not fit the path limit is refused.
  task.localPath = "/" + std::string(kPathLimit - 10, 'd') + "/";
  HttpTask(&task).requestTarget = "/a-long-enough-name.mp4";
  EXPECT_FALSE(CompleteLocalPath(&task));
}

TEST(LocalFileTest, NinetyNineTakenNamesGiveUp) {
  TempDir dir;
  testing::WriteFile(dir.File("clip.mp4"), "x");
  for (int i = 1; i <= 99; ++i) testing::WriteFile(dir.File("clip(" + std::to_string(i) + ").mp4"), "x");
  DownloadTask task;
  OpenTaskQueue(&task);
  task.localPath = dir.File("clip.mp4");
  EXPECT_FALSE(ResolveSameName(&task, nullptr));
  bool logged = false;
  for (TaskMessage m = TakeTaskMessage(&task); m.code != 0; m = TakeTaskMessage(&task)) {
    if (m.code == MSG_LOG) {
      logged |= std::string(reinterpret_cast<LogEntry*>(m.b)->text()) ==
                "发现同名文件，超过系统自动更名次数";
    }
    ReleaseTaskMessage(m);
  }
  EXPECT_TRUE(logged);
}

TEST(LocalFileTest, NameWithTwoDotsIsNumberedBeforeTheFirst) {
  TempDir dir;
  testing::WriteFile(dir.File("my.clip.mp4"), "x");
  DownloadTask task;
  task.localPath = dir.File("my.clip.mp4");
  EXPECT_TRUE(ResolveSameName(&task, nullptr));
  EXPECT_EQ(task.localPath, dir.File("my(1).clip.mp4"));
}

TEST(LocalFileTest, CreatedAtFullSizeWithZerosWhereNothingArrived) {
  TempDir dir;
  DownloadTask task;
  ASSERT_TRUE(CreateLocalFile(&task, dir.File("f.bin"), 100000));
  EXPECT_EQ(std::filesystem::file_size(dir.File("f.bin")), 100000u);
  Worker worker;
  worker.task = &task;
  ASSERT_TRUE(WriteFileData(&worker, 50000, "abc", 3));
  ReleaseLocalFile(&task);
  EXPECT_FALSE(WriteFileData(&worker, 0, "abc", 3)) << "no write after the release";
  std::string file = testing::ReadFile(dir.File("f.bin"));
  EXPECT_EQ(file.substr(50000, 3), "abc");
  EXPECT_EQ(file.substr(0, 50000), std::string(50000, '\0'));
  // A second creation under the same name fails: the file is made new only.
  DownloadTask again;
  EXPECT_FALSE(CreateLocalFile(&again, dir.File("f.bin"), 10));
  EXPECT_EQ(again.file.state.load(), LocalFile::kFailed);
  EXPECT_EQ(LastFailure(&again).code, FailureCode::kLocalFile);
  EXPECT_EQ(LastFailure(&again).systemError, EEXIST);
  EXPECT_EQ(LastFailure(&again).detail, dir.File("f.bin"));
  // Size 0 fails too; the empty file stays.
  DownloadTask empty;
  EXPECT_FALSE(CreateLocalFile(&empty, dir.File("empty.bin"), 0));
  EXPECT_TRUE(std::filesystem::exists(dir.File("empty.bin")));
}

// A small tmpfs mounted for one test; unmounted whatever happens.
class SmallDisk {
 public:
  SmallDisk() {
    mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=1m") == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  std::string path() const { return dir_.path(); }

 private:
  TempDir dir_;
  bool mounted_ = false;
};

TEST(LocalFileTest, FullDiskFailsAtCreationWithTheCreateError) {
  SmallDisk disk;
  ASSERT_TRUE(disk.mounted()) << "mounting a tmpfs needs root, as the tests run";
  LibrarySettings saved = Settings();
  ApplyLibraryDefaults();
  const std::string data = testing::RandomBytes(3 << 20, 31);
  testing::HttpTestServer server(
      [&](const testing::Request& r, int) { return testing::ServeFile(r, data); });
  testing::TaskRecorder rec;
  Download download;
  ASSERT_TRUE(AddTask(download, rec.Param(server.Url("/big.bin"), disk.path() + "/", 5)));
  ASSERT_TRUE(rec.WaitEnded());
  EXPECT_TRUE(rec.HasLog(
      "创建文件错误，超出最大支持下载长度或磁盘不可写或磁盘没有空间或同名文件已存在"))
      << rec.LogText();
  EXPECT_EQ(rec.Ended().p3, 0);
  EXPECT_EQ(rec.Count(EVENT_WORKER_STARTED), 1) << "no further worker after a failed creation";
  // The size is weighed against the free space before anything is made:
  // the failure says both, and no file is left behind.
  const Failure failure = rec.EndFailure();
  EXPECT_EQ(failure.code, FailureCode::kDiskFull) << FailureCodeName(failure.code);
  EXPECT_EQ(failure.need, static_cast<std::int64_t>(data.size()));
  EXPECT_GT(failure.have, 0);
  EXPECT_LT(failure.have, failure.need);
  EXPECT_FALSE(std::filesystem::exists(disk.path() + "/big.bin"));
  Settings() = saved;
}

}  // namespace
}  // namespace zorvane
