// Whole FTP downloads against servers that answer SIZE in today's ways: only
// in binary mode, not at all, or with 0. One row a server, with and without
// TaskParam::modernHttp: the exact commands of every control connection, the
// file on disk and whether the task ends complete.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "download/download.h"
#include "engine/task_param.h"
#include "support/engine_test.h"
#include "support/ftp_test_server.h"
#include "support/task_recorder.h"
#include "support/test_files.h"

namespace zorvane {
namespace {

using ::testing::ElementsAreArray;
using testing::FtpTestServer;
using SizeAnswer = testing::FtpTestServer::SizeAnswer;

const std::string kLogin = "USER anonymous\r\nPASS zorvane@example.com\r\n";
const std::string kRestartProbe = "REST 100\r\nREST 0\r\n";
const std::string kSize = "SIZE pub/a.zip\r\n";
const std::string kBinary = "TYPE I\r\n";
const std::string kRetrieve = "TYPE I\r\nPASV\r\nRETR pub/a.zip\r\n";

struct SizeCase {
  std::string name;
  SizeAnswer sizeAnswer = SizeAnswer::kSize;
  bool modern = false;  // TaskParam::modernHttp
  std::size_t fileSize = 100000;
  bool fileThere = true;
  bool restart = true;  // false: "REST 100" is answered 502
  std::optional<std::size_t> cutFirstAfter;  // the first data connection closes after these bytes
  int threads = 1;
  std::vector<std::string> transcripts;
  int complete = 1;  // EVENT_TASK_ENDED p3
  std::vector<std::string> logs;  // lines the task must log, each once
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class FtpSizeAnswersTest : public testing::EngineTest<::testing::TestWithParam<SizeCase>> {};

TEST_P(FtpSizeAnswersTest, Downloads) {
  const SizeCase& c = GetParam();
  FtpTestServer server;
  testing::TempDir dir;
  testing::TaskRecorder rec;
  zorvane::Download download;
  const std::string data = testing::RandomBytes(c.fileSize, 31);
  if (c.fileThere) server.AddFile("pub/a.zip", data);
  server.SetSizeAnswer(c.sizeAnswer);
  if (!c.restart) {
    server.SetOverride([](const std::string& command, int) -> std::optional<std::string> {
      if (command == "REST 100") return "502 REST not implemented.\r\n";
      return std::nullopt;
    });
  }
  if (c.cutFirstAfter) {
    const std::size_t after = *c.cutFirstAfter;
    server.SetCut([after](int connection) -> std::optional<std::size_t> {
      if (connection == 0) return after;
      return std::nullopt;
    });
  }
  TaskParam param = rec.Param(server.Url("/pub/a.zip"), dir.path() + "/", c.threads);
  param.modernHttp = c.modern;
  ASSERT_TRUE(AddTask(download, param));
  ASSERT_TRUE(rec.WaitEnded()) << rec.LogText();

  EXPECT_EQ(rec.Ended().p3, c.complete) << rec.LogText();
  EXPECT_THAT(server.Transcripts(), ElementsAreArray(c.transcripts)) << rec.LogText();
  for (const std::string& line : c.logs) EXPECT_EQ(rec.CountLog(line), 1) << line;
  if (c.complete == 1) {
    EXPECT_EQ(testing::ReadFile(dir.File("a.zip")), data);
    EXPECT_EQ(rec.Ended().p2, static_cast<std::int64_t>(c.fileSize));
    // One worker, and no byte fetched twice unless the server cannot restart.
    EXPECT_EQ(rec.Count(EVENT_WORKER_STARTED), 1);
    std::int64_t received = 0;
    for (const TaskEvent& e : rec.EventsOf(EVENT_DATA_RECEIVED)) received += e.p2;
    const std::int64_t again = c.restart ? 0 : static_cast<std::int64_t>(c.cutFirstAfter.value_or(0));
    EXPECT_EQ(received, static_cast<std::int64_t>(c.fileSize) + again);
  } else {
    EXPECT_FALSE(std::filesystem::exists(dir.File("a.zip")));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, FtpSizeAnswersTest,
    ::testing::Values(
        // SIZE refused in ASCII mode is asked again after TYPE I with the
        // setting; without it the refusal ends the task, as always. Servers
        // that answer at once see no change.
        SizeCase{.name = "BinaryOnlySize",
                 .sizeAnswer = SizeAnswer::kBinaryOnly,
                 .transcripts = {kLogin + kRestartProbe + kSize},
                 .complete = 0,
                 .logs = {"550 SIZE not allowed in ASCII mode.\r\n", "文件不存在"}},
        SizeCase{.name = "BinaryOnlySizeModern",
                 .sizeAnswer = SizeAnswer::kBinaryOnly,
                 .modern = true,
                 .transcripts = {kLogin + kRestartProbe + kSize + kBinary + kSize + kRetrieve},
                 .logs = {"服务器拒绝SIZE命令, 改用TYPE I重试"}},
        // Without the setting a server without SIZE fails the task, as always.
        SizeCase{.name = "NoSizeCommand",
                 .sizeAnswer = SizeAnswer::kNotImplemented,
                 .threads = 5,
                 .transcripts = {kLogin + kRestartProbe + kSize},
                 .complete = 0},
        // With it, one connection reads the file to its 226, whatever the
        // threads asked for; 502 gets no TYPE I retry.
        SizeCase{.name = "NoSizeCommandModern",
                 .sizeAnswer = SizeAnswer::kNotImplemented,
                 .modern = true,
                 .threads = 5,
                 .transcripts = {kLogin + kRestartProbe + kSize + kRetrieve},
                 .logs = {"服务器未给出文件大小, 改为单连接下载", "226 Transfer complete.\r\n"}},
        // A close followed by 426 is a cut: the rest is asked for at the
        // first byte not written.
        SizeCase{.name = "NoSizeCommandModernCut",
                 .sizeAnswer = SizeAnswer::kNotImplemented,
                 .modern = true,
                 .cutFirstAfter = 30000,
                 .transcripts = {kLogin + kRestartProbe + kSize + kRetrieve,
                                 kLogin + "REST 100\r\n" + kBinary +
                                     "PASV\r\nREST 30000\r\nRETR pub/a.zip\r\n"},
                 .logs = {"426 Data connection cut.\r\n", "数据传输未完成"}},
        // A server that cannot restart sends the file again from its start.
        SizeCase{.name = "NoSizeCommandNoRestartModernCut",
                 .sizeAnswer = SizeAnswer::kNotImplemented,
                 .modern = true,
                 .restart = false,
                 .cutFirstAfter = 30000,
                 .transcripts = {kLogin + "REST 100\r\n" + kSize + kRetrieve, kLogin + kRetrieve},
                 .logs = {"站点不支持断点续传", "数据传输未完成"}},
        SizeCase{.name = "EmptyFileModern",
                 .modern = true,
                 .fileSize = 0,
                 .threads = 5,
                 .transcripts = {kLogin + kRestartProbe + kSize + kRetrieve},
                 .logs = {"213 0\r\n", "226 Transfer complete.\r\n"}},
        SizeCase{.name = "EmptyFileNoSizeCommandModern",
                 .sizeAnswer = SizeAnswer::kNotImplemented,
                 .modern = true,
                 .fileSize = 0,
                 .transcripts = {kLogin + kRestartProbe + kSize + kRetrieve},
                 .logs = {"226 Transfer complete.\r\n"}},
        // A missing file: the task gives up after SIZE; with the setting
        // SIZE is asked in binary mode too, and RETR has the last word.
        SizeCase{.name = "MissingFile",
                 .fileThere = false,
                 .transcripts = {kLogin + kRestartProbe + kSize},
                 .complete = 0,
                 .logs = {"文件不存在"}},
        SizeCase{.name = "MissingFileModern",
                 .modern = true,
                 .fileThere = false,
                 .transcripts = {kLogin + kRestartProbe + kSize + kBinary + kSize + kRetrieve},
                 .complete = 0,
                 .logs = {"文件不存在", "数据传送失败"}}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zorvane
