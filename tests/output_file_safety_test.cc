// What lies at the download's own names is never written through: a symbolic
// link at the data file, at its control file or at the control file's old
// temporary name, or a pipe at the data file. Each case plants the thing, runs
// a download from a loopback server into the folder, and checks that the file
// the link points to is as it was and that the download ended without hanging.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "download/download.h"
#include "engine/control_file.h"
#include "engine/events.h"
#include "engine/local_file.h"
#include "engine/platform.h"
#include "support/engine_test.h"
#include "support/http_test_server.h"
#include "support/task_recorder.h"
#include "support/test_files.h"

namespace zorvane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::HttpTestServer;
using testing::Request;
using testing::Response;
using testing::ServeFile;
using testing::TaskRecorder;
using testing::TempDir;

constexpr std::int64_t kSize = 300000;
constexpr const char* kVictimText = "the victim's own text\n";
constexpr const char* kRefused = "是符号链接或特殊文件, 拒绝写入";

class OutputFileSafetyTest : public testing::EngineTest<> {
 protected:
  OutputFileSafetyTest() : data_(testing::RandomBytes(kSize, 7)) {}

  HttpTestServer Serve() {
    return HttpTestServer([this](const Request& r, int) {
      Response response = ServeFile(r, data_);
      response.AddHeader("ETag", "\"v1\"");
      return response;
    });
  }

  std::string data_;
  TempDir dir_;      // the download folder
  TempDir victims_;  // where the links point
};

TEST_F(OutputFileSafetyTest, NothingAtTheDownloadsNamesIsWrittenThrough) {
  const struct {
    const char* name;
    bool resume;
    // Plants the trap in folder for the file `data` and gives the victim's
    // path, whose contents must stay (or which must stay absent).
    std::function<void(const std::string& data, const std::string& victim)> plant;
    bool victimExists;
    bool downloadFails;  // the data file's own name is refused
  } cases[] = {
      {"link at the control file's old temporary name", true,
       [](const std::string& data, const std::string& victim) {
         fs::create_symlink(victim, ControlFilePath(data) + ".tmp");
       },
       true, false},
      {"link at the data file with a control file beside it", true,
       [](const std::string& data, const std::string& victim) {
         fs::create_symlink(victim, data);
         testing::WriteFile(ControlFilePath(data), "zorvane-control 1\nnot sealed\n");
       },
       true, true},
      {"link at the data file, no control file", true,
       [](const std::string& data, const std::string& victim) { fs::create_symlink(victim, data); },
       true, true},
      {"link at the data file without resume", false,
       [](const std::string& data, const std::string& victim) { fs::create_symlink(victim, data); },
       true, true},
      {"dangling link at the data file", false,
       [](const std::string& data, const std::string& victim) { fs::create_symlink(victim, data); },
       false, true},
      {"link at the control file", true,
       [](const std::string& data, const std::string& victim) {
         fs::create_symlink(victim, ControlFilePath(data));
       },
       true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    const std::string data = folder.File("x.bin");
    const std::string victim = victims_.File(std::string("victim-") + std::to_string(&c - cases));
    if (c.victimExists) testing::WriteFile(victim, kVictimText);
    c.plant(data, victim);

    HttpTestServer server = Serve();
    TaskRecorder rec;
    TaskParam param = rec.Param(server.Url("/x.bin"), data, 3);
    param.resume = c.resume;
    Download download;
    ASSERT_TRUE(AddTask(download, param));
    ASSERT_TRUE(rec.WaitEnded(30s)) << rec.LogText();

    if (c.victimExists) {
      EXPECT_EQ(testing::ReadFile(victim), kVictimText) << rec.LogText();
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(victim))) << rec.LogText();
    }
    if (c.downloadFails) {
      EXPECT_NE(rec.Ended().p3, 1) << rec.LogText();
      EXPECT_TRUE(rec.HasLog("本地文件 [" + data + "]" + kRefused)) << rec.LogText();
      EXPECT_TRUE(fs::is_symlink(data));
    } else {
      EXPECT_EQ(rec.Ended().p3, 1) << rec.LogText();
      EXPECT_EQ(testing::ReadFile(data), data_);
    }
    // No temporary of the control file is left behind.
    for (const auto& entry : fs::directory_iterator(folder.path())) {
      const std::string name = entry.path().filename().string();
      EXPECT_EQ(name.find(".zorvane.tmp."), std::string::npos) << name;
    }
    ASSERT_TRUE(WaitForTasksReleased(10s));
  }
}

