// Whole FTP downloads through the engine's public operations against the
// scripted FTP server: the exact commands of every control connection, the
// file on disk, and how the engine copes with odd and failing servers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "download/download.h"
#include "engine/task.h"
#include "engine/task_param.h"
#include "support/engine_test.h"
#include "support/ftp_test_server.h"
#include "support/task_recorder.h"
#include "support/test_files.h"

namespace zorvane {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::FtpTestServer;
using testing::TaskRecorder;
using testing::TempDir;

// The anonymous login the engine sends when the address carries no user. The password goes over
// the wire as written here, but the log shows only "PASS ******".
const std::string kLogin = "USER anonymous\r\nPASS zorvane@example.com\r\n";
// What the probe connection sends before its data channel.
const std::string kProbe = kLogin + "REST 100\r\nREST 0\r\nSIZE pub/a.zip\r\n";
// What a segment connection sends before its data channel.
const std::string kSegment = kLogin + "REST 100\r\n";
// The data phase in passive mode. The probe connection reads from byte 0, so no REST comes between
// PASV and RETR.
const std::string kPassiveRetrieve = "TYPE I\r\nPASV\r\nRETR pub/a.zip\r\n";

// PORT numbers depend on the port the engine listens on.
std::string WithoutPortNumbers(const std::string& transcript) {
  // Matches the two port bytes of an active-mode PORT line. For example, "PORT
  // 127,0,0,1,195,80\r\n" becomes "PORT 127,0,0,1,*,*\r\n", so transcripts compare equal whatever
  // port the engine picked. The pattern is static and compiled once.
  static const std::regex kPort("PORT 127,0,0,1,[0-9]+,[0-9]+\r\n");
  return std::regex_replace(transcript, kPort, "PORT 127,0,0,1,*,*\r\n");
}

// Each test gets a fresh scripted server, temporary directory, recorder and Download. Tests that
// loop over cases build their own server, recorder and Download per case so that transcripts and
// events never mix, but they still share dir_.
class FtpDownloadTest : public testing::EngineTest<> {
 protected:

  // Runs the download of url with threads workers to its end.
  void Download(const std::string& url, int threads) {
    // The save path is the directory with a trailing slash, so the local name is taken from the
    // address, as Saved("a.zip") shows.
    ASSERT_TRUE(AddTask(download_, rec_.Param(url, dir_.path() + "/", threads)));
    ASSERT_TRUE(rec_.WaitEnded()) << rec_.LogText();
  }
  std::string Saved(const char* name) const { return testing::ReadFile(dir_.File(name)); }
  // Log lines of a level, in order.
  std::vector<std::string> LogsAt(int level) const {
    // Filters the recorded lines by level and keeps their order, so ElementsAreArray checks the
    // exact sequence at that level.
    std::vector<std::string> out;
    for (const auto& l : rec_.Logs()) {
      if (l.level == level) out.push_back(l.text);
    }
    return out;
  }
  // Matches a substring anywhere in the joined log. It is used where a line ends in a port number
  // that changes from run to run.
  bool LogContains(const std::string& part) const {
    return rec_.LogText().find(part) != std::string::npos;
  }

