// The MMS test server checked against an independent client: ffmpeg reads an
// mmst:// address from it and saves an ASF file that ffprobe reads, so the
// server speaks the protocol and not only our engine's reading of it.
#include <gtest/gtest.h>

#include "support/asf_samples.h"
#include "support/mms_test_server.h"
#include "support/test_files.h"

namespace zorvane {
namespace {

using namespace std::chrono_literals;
using testing::AsfSample;
using testing::MmsServedFile;
using testing::MmsTestServer;

TEST(MmsTestServerTest, FfmpegSavesAPlayableFileFromIt) {
  std::string error;
  const std::string sample = testing::AsfSampleFile(AsfSample::kAudioVideo, &error);
  ASSERT_FALSE(sample.empty()) << error;
  std::optional<MmsServedFile> served = testing::SplitAsfFile(sample);
  ASSERT_TRUE(served);
  MmsTestServer server("127.0.0.3", *served);
  testing::TempDir dir;
  const std::string out = dir.File("copy.asf");
  std::string output;
  // ffmpeg may keep waiting after the stream's end; the -t limit and the hard
  // bound make sure it stops either way.
  std::optional<int> status = testing::RunProgram(
      {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-rw_timeout",
       "10000000", "-i", server.Url("/sample.asf", "mmst"), "-t", "3", "-c", "copy", out},
      60s, &output);
  ASSERT_TRUE(status) << "ffmpeg had to be killed: " << output;
  EXPECT_EQ(*status, 0) << output;

  testing::ProbeResult probe = testing::ProbeMediaFile(out);
  ASSERT_TRUE(probe.ok) << probe.output;
  EXPECT_EQ(probe.streams, (std::vector<std::string>{"video", "audio"}));
  EXPECT_GT(probe.duration, 2.0);

  // The conversation ffmpeg had: greeting, timing, transport, open, header,
  // stream switch, start from the beginning.
  std::vector<std::uint32_t> commands;
  for (const auto& m : server.Messages()) {
    if (commands.empty() || commands.back() != m.command) commands.push_back(m.command);
  }
  ASSERT_GE(commands.size(), 7u);
  EXPECT_EQ(std::vector<std::uint32_t>(commands.begin(), commands.begin() + 7),
            (std::vector<std::uint32_t>{0x01, 0x18, 0x02, 0x05, 0x15, 0x33, 0x07}));
  // ffmpeg names the file without the leading "/".
  EXPECT_EQ(server.MessagesOf(0x05).at(0).WideText(8), "sample.asf");
}

}  // namespace
}  // namespace zorvane
