// zorvane-get run as a child process against FTP servers that answer SIZE in
// today's ways (the scripted server), and against vsftpd: exit status, what
// it says, the file it leaves and the commands it sent.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "child_process.h"
#include "support/ftp_fixture.h"
#include "support/ftp_test_server.h"
#include "support/test_files.h"

namespace zorvane::testing {
namespace {

using namespace std::chrono_literals;
using SizeAnswer = FtpTestServer::SizeAnswer;

constexpr auto kBound = 30s;

const std::string kLogin = "USER anonymous\r\nPASS zorvane@example.com\r\n";
const std::string kProbe = kLogin + "REST 100\r\nREST 0\r\nSIZE pub/a.zip\r\n";
const std::string kRetrieve = "TYPE I\r\nPASV\r\nRETR pub/a.zip\r\n";

struct FtpCliCase {
  std::string name;
  SizeAnswer sizeAnswer = SizeAnswer::kSize;
  std::size_t fileSize = 200000;
  bool fileThere = true;
  int status = 0;
  std::string stderrHas;
  std::string transcript;  // of the first control connection
  bool oneConnection = true;  // false: later connections fetch blocks of a known size
};

void PrintTo(const FtpCliCase& c, std::ostream* os) { *os << c.name; }

struct Finished {
  std::optional<int> status;  // none: still running after the bound
  ChildOutput output;
};

// Runs zorvane-get in folder dir until it ends, within the bound.
Finished RunZorvaneGet(const std::vector<std::string>& args, const std::string& dir) {
  ChildProcess child(ZORVANE_GET_PATH, args, dir, "", {"ZORVANE_FTP_PASSWORD"});
  Finished run;
  run.status = child.WaitForExit(kBound);
  run.output = child.Output();
  return run;
}

class ZorvaneGetFtpTest : public ::testing::TestWithParam<FtpCliCase> {};

TEST_P(ZorvaneGetFtpTest, Runs) {
  const FtpCliCase& c = GetParam();
  FtpTestServer server;
  const std::string data = RandomBytes(c.fileSize, 41);
  if (c.fileThere) server.AddFile("pub/a.zip", data);
  server.SetSizeAnswer(c.sizeAnswer);
  TempDir dir;
  const Finished run = RunZorvaneGet({"-n", "4", server.Url("/pub/a.zip")}, dir.path());
  ASSERT_TRUE(run.status.has_value()) << "zorvane-get did not end";
  const ChildOutput& output = run.output;
  SCOPED_TRACE("stdout: " + output.out + "\nstderr: " + output.err);

  EXPECT_EQ(*run.status, c.status);
  EXPECT_THAT(output.err, ::testing::HasSubstr(c.stderrHas));
  // Without -v the messages are English, whatever the engine logged.
  for (unsigned char ch : output.err) ASSERT_LT(ch, 0x80) << "not English";
  const std::vector<std::string> transcripts = server.Transcripts();
  ASSERT_FALSE(transcripts.empty());
  EXPECT_EQ(transcripts[0], c.transcript);
  if (c.oneConnection) {
    EXPECT_EQ(transcripts.size(), 1u);
  }
  if (c.status == 0) {
    EXPECT_EQ(ReadFile(dir.File("a.zip")), data);
  } else {
    EXPECT_FALSE(std::filesystem::exists(dir.File("a.zip")));
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("a.zip.zorvane")));
}

INSTANTIATE_TEST_SUITE_P(
    Servers, ZorvaneGetFtpTest,
    ::testing::Values(
        FtpCliCase{.name = "BinaryOnlySize",
                   .sizeAnswer = SizeAnswer::kBinaryOnly,
                   .transcript = kProbe + "TYPE I\r\nSIZE pub/a.zip\r\n" + kRetrieve,
                   .oneConnection = false},
        FtpCliCase{.name = "NoSizeCommand",
                   .sizeAnswer = SizeAnswer::kNotImplemented,
                   .stderrHas = "server does not tell the file's size: one connection",
                   .transcript = kProbe + kRetrieve},
        FtpCliCase{.name = "EmptyFile", .fileSize = 0, .transcript = kProbe + kRetrieve},
        FtpCliCase{.name = "EmptyFileNoSizeCommand",
                   .sizeAnswer = SizeAnswer::kNotImplemented,
                   .fileSize = 0,
                   .transcript = kProbe + kRetrieve},
        FtpCliCase{.name = "MissingFile",
                   .fileThere = false,
                   .status = 1,
                   .stderrHas = "server answered 550 pub/a.zip: No such file.",
                   .transcript = kProbe + "TYPE I\r\nSIZE pub/a.zip\r\n" + kRetrieve}),
    [](const ::testing::TestParamInfo<FtpCliCase>& info) { return info.param.name; });

// vsftpd, as Debian ships it: an empty file is saved and the program succeeds.
TEST(ZorvaneGetVsftpdTest, EmptyFileEndsWithExitZero) {
  TempDir root;
  std::filesystem::create_directory(root.File("pub"));
  WriteFile(root.File("pub/empty.bin"), "");
  FtpFixture server(FtpServerOptions{.root = root.path()});
  TempDir dir;
  const Finished run = RunZorvaneGet({server.Url("/pub/empty.bin")}, dir.path());
  ASSERT_TRUE(run.status.has_value()) << "zorvane-get did not end";
  EXPECT_EQ(*run.status, 0) << run.output.out << run.output.err << server.Log();
  ASSERT_TRUE(std::filesystem::exists(dir.File("empty.bin"))) << run.output.err;
  EXPECT_EQ(std::filesystem::file_size(dir.File("empty.bin")), 0u);
  EXPECT_THAT(server.Log(), ::testing::HasSubstr("\"SIZE pub/empty.bin\""));
}

}  // namespace
}  // namespace zorvane::testing