TEST_F(OutputFileSafetyTest, PipeAtTheDataFileIsRefusedWithoutWaitingOnIt) {
  for (bool resume : {false, true}) {
    SCOPED_TRACE(resume ? "resume" : "no resume");
    TempDir folder;
    const std::string data = folder.File("x.bin");
    ASSERT_EQ(::mkfifo(data.c_str(), 0600), 0);
    if (resume) testing::WriteFile(ControlFilePath(data), "zorvane-control 1\n");

    HttpTestServer server = Serve();
    TaskRecorder rec;
    TaskParam param = rec.Param(server.Url("/x.bin"), data, 2);
    param.resume = resume;
    Download download;
    ASSERT_TRUE(AddTask(download, param));
    // No reader ever opens the pipe: a download that opened it would wait for ever.
    ASSERT_TRUE(rec.WaitEnded(20s)) << rec.LogText();
    EXPECT_NE(rec.Ended().p3, 1);
    EXPECT_TRUE(rec.HasLog("本地文件 [" + data + "]" + kRefused)) << rec.LogText();
    struct stat st {};
    ASSERT_EQ(::lstat(data.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_TRUE(WaitForTasksReleased(10s));
  }
}

TEST(OutputFileSafetyUnitTest, ControlFileWritesNeverGoThroughALink) {
  TempDir dir;
  TempDir victims;
  const std::string control = ControlFilePath(dir.File("a.bin"));
  const std::string victim = victims.File("victim");
  testing::WriteFile(victim, kVictimText);
  fs::create_symlink(victim, control + ".tmp");
  ControlRecord record;
  record.address = "http://127.0.0.1/a.bin";
  record.size = 10;
  record.blocks = {{0, 10, 4}};
  std::string error;
  ASSERT_TRUE(WriteControlFile(control, record, &error)) << error;
  EXPECT_EQ(testing::ReadFile(victim), kVictimText);

  // A link at the control file's own name is replaced, not written through,
  // and is no control file when read.
  fs::remove(control);
  fs::create_symlink(victim, control);
  ControlRecord read;
  EXPECT_EQ(ReadControlFile(control, &read, &error), ControlFileRead::kMissing);
  ASSERT_TRUE(WriteControlFile(control, record, &error)) << error;
  EXPECT_EQ(testing::ReadFile(victim), kVictimText);
  EXPECT_FALSE(fs::is_symlink(control));
  ASSERT_EQ(ReadControlFile(control, &read, &error), ControlFileRead::kRead) << error;
  EXPECT_EQ(read, record);
}

TEST(OutputFileSafetyUnitTest, StreamsThatWriteOpenOnlyRegularFiles) {
  TempDir dir;
  TempDir victims;
  const std::string victim = victims.File("victim");
  testing::WriteFile(victim, kVictimText);
  const std::string link = dir.File("link.rm");
  fs::create_symlink(victim, link);
  const std::string dangling = dir.File("dangling.rm");
  fs::create_symlink(victims.File("absent"), dangling);
  const std::string pipe = dir.File("pipe.rm");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

  for (const char* mode : {"wb", "w+b", "a+b", "r+b", "ab"}) {
    SCOPED_TRACE(mode);
    for (const std::string& path : {link, dangling, pipe}) {
      SCOPED_TRACE(path);
      std::FILE* f = OpenFileStream(path.c_str(), mode);
      EXPECT_EQ(f, nullptr);
      if (f != nullptr) std::fclose(f);
      EXPECT_TRUE(LocalPathRefused(path));
    }
    EXPECT_EQ(testing::ReadFile(victim), kVictimText);
    EXPECT_FALSE(fs::exists(victims.File("absent")));
  }
  // A regular file opens as before: "w" empties it, "a" appends.
  const std::string plain = dir.File("plain.rm");
  testing::WriteFile(plain, "old");
  EXPECT_FALSE(LocalPathRefused(plain));
  EXPECT_FALSE(LocalPathRefused(dir.path()));
  EXPECT_FALSE(LocalPathRefused(dir.File("absent")));
  std::FILE* f = OpenFileStream(plain.c_str(), "a+b");
  ASSERT_NE(f, nullptr);
  std::fputs("+new", f);
  std::fclose(f);
  EXPECT_EQ(testing::ReadFile(plain), "old+new");
  f = OpenFileStream(plain.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("w", f);
  std::fclose(f);
  EXPECT_EQ(testing::ReadFile(plain), "w");
}

}  // namespace
}  // namespace zorvane