  FtpTestServer server_;
  TempDir dir_;
  TaskRecorder rec_;
  zorvane::Download download_;
};

TEST_F(FtpDownloadTest, OneWorkerSendsTheProbeCommandsAndSavesTheFile) {
  const std::string data = testing::RandomBytes(100000, 11);
  server_.AddFile("pub/a.zip", data);
  Download(server_.Url("/pub/a.zip"), 1);

  // p3 of the ended event is 1 for a complete download and 0 for a failed one.
  EXPECT_EQ(rec_.Ended().p3, 1) << rec_.LogText();
  EXPECT_EQ(Saved("a.zip"), data);
  // With one worker, the probe connection also retrieves the whole file, so there is exactly one
  // control connection.
  EXPECT_THAT(server_.Transcripts(), ElementsAreArray({kProbe + kPassiveRetrieve}));

  const std::string address = "127.0.0.1:" + std::to_string(server_.port());
  EXPECT_THAT(LogsAt(LOG_INFO), ::testing::IsSupersetOf(std::vector<std::string>{
                                    "正在连接 [" + address + "]", "连接成功, 等待欢迎消息"}));
  // The sent log masks the password, leaves out SIZE and TYPE I, and keeps the leading slash in
  // RETR that the wire command drops.
  EXPECT_THAT(LogsAt(LOG_SENT),
              ElementsAreArray({"USER anonymous", "PASS ******", "REST 100", "REST 0", "PASV",
                                "RETR /pub/a.zip"}));
  // The restart-support finding is the only line logged at error level.
  EXPECT_THAT(LogsAt(LOG_ERROR), ElementsAreArray({"站点支持断点续传"}));
  std::vector<std::string> received = LogsAt(LOG_RECEIVED);
  for (const char* line : {"220 Zorvane test server ready.\r\n", "登录成功", "SIZE pub/a.zip",
                           "213 100000\r\n", "TYPE I", "226 Transfer complete.\r\n"}) {
    EXPECT_THAT(received, ::testing::Contains(line));
  }
  // The closing reply is the last line of the task.
  EXPECT_EQ(received.back(), "226 Transfer complete.\r\n");
  // The anonymous password from kLogin must never reach the log.
  EXPECT_THAT(rec_.LogText(), Not(HasSubstr("zorvane@example.com")));
  // p2 of the size event carries the number from the "213 100000" reply.
  EXPECT_EQ(rec_.EventsOf(EVENT_SIZE_KNOWN).at(0).p2, 100000);
}

TEST_F(FtpDownloadTest, FiveWorkersEachRestartAtTheirBlockWithTheAddressLogin) {
  const std::string data = testing::RandomBytes(500000, 12);
  server_.AddFile("pub/a.zip", data);
  // Slow enough that every worker has its block before the first one is done.
  server_.SetDataRate(500000);
  Download(server_.UrlWithLogin("bob:s3cret", "/pub/a.zip"), 5);

  EXPECT_EQ(rec_.Ended().p3, 1) << rec_.LogText();
  EXPECT_EQ(Saved("a.zip"), data);
  std::vector<std::string> transcripts = server_.Transcripts();
  ASSERT_EQ(transcripts.size(), 5u) << rec_.LogText();
  const std::string login = "USER bob\r\nPASS s3cret\r\n";
  // The probe connection logs in with the user and password taken from the address.
  EXPECT_EQ(transcripts[0], login + "REST 100\r\nREST 0\r\nSIZE pub/a.zip\r\n" + kPassiveRetrieve);
  std::vector<std::string> segments(transcripts.begin() + 1, transcripts.end());
  // Segment connections can finish in any order, so only the probe is checked by position and the
  // others are sorted.
  std::sort(segments.begin(), segments.end());
  std::vector<std::string> expected;
  // 500000 bytes split across 5 workers gives 100000 per block. The probe keeps [0,100000), and
  // each segment connection sends REST at its block's start after PASV.
  for (int start : {100000, 200000, 300000, 400000}) {
    expected.push_back(login + "REST 100\r\nTYPE I\r\nPASV\r\nREST " + std::to_string(start) +
                       "\r\nRETR pub/a.zip\r\n");
  }
  EXPECT_EQ(segments, expected);

  std::vector<std::pair<int, int>> blocks;
  // p2 and p3 of a block event are its start and end, half-open. 400000 to 500000 is the last
  // block.
  for (const TaskEvent& e : rec_.EventsOf(EVENT_BLOCK_STARTED)) blocks.push_back({e.p2, e.p3});
  std::sort(blocks.begin(), blocks.end());
  EXPECT_EQ(blocks, (std::vector<std::pair<int, int>>{
                        {0, 100000}, {100000, 200000}, {200000, 300000}, {300000, 400000},
                        {400000, 500000}}));
  EXPECT_EQ(rec_.Count(EVENT_WORKER_STARTED), 5);
  // Each of the five connections logs in on its own.
  EXPECT_EQ(rec_.CountLog("PASS ******"), 5);
  EXPECT_EQ(rec_.CountLog("USER bob"), 5);
  EXPECT_THAT(rec_.LogText(), Not(HasSubstr("s3cret")));
}

// A file of 0 bytes cannot be given its full size the way every download is;
// the task ends with the create error and leaves an empty file.
TEST_F(FtpDownloadTest, EmptyRemoteFileEndsWithTheCreateError) {
  server_.AddFile("pub/empty.txt", "");
  Download(server_.Url("/pub/empty.txt"), 5);

  EXPECT_EQ(rec_.Ended().p3, 0) << rec_.LogText();
  EXPECT_TRUE(rec_.HasLog(
      "创建文件错误，超出最大支持下载长度或磁盘不可写或磁盘没有空间或同名文件已存在"));
  EXPECT_EQ(Saved("empty.txt"), "");
  // Only the probe connection runs. No segment worker starts once the file cannot be created.
  EXPECT_EQ(server_.Transcripts().size(), 1u);
  EXPECT_EQ(rec_.Count(EVENT_WORKER_STARTED), 1);
}

TEST_F(FtpDownloadTest, DecodedPathIsNamedWithOneLeadingSlashDropped) {
  struct Case {
    const char* path;  // as in the address
    const char* name;  // as SIZE and RETR name it
    const char* file;  // the local file
  };
  // %20 is decoded to a space. "//top.bin" loses only one slash, so the server is asked for
  // "/top.bin". The local name is the last path component.
  const Case cases[] = {
      {"/pub/a%20b.bin", "pub/a b.bin", "a b.bin"},
      {"//top.bin", "/top.bin", "top.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    FtpTestServer server;
    TaskRecorder rec;
    zorvane::Download download;
    const std::string data = testing::RandomBytes(5000, 13);
    server.AddFile(c.name, data);
    ASSERT_TRUE(AddTask(download, rec.Param(server.Url(c.path), dir_.path() + "/", 1)));
    ASSERT_TRUE(rec.WaitEnded()) << rec.LogText();
    EXPECT_EQ(testing::ReadFile(dir_.File(c.file)), data);
    const std::string name = c.name;
    EXPECT_THAT(server.Transcripts(),
                ElementsAreArray({kLogin + "REST 100\r\nREST 0\r\nSIZE " + name +
                                  "\r\nTYPE I\r\nPASV\r\nRETR " + name + "\r\n"}));
  }
}

TEST_F(FtpDownloadTest, WelcomeAndLoginVariants) {
  struct Case {
    const char* name;
    std::string welcome;
    // When the reply is given it replaces the server's answer to USER. When it is empty, the
    // server answers as it normally does.
    std::string userReply;  // empty: 331
    std::string transcript;
    std::vector<std::string> received;  // lines that must be logged at level 2
  };
  const std::vector<Case> cases = {
      {"multi-line welcome", "220-Hello\r\n220 Ready\r\n", "", kProbe + kPassiveRetrieve,
       {"220-Hello\r\n", "220 Ready\r\n"}},
      {"230 right after USER", "220 Ready\r\n", "230 Anonymous access granted.\r\n",
       "USER anonymous\r\nREST 100\r\nREST 0\r\nSIZE pub/a.zip\r\n" + kPassiveRetrieve,
       {"230 Anonymous access granted.\r\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FtpTestServer server;
    TaskRecorder rec;
    zorvane::Download download;
    const std::string data = testing::RandomBytes(30000, 14);
    server.AddFile("pub/a.zip", data);
    server.SetWelcome(c.welcome);
    const std::string userReply = c.userReply;
    // Returning a reply replaces the server's answer to that command. nullopt leaves the server's
    // own handling. The int is the connection index, 0 being the first.
    server.SetOverride([userReply](const std::string& command, int) -> std::optional<std::string> {
      if (command.starts_with("USER ") && !userReply.empty()) return userReply;
      return std::nullopt;
    });
    ASSERT_TRUE(AddTask(download, rec.Param(server.Url("/pub/a.zip"), dir_.File("out.zip"), 1)));
    ASSERT_TRUE(rec.WaitEnded()) << rec.LogText();
    EXPECT_EQ(rec.Ended().p3, 1);
    EXPECT_EQ(testing::ReadFile(dir_.File("out.zip")), data);
    // The out.zip of each case is deleted so the next case writes to the same path afresh.
    std::filesystem::remove(dir_.File("out.zip"));
    EXPECT_THAT(server.Transcripts(), ElementsAreArray({c.transcript}));
    for (const std::string& line : c.received) EXPECT_TRUE(rec.HasLog(line)) << line;
  }
}

TEST_F(FtpDownloadTest, RefusedPasswordFailsTheLoginAndIsRetried) {
  // One retry gives two attempts in all, which is why the transcript list holds two bare logins.
  Settings().retryCount = 1;
  server_.AddFile("pub/a.zip", "data");
  server_.SetOverride([](const std::string& command, int) -> std::optional<std::string> {
    if (command.starts_with("PASS ")) return "530 Login incorrect.\r\n";
    return std::nullopt;
  });
  // Three workers are asked for, yet no segment connection opens, because the probe fails at login
  // before the size is known.
  Download(server_.Url("/pub/a.zip"), 3);

  EXPECT_EQ(rec_.Ended().p3, 0);
  EXPECT_THAT(server_.Transcripts(), ElementsAreArray({kLogin, kLogin}));
  EXPECT_EQ(rec_.CountLog("出现错误"), 2);
  EXPECT_EQ(rec_.CountLog("登录失败"), 2);
  EXPECT_EQ(rec_.CountLog("等待0秒后重试"), 1);
  // A single worker-failed event covers both attempts.
  EXPECT_EQ(rec_.Count(EVENT_WORKER_FAILED), 1);
}

TEST_F(FtpDownloadTest, ServerWithoutRestartGetsOneBlockWhateverTheThreads) {
  struct Case {
    const char* restReply;
    std::string transcript;
  };
  // "350 OK" moves the server's marker to 100 without saying it can restart:
  // the marker is reset, or the file would start 100 bytes late.
  const Case cases[] = {
      {"502 REST not implemented.\r\n", kLogin + "REST 100\r\nSIZE pub/a.zip\r\n" + kPassiveRetrieve},
      {"350 OK\r\n", kProbe + kPassiveRetrieve},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.restReply);
    FtpTestServer server;
    TaskRecorder rec;
    zorvane::Download download;
    const std::string data = testing::RandomBytes(200000, 15);
    server.AddFile("pub/a.zip", data);
    const std::string restReply = c.restReply;
    server.SetOverride([restReply](const std::string& command, int) -> std::optional<std::string> {
      // Only the probe's exact "REST 100" is overridden, so other REST commands keep the server's
      // normal answer.
      if (command == "REST 100") return restReply;
      return std::nullopt;
    });
    ASSERT_TRUE(AddTask(download, rec.Param(server.Url("/pub/a.zip"), dir_.File("one.zip"), 5)));
    ASSERT_TRUE(rec.WaitEnded()) << rec.LogText();
    EXPECT_EQ(rec.Ended().p3, 1);
    EXPECT_EQ(testing::ReadFile(dir_.File("one.zip")), data);
    std::filesystem::remove(dir_.File("one.zip"));
    EXPECT_THAT(server.Transcripts(), ElementsAreArray({c.transcript}));
    EXPECT_TRUE(rec.HasLog("站点不支持断点续传"));
    // However many threads are asked for, a server without restart gets one worker and one block
    // over the whole 200000 bytes.
    EXPECT_EQ(rec.Count(EVENT_WORKER_STARTED), 1);
    ASSERT_EQ(rec.Count(EVENT_BLOCK_STARTED), 1);
    EXPECT_EQ(rec.EventsOf(EVENT_BLOCK_STARTED)[0].p3, 200000);
  }
}

TEST_F(FtpDownloadTest, PassiveReplyWithoutParenthesesSwitchesTheTaskToActiveMode) {
  const std::string data = testing::RandomBytes(300000, 16);
  server_.AddFile("pub/a.zip", data);
  server_.SetDataRate(600000);
  server_.SetOverride([](const std::string& command, int) -> std::optional<std::string> {
    // The reply has no parentheses around the address. The engine logs a data-channel error and
    // falls back to PORT on the same connection.
    if (command == "PASV") return "227 Entering Passive Mode 127,0,0,1,200,10\r\n";
    return std::nullopt;
  });
  Download(server_.Url("/pub/a.zip"), 3);

  EXPECT_EQ(rec_.Ended().p3, 1) << rec_.LogText();
  EXPECT_EQ(Saved("a.zip"), data);
  std::vector<std::string> transcripts = server_.Transcripts();
  ASSERT_EQ(transcripts.size(), 3u);
  EXPECT_EQ(WithoutPortNumbers(transcripts[0]),
            kProbe + "TYPE I\r\nPASV\r\nPORT 127,0,0,1,*,*\r\nRETR pub/a.zip\r\n");
  // Every later connection of the task goes straight to PORT.
  std::vector<std::string> segments;
  for (size_t i = 1; i < transcripts.size(); ++i) {
    segments.push_back(WithoutPortNumbers(transcripts[i]));
  }
  std::sort(segments.begin(), segments.end());
  // The 300000 bytes are split in three, giving blocks at 100000 and 200000. These connections
  // skip PASV entirely because the task is already in active mode.
  EXPECT_THAT(segments,
              ElementsAreArray({kSegment + "TYPE I\r\nPORT 127,0,0,1,*,*\r\nREST 100000\r\nRETR pub/a.zip\r\n",
                                kSegment + "TYPE I\r\nPORT 127,0,0,1,*,*\r\nREST 200000\r\nRETR pub/a.zip\r\n"}));
  EXPECT_EQ(rec_.CountLog("设置数据通道错误"), 1);
  EXPECT_EQ(rec_.CountLog("尝试主动模式连接"), 1);
  // One active data connection per control connection, three in all, matching the three PORT lines
  // in the sent log.
  EXPECT_EQ(server_.ActiveConnectionsMade(), 3);
  std::vector<std::string> sent = LogsAt(LOG_SENT);
  EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                          [](const std::string& l) { return l.starts_with("PORT 127,0,0,1,"); }),
            3);
}

TEST_F(FtpDownloadTest, PassiveAddressOtherThanTheServersIsNotUsed) {
  const std::string data = testing::RandomBytes(50000, 17);
  server_.AddFile("pub/a.zip", data);
  // A server naming a third host must not send us there.
  server_.SetPassiveAddress("10,9,8,7");
  Download(server_.Url("/pub/a.zip"), 1);

  EXPECT_EQ(rec_.Ended().p3, 1) << rec_.LogText();
  EXPECT_EQ(Saved("a.zip"), data);
  EXPECT_THAT(server_.Transcripts(), ElementsAreArray({kProbe + kPassiveRetrieve}));
  // Only the prefix is matched, because the port that follows the address changes from run to run.
  EXPECT_TRUE(LogContains("被动模式地址 [10.9.8.7] 与服务器地址不同, 改连 [127.0.0.1:"))
      << rec_.LogText();
  // A different passive address is handled by reconnecting to the control server's address, not by
  // switching to active mode.
  EXPECT_FALSE(rec_.HasLog("尝试主动模式连接"));
}

TEST_F(FtpDownloadTest, RefusedRetrieveIsRetried) {
  const std::string data = testing::RandomBytes(40000, 18);
  server_.AddFile("pub/a.zip", data);
  server_.SetOverride([](const std::string& command, int connection) -> std::optional<std::string> {
    // Only the first control connection has its RETR refused. The retry connection repeats the
    // whole probe and succeeds.
    if (command.starts_with("RETR ") && connection == 0) return "550 Permission denied.\r\n";
    return std::nullopt;
  });
  Download(server_.Url("/pub/a.zip"), 1);

  EXPECT_EQ(rec_.Ended().p3, 1) << rec_.LogText();
  EXPECT_EQ(Saved("a.zip"), data);
  EXPECT_EQ(rec_.CountLog("数据传送失败"), 1);
  EXPECT_EQ(rec_.CountLog("等待0秒后重试"), 1);
  EXPECT_THAT(server_.Transcripts(),
              ElementsAreArray({kProbe + kPassiveRetrieve, kProbe + kPassiveRetrieve}));
}

TEST_F(FtpDownloadTest, RefusedRestartOffsetNeverPutsOtherBytesIntoTheBlock) {
  const std::string data = testing::RandomBytes(200000, 19);
  server_.AddFile("pub/a.zip", data);
  server_.SetDataRate(400000);
  // The first segment connection has its offset refused; the server's marker
  // still stands at 100 from the probe.
  server_.SetOverride([](const std::string& command, int connection) -> std::optional<std::string> {
    // Connection 1 is the first segment connection, since connection 0 is the probe.
    if (connection == 1 && command == "REST 100000") return "501 Bad offset.\r\n";
    return std::nullopt;
  });
  Download(server_.Url("/pub/a.zip"), 2);

  EXPECT_EQ(rec_.Ended().p3, 1) << rec_.LogText();
  EXPECT_EQ(Saved("a.zip"), data);
  std::vector<std::string> transcripts = server_.Transcripts();
  ASSERT_EQ(transcripts.size(), 3u) << rec_.LogText();
  // The refused connection stops right after REST and never sends RETR, so bytes from the server's
  // marker at 100 never land at offset 100000. Connection 2 asks for the same offset again.
  EXPECT_EQ(transcripts[1], kSegment + "TYPE I\r\nPASV\r\nREST 100000\r\n");
  EXPECT_EQ(transcripts[2], kSegment + "TYPE I\r\nPASV\r\nREST 100000\r\nRETR pub/a.zip\r\n");
  EXPECT_EQ(rec_.CountLog("服务器不接受续传位置 100000"), 1);
}

TEST_F(FtpDownloadTest, DataConnectionCutInTheMiddleResumesAtTheFirstMissingByte) {
  const std::string data = testing::RandomBytes(300000, 20);
  server_.AddFile("pub/a.zip", data);
  // The first data connection closes after 120000 bytes. Later connections run in full.
  server_.SetCut([](int connection) -> std::optional<size_t> {
    if (connection == 0) return 120000;
    return std::nullopt;
  });
  Download(server_.Url("/pub/a.zip"), 1);

  EXPECT_EQ(rec_.Ended().p3, 1) << rec_.LogText();
  EXPECT_EQ(Saved("a.zip"), data);
  EXPECT_THAT(server_.Transcripts(),
              ElementsAreArray({kProbe + kPassiveRetrieve,
                                kSegment + "TYPE I\r\nPASV\r\nREST 120000\r\nRETR pub/a.zip\r\n"}));
  long long received = 0;
  for (const TaskEvent& e : rec_.EventsOf(EVENT_DATA_RECEIVED)) received += e.p2;
  // 120000 bytes before the cut plus 180000 after it makes 300000. Any overlap would push the sum
  // above the file size.
  EXPECT_EQ(received, 300000);  // no byte fetched twice
}

// A server that accepts RETR in active mode but never connects.
std::optional<std::string> NeverConnects(const std::string& command, int) {
  // Refusing PASV forces active mode.
  if (command == "PASV") return "502 No passive mode here.\r\n";
  // RETR is accepted with 150, yet per this helper's own comment the server never opens the data
  // connection.
  if (command.starts_with("RETR ")) return "150 Opening data connection.\r\n";
  return std::nullopt;
}

TEST_F(FtpDownloadTest, StopEndsTheWaitForTheServersDataConnectionAtOnce) {
  server_.AddFile("pub/a.zip", "data");
  server_.SetOverride(NeverConnects);
  TaskParam param = rec_.Param(server_.Url("/pub/a.zip"), dir_.path() + "/", 1);
  // A long connect time-out, so that only the stop can end the wait within WaitEnded's 5s.
  param.connectTimeout = 60000;
  ASSERT_TRUE(AddTask(download_, param));
  // Once 150 is logged, the engine is waiting for the server's data connection.
  ASSERT_TRUE(rec_.WaitForLog("150 Opening data connection.\r\n", 10s)) << rec_.LogText();
  Destroy(download_);
  // Far below the connect time-out: the stop is noticed within a slice.
  ASSERT_TRUE(rec_.WaitEnded(5s)) << rec_.LogText();
  EXPECT_EQ(rec_.Ended().p3, 0);
  // The task ended through the stop, not through the time-out.
  EXPECT_FALSE(rec_.HasLog("等待服务器数据连接超时"));
  // One accepted control connection shows that the stop led to no retry.
  EXPECT_EQ(server_.ConnectionsAccepted(), 1);
}

TEST_F(FtpDownloadTest, ServerThatNeverConnectsBackTimesOutAndIsRetried) {
  Settings().retryCount = 1;
  server_.AddFile("pub/a.zip", "data");
  server_.SetOverride(NeverConnects);
  TaskParam param = rec_.Param(server_.Url("/pub/a.zip"), dir_.path() + "/", 1);
  // A short time-out, so both attempts time out quickly.
  param.connectTimeout = 200;
  ASSERT_TRUE(AddTask(download_, param));
  ASSERT_TRUE(rec_.WaitEnded()) << rec_.LogText();
  EXPECT_EQ(rec_.Ended().p3, 0);
  // Only the first attempt tries PASV. After that the task stays in active mode, so the retry in
  // transcripts[1] sends PORT straight after TYPE I.
  EXPECT_EQ(rec_.CountLog("设置数据通道错误"), 1);
  // One time-out line per attempt, two in all.
  EXPECT_EQ(rec_.CountLog("等待服务器数据连接超时"), 2);
  std::vector<std::string> transcripts = server_.Transcripts();
  ASSERT_EQ(transcripts.size(), 2u);
  EXPECT_EQ(WithoutPortNumbers(transcripts[1]),
            kProbe + "TYPE I\r\nPORT 127,0,0,1,*,*\r\nRETR pub/a.zip\r\n");
}

}  // namespace
}  // namespace zorvane
