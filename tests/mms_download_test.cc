// Whole MMS downloads through the engine's public operations against the MMS
// test server: the saved ASF file byte for byte, what the engine said on the
// wire, and how it copes with pings, cuts, early ends and refused headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "download/download.h"
#include "engine/task.h"
#include "engine/task_param.h"
#include "support/asf_samples.h"
#include "support/engine_test.h"
#include "support/mms_test_server.h"
#include "support/task_recorder.h"
#include "support/test_files.h"

namespace zorvane {
namespace {

using namespace std::chrono_literals;
using testing::AsfHeaderSpec;
using testing::AsfSample;
using testing::MmsClientMessage;
using testing::MmsPacketFault;
using testing::MmsServedFile;
using testing::MmsServerScript;
using testing::MmsTestServer;
using testing::TaskRecorder;
using testing::TempDir;

// TearDown destroys download_ before the base class tears down, so the task is stopped while the
// fixture's directory and recorder still exist.
class MmsDownloadTest : public testing::EngineTest<> {
 protected:
  void TearDown() override {
    Destroy(download_);
    EngineTest::TearDown();
  }

  // Loads a sample ASF file and splits it into header and packets. EXPECT is used here because an
  // ASSERT cannot return a value. On failure it hands back an empty MmsServedFile, so the test
  // runs on and fails at its own checks.
  MmsServedFile Sample(AsfSample kind) {
    std::string error;
    const std::string bytes = testing::AsfSampleFile(kind, &error);
    EXPECT_FALSE(bytes.empty()) << error;
    std::optional<MmsServedFile> served = testing::SplitAsfFile(bytes);
    EXPECT_TRUE(served);
    return served.value_or(MmsServedFile{});
  }

  // Runs one download into out.asf and waits for its end.
  void Download(const std::string& url, int threads) {
    // out_ is a full file path, not a folder, so the task saves to exactly out.asf.
    ASSERT_TRUE(AddTask(download_, rec_.Param(url, out_, threads)));
    ASSERT_TRUE(rec_.WaitEnded(60s)) << rec_.LogText();
  }

  // Sums p2 over the data-received events, the payload bytes the engine counted. The
  // cut-connection and short-packet tests compare this sum against the packet bytes to catch
  // double counting or short counts.
  long long DataReceived() const {
    long long sum = 0;
    for (const TaskEvent& e : rec_.EventsOf(EVENT_DATA_RECEIVED)) sum += e.p2;
    return sum;
  }

  TempDir dir_;
  // This relies on dir_ being declared before out_, since members are initialized in declaration
  // order.
  const std::string out_ = dir_.File("out.asf");
  TaskRecorder rec_;
  zorvane::Download download_;
};

// Blocks as the engine lays them out: the first packet of each, in order.
std::vector<std::uint32_t> BlockFirstPackets(const std::vector<TaskEvent>& started,
                                             int headerLength, int packetLength) {
  std::vector<std::uint32_t> packets;
  for (const TaskEvent& e : started) {
    // Converts a block's start offset to a packet index. For example, offset 105000 with a
    // 5000-byte header and 1000-byte packets gives (105000-5000)/1000 = 100.
    packets.push_back(static_cast<std::uint32_t>((e.p2 - headerLength) / packetLength));
  }
  // Workers can start in any order, so the indexes are sorted before comparison.
  std::sort(packets.begin(), packets.end());
  return packets;
}

TEST_F(MmsDownloadTest, SavesTheServedFileWithOneAndWithFiveWorkers) {
  const MmsServedFile served = Sample(AsfSample::kAudioVideo);
  // The probe of the served file itself gives the streams and duration the saved file must match.
  const testing::ProbeResult source = testing::ProbeMediaFile([&] {
    const std::string path = dir_.File("source.asf");
    testing::WriteFile(path, served.SavedForm());
    return path;
  }());
  ASSERT_TRUE(source.ok) << source.output;
  const int packets = static_cast<int>(served.packets.size());
  // At least 25 packets, so each of five workers gets several packets.
  ASSERT_GE(packets, 25);

  struct Case {
    int threads;
    const char* address;
  };
  // Each case binds its own loopback address and uses its own recorder, directory and engine
  // instance.
  for (const Case& c : {Case{1, "127.0.0.10"}, Case{5, "127.0.0.11"}}) {
    SCOPED_TRACE(c.threads);
    TaskRecorder rec;
    TempDir dir;
    MmsServerScript script;
    // Packets go out without their zero padding, as servers send them; a slow
    // pace keeps every worker busy with its own block.
    script.trimPadding = true;
    script.packetGap = 15ms;
    MmsTestServer server(c.address, served, script);
    zorvane::Download download;
    ASSERT_TRUE(AddTask(download, rec.Param(server.Url("/sample.asf"), dir.File("out.asf"),
                                            c.threads)));
    ASSERT_TRUE(rec.WaitEnded(60s)) << rec.LogText();

    const std::string expected = served.SavedForm();
    EXPECT_EQ(rec.Ended().p3, 1) << rec.LogText();
    // p2 of the end event is the total byte count, which must equal the saved form's size.
    EXPECT_EQ(rec.Ended().p2, static_cast<int>(expected.size()));
    const std::string saved = testing::ReadFile(dir.File("out.asf"));
    EXPECT_EQ(saved.size(), expected.size());
    // Comparing with == inside EXPECT_TRUE prints only the message on a mismatch, not both large
    // buffers.
    EXPECT_TRUE(saved == expected) << "the saved file differs from the served one";

    testing::ProbeResult probe = testing::ProbeMediaFile(dir.File("out.asf"));
    ASSERT_TRUE(probe.ok) << probe.output;
    EXPECT_EQ(probe.streams, source.streams);
    EXPECT_EQ(probe.streams, (std::vector<std::string>{"video", "audio"}));
    EXPECT_DOUBLE_EQ(probe.duration, source.duration);
    std::string decodeOutput;
    EXPECT_TRUE(testing::DecodesCleanly(dir.File("out.asf"), &decodeOutput)) << decodeOutput;

    // One session per worker, each asking for the first packet of its block.
    const int headerLength = static_cast<int>(served.header.size());
    const int packetLength = static_cast<int>(served.packetLength);
    std::vector<TaskEvent> blocks = rec.EventsOf(EVENT_BLOCK_STARTED);
    ASSERT_EQ(static_cast<int>(blocks.size()), c.threads);
    // Integer division: with 30 packets and five workers, the blocks start at packets 0, 6, 12, 18
    // and 24.
    const int perBlock = packets / c.threads;
    std::vector<std::uint32_t> firstPackets;
    for (int i = 0; i < c.threads; ++i) firstPackets.push_back(static_cast<std::uint32_t>(i * perBlock));
    EXPECT_EQ(BlockFirstPackets(blocks, headerLength, packetLength), firstPackets);
    std::vector<std::uint32_t> asked = server.StartPackets();
    std::sort(asked.begin(), asked.end());
    // Every block start except the first is asked for by number; the first worker's request is the
    // 0xFFFFFFFF value added below.
    std::vector<std::uint32_t> expectedAsked(firstPackets.begin() + 1, firstPackets.end());
    expectedAsked.push_back(0xFFFFFFFF);  // the first worker starts from the beginning
    EXPECT_EQ(asked, expectedAsked);
    EXPECT_EQ(server.Sessions(), c.threads);
    EXPECT_EQ(rec.Count(EVENT_WORKER_STARTED), c.threads);
    ASSERT_EQ(rec.Count(EVENT_SIZE_KNOWN), 1);
    EXPECT_EQ(rec.EventsOf(EVENT_SIZE_KNOWN)[0].p2, static_cast<int>(expected.size()));
    EXPECT_TRUE(rec.HasLog("请求 0 及以后的数据包"));
    // One log line reports the whole layout: the file length, header length, packet length and
    // packet count.
    EXPECT_TRUE(rec.HasLog("文件长度 " + std::to_string(expected.size()) + " 字节，头长度 " +
                           std::to_string(headerLength) + " 字节；数据包长度 " +
                           std::to_string(packetLength) + " 字节；总共 " +
                           std::to_string(packets) + " 个数据包"));
  }
}

TEST_F(MmsDownloadTest, KeepsTheBestAudioAndTheVideoThatFitsTheBandwidth) {
  // Stream 1 is audio at 64000; streams 2 to 4 are video at 100000, 200000
  // and 300000; the server offers 300000.
  std::string error;
  const std::string sample = testing::AsfSampleFile(AsfSample::kThreeVideos, &error);
  ASSERT_FALSE(sample.empty()) << error;
  std::optional<MmsServedFile> served = testing::SplitAsfFile(testing::InsertStreamBitrates(
      sample, {{1, 64000}, {2, 100000}, {3, 200000}, {4, 300000}}));
  ASSERT_TRUE(served);
  // The server offers 300000. With the 64000 audio, stream 3 totals 264000 and fits; stream 4
  // would total 364000 and does not.
  served->bitRate = 300000;
  MmsTestServer server("127.0.0.12", *served);
  Download(server.Url("/three.asf"), 1);
  EXPECT_EQ(rec_.Ended().p3, 1) << rec_.LogText();

  std::vector<MmsClientMessage> switches = server.MessagesOf(0x33);
  // Exactly one 0x33 message is sent per session.
  ASSERT_EQ(switches.size(), 1u);
  EXPECT_EQ(switches[0].argument1, 4u);
  EXPECT_EQ(switches[0].argument2, 0xFFFFu + 1 * 65536);
  // The body is 2 bytes plus 6 per stream: 26 for 4 streams, 14 for 2. The expected records are
  // written from offset 2, and the rest stays zero.
  std::string body(26, '\0');
  const unsigned char records[] = {0xFF, 0xFF, 2, 0, 2, 0, 0xFF, 0xFF, 3, 0, 0, 0,
                                   0xFF, 0xFF, 4, 0, 2, 0};
  body.replace(2, sizeof records, reinterpret_cast<const char*>(records), sizeof records);
  EXPECT_EQ(switches[0].body, body) << "4 streams: 26 bytes";

  // In the saved header only the bit rates of the unchosen video streams 2 and 4 are set to 0.
  // Everything else matches the served file.
  MmsServedFile expected = *served;
  testing::ZeroStreamBitrate(expected.header, 2);
  testing::ZeroStreamBitrate(expected.header, 4);
  const std::string saved = testing::ReadFile(out_);
  EXPECT_TRUE(saved == expected.SavedForm());
  EXPECT_EQ(testing::StreamBitrate(saved, 1), 64000u);
  EXPECT_EQ(testing::StreamBitrate(saved, 2), 0u);
  EXPECT_EQ(testing::StreamBitrate(saved, 3), 200000u);
  EXPECT_EQ(testing::StreamBitrate(saved, 4), 0u);
  testing::ProbeResult probe = testing::ProbeMediaFile(out_);
  ASSERT_TRUE(probe.ok) << probe.output;
  // Zeroing bit rates leaves the streams themselves in the file, so the probe still finds all
  // four.
  EXPECT_EQ(probe.streams, (std::vector<std::string>{"audio", "video", "video", "video"}));
}

TEST_F(MmsDownloadTest, KeepsTheAudioOfAFileWithoutBitRates) {
  // ffmpeg writes no stream bitrate object: no audio stream has a known rate.
  // Video is stream 1 and always stays on; the audio behind it must too.
  const MmsServedFile served = Sample(AsfSample::kAudioVideo);
  // Stream 2 has no known rate.
  ASSERT_FALSE(testing::StreamBitrate(served.header, 2).has_value());
  MmsTestServer server("127.0.0.22", served);
  Download(server.Url("/sample.asf"), 1);
  EXPECT_EQ(rec_.Ended().p3, 1) << rec_.LogText();

  std::vector<MmsClientMessage> switches = server.MessagesOf(0x33);
  ASSERT_EQ(switches.size(), 1u);
  EXPECT_EQ(switches[0].argument1, 2u);
  EXPECT_EQ(switches[0].argument2, 0xFFFFu + 1 * 65536);
  std::string body(14, '\0');
  const unsigned char record[] = {0xFF, 0xFF, 2, 0, 0, 0};
  body.replace(2, sizeof record, reinterpret_cast<const char*>(record), sizeof record);
  EXPECT_EQ(switches[0].body, body) << "2 streams: 14 bytes, stream 2 on";

  // Nothing is zeroed here: the saved file equals the served one.
  EXPECT_TRUE(testing::ReadFile(out_) == served.SavedForm());
  testing::ProbeResult probe = testing::ProbeMediaFile(out_);
  ASSERT_TRUE(probe.ok) << probe.output;
  EXPECT_EQ(probe.streams, (std::vector<std::string>{"video", "audio"}));
}

// True once any 0x1B message has reached the server. The log reports it in decimal as command 27.
bool HasPingAnswer(const std::vector<MmsClientMessage>& messages) {
  return std::ranges::any_of(messages, [](const MmsClientMessage& m) { return m.command == 0x1B; });
}

TEST_F(MmsDownloadTest, AnswersAPingInTheMiddleOfTheDataWithTheNextSequenceNumber) {
  const MmsServedFile served = Sample(AsfSample::kAudioVideo);
  MmsServerScript script;
  // The ping goes out only in the first session, just before packet 5.
  script.beforePacket = [](int session, std::uint32_t packet) {
    return session == 0 && packet == 5 ? MmsPacketFault::kPing : MmsPacketFault::kNone;
  };
  MmsTestServer server("127.0.0.13", served, script);
  Download(server.Url("/sample.asf"), 1);
  EXPECT_EQ(rec_.Ended().p3, 1) << rec_.LogText();
  EXPECT_TRUE(testing::ReadFile(out_) == served.SavedForm());
  EXPECT_TRUE(rec_.HasLog("收到命令27"));

  // The answer to the ping may reach the server after the last packet left it.
  ASSERT_TRUE(server.WaitFor(HasPingAnswer, 10s));
  // Every message of the session in order, numbered from 0.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sent;
  for (const MmsClientMessage& m : server.Messages()) sent.push_back({m.command, m.sequence});
  // Sequence numbers run 0 to 6 without a gap, so the ping answer takes the next number after the
  // last command sent.
  EXPECT_EQ(sent, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                      {0x01, 0}, {0x02, 1}, {0x05, 2}, {0x15, 3}, {0x33, 4}, {0x07, 5},
                      {0x1B, 6}}));
}

TEST_F(MmsDownloadTest, CollectsAHeaderInSeveralPacketsAroundAPing) {
  const MmsServedFile served = Sample(AsfSample::kAudioVideo);
  MmsServerScript script;
  // The header arrives in three pieces with a ping among them; the pieces must still join into one
  // header, and exactly one answer is sent.
  script.headerPieces = 3;
  script.pingDuringHeader = true;
  MmsTestServer server("127.0.0.14", served, script);
  Download(server.Url("/sample.asf"), 1);
  EXPECT_EQ(rec_.Ended().p3, 1) << rec_.LogText();
  EXPECT_TRUE(testing::ReadFile(out_) == served.SavedForm());
  ASSERT_TRUE(server.WaitFor(HasPingAnswer, 10s));
  EXPECT_EQ(server.MessagesOf(0x1B).size(), 1u);
}

TEST_F(MmsDownloadTest, ACutConnectionResumesAtTheFirstPacketNotWritten) {
  const MmsServedFile served = Sample(AsfSample::kAudioVideo);
  MmsServerScript script;
  script.beforePacket = [](int session, std::uint32_t packet) {
    return session == 0 && packet == 7 ? MmsPacketFault::kCut : MmsPacketFault::kNone;
  };
  MmsTestServer server("127.0.0.15", served, script);
  Download(server.Url("/sample.asf"), 1);
  EXPECT_EQ(rec_.Ended().p3, 1) << rec_.LogText();
  EXPECT_TRUE(testing::ReadFile(out_) == served.SavedForm());
  // The first session dies before packet 7, so packets 0 to 6 are written and the second session
  // asks for 7.
  EXPECT_EQ(server.StartPackets(), (std::vector<std::uint32_t>{0xFFFFFFFF, 7})) << rec_.LogText();
  EXPECT_TRUE(rec_.HasLog("读MMS数据错误"));
  EXPECT_TRUE(rec_.HasLog("请求 7 及以后的数据包"));
  // Bytes are counted once: the header and every packet.
  EXPECT_EQ(rec_.Ended().p2, static_cast<int>(served.SavedForm().size()));
  // DataReceived counts packets only, not the header: packet count times packet length, with no
  // packet counted twice after the cut.
  EXPECT_EQ(DataReceived(), static_cast<long long>(served.packets.size()) * served.packetLength);
}

TEST_F(MmsDownloadTest, AnEarlyEndOfStreamIsFollowedByANewSessionAtThatPacket) {
  const MmsServedFile served = Sample(AsfSample::kAudioVideo);
  MmsServerScript script;
  script.beforePacket = [](int session, std::uint32_t packet) {
    return session == 0 && packet == 10 ? MmsPacketFault::kEndOfStream : MmsPacketFault::kNone;
  };
  MmsTestServer server("127.0.0.16", served, script);
  Download(server.Url("/sample.asf"), 1);
  EXPECT_EQ(rec_.Ended().p3, 1) << rec_.LogText();
  EXPECT_TRUE(testing::ReadFile(out_) == served.SavedForm());
  // The second session starts at the packet where the first one ended early.
  EXPECT_EQ(server.StartPackets(), (std::vector<std::uint32_t>{0xFFFFFFFF, 10}));
}

TEST_F(MmsDownloadTest, ABlockAt105000WithHeader5000AndPackets1000StartsAtPacket100) {
  AsfHeaderSpec spec;
  spec.packetLength = 1000;
  spec.packetCount = 500;
  spec.streams = {{1, 'a'}, {2, 'v'}};
  spec.padding = 0;
  // Padding brings the header to exactly 5000 bytes.
  spec.padding = 5000 - 24 - static_cast<int>(testing::BuildAsfHeader(spec).size());
  MmsServedFile served = testing::BuildServedFile(spec, 500000, 700, 40);
  ASSERT_EQ(served.header.size(), 5000u);
  MmsServerScript script;
  script.packetGap = 1ms;
  MmsTestServer server("127.0.0.17", served, script);
  // 500 packets over five workers are 100 packets each. With 1000-byte packets after a 5000-byte
  // header, the blocks are 5000 to 105000, 105000 to 205000, and so on.
  Download(server.Url("/big.asf"), 5);
  EXPECT_EQ(rec_.Ended().p3, 1) << rec_.LogText();
  EXPECT_TRUE(testing::ReadFile(out_) == served.SavedForm());

  std::vector<std::pair<int, int>> blocks;
  for (const TaskEvent& e : rec_.EventsOf(EVENT_BLOCK_STARTED)) blocks.push_back({e.p2, e.p3});
  std::sort(blocks.begin(), blocks.end());
  EXPECT_EQ(blocks, (std::vector<std::pair<int, int>>{{5000, 105000},
                                                      {105000, 205000},
                                                      {205000, 305000},
                                                      {305000, 405000},
                                                      {405000, 505000}}));
  std::vector<std::uint32_t> asked = server.StartPackets();
  std::sort(asked.begin(), asked.end());
  // Packets 100, 200, 300 and 400 for the later blocks, plus the first worker's 0xFFFFFFFF.
  EXPECT_EQ(asked, (std::vector<std::uint32_t>{100, 200, 300, 400, 0xFFFFFFFF}));
  EXPECT_TRUE(rec_.HasLog("请求 100 及以后的数据包"));
}

TEST_F(MmsDownloadTest, PadsShortPacketsAndCountsWholePacketLengths) {
  // 1000 bytes arrive for each packet of 1500: the file holds 1500, the last
  // 500 of them 0, and the counters grow by 1500.
  AsfHeaderSpec spec;
  spec.packetLength = 1500;
  spec.packetCount = 12;
  spec.streams = {{1, 'v'}};
  MmsServedFile served = testing::BuildServedFile(spec, 100000, 1000, 50);
  MmsTestServer server("127.0.0.18", served);
  Download(server.Url("/short.asf"), 1);
  EXPECT_EQ(rec_.Ended().p3, 1) << rec_.LogText();
  const std::string saved = testing::ReadFile(out_);
  ASSERT_EQ(saved.size(), served.header.size() + 12 * 1500);
  for (int k = 0; k < 12; ++k) {
    const size_t at = served.header.size() + static_cast<size_t>(k) * 1500;
    EXPECT_EQ(saved.substr(at, 1000), served.packets[k]);
    // Each packet's missing 500 bytes are zeros in the file.
    EXPECT_EQ(saved.substr(at + 1000, 500), std::string(500, '\0'));
  }
  EXPECT_EQ(rec_.Ended().p2, static_cast<int>(saved.size()));
  EXPECT_EQ(DataReceived(), 12 * 1500);
}

TEST_F(MmsDownloadTest, AStreamBelowTenPacketsIsOneBlockWhateverWasAsked) {
  AsfHeaderSpec spec;
  spec.packetLength = 1000;
  spec.packetCount = 9;
  spec.streams = {{1, 'v'}};
  MmsServedFile served = testing::BuildServedFile(spec, 100000, 1000, 60);
  MmsTestServer server("127.0.0.19", served);
  // Five workers are asked for, but nine packets give one block, one worker and one session.
  Download(server.Url("/nine.asf"), 5);
  EXPECT_EQ(rec_.Ended().p3, 1) << rec_.LogText();
  EXPECT_TRUE(testing::ReadFile(out_) == served.SavedForm());
  EXPECT_EQ(rec_.Count(EVENT_WORKER_STARTED), 1);
  EXPECT_EQ(server.Sessions(), 1);
}

TEST_F(MmsDownloadTest, APacketLongerThanThePacketLengthFailsTheRead) {
  AsfHeaderSpec spec;
  spec.packetLength = 1500;
  spec.packetCount = 12;
  spec.streams = {{1, 'v'}};
  MmsServedFile served = testing::BuildServedFile(spec, 100000, 1600, 70);
  MmsTestServer server("127.0.0.20", served);
  // AddTask is called directly, not through the Download helper, because this task keeps retrying
  // and never ends by itself; the test destroys it once a second 0x07 message shows a new session.
  ASSERT_TRUE(AddTask(download_, rec_.Param(server.Url("/long.asf"), out_, 1)));
  ASSERT_TRUE(rec_.WaitForLog("数据包长度 1600 超过 1500 字节")) << rec_.LogText();
  ASSERT_TRUE(rec_.WaitForLog("读MMS数据错误")) << rec_.LogText();
  ASSERT_TRUE(server.WaitFor([](const auto& m) {
    return std::count_if(m.begin(), m.end(), [](const auto& x) { return x.command == 0x07; }) >= 2;
  }, 30s)) << "a new session follows the failed read";
  Destroy(download_);
  // Ending through Destroy leaves the task failed, with p3 0.
  ASSERT_TRUE(rec_.WaitEnded());
  EXPECT_EQ(rec_.Ended().p3, 0);
}

// Server answers the engine must refuse before it streams anything: each is
// logged and the attempt fails, so the worker waits and tries again.
TEST_F(MmsDownloadTest, RefusesWhatTheSessionCannotHold) {
  // Each case starts from 20 packets of 1000 bytes with one audio and one video stream, then
  // applies its own change.
  auto file = [](std::function<void(AsfHeaderSpec&)> change) {
    AsfHeaderSpec spec;
    spec.packetLength = 1000;
    spec.packetCount = 20;
    spec.streams = {{1, 'a'}, {2, 'v'}};
    change(spec);
    return testing::BuildServedFile(spec, 100000, 1000, 80);
  };
  // Overwrites header bytes in a copy of the served file at a given offset.
  auto withBytes = [](MmsServedFile f, size_t at, std::string bytes) {
    f.header.replace(at, bytes.size(), bytes);
    return f;
  };
  struct Case {
    const char* name;
    MmsServedFile served;
    std::string path;
    std::string log;
    MmsServerScript script = {};
  };
  std::vector<Case> cases;
  // 8200 bytes of padding alone pushes the header past the 8192 limit.
  cases.push_back({"header over 8192 bytes", file([](AsfHeaderSpec& s) { s.padding = 8200; }),
                   "/a.asf", "ASF文件头超过 8192 字节"});
  cases.back().served.announcedHeaderLength = 8000;  // the file information looks fine
  // 22 video streams and 2 audio streams make 24, one more than the limit of 23.
  cases.push_back({"24 streams", file([](AsfHeaderSpec& s) {
                     s.streams.clear();
                     for (int n = 1; n <= 22; ++n) s.streams.push_back({n, 'v'});
                     s.streams.push_back({1, 'a'});
                     s.streams.push_back({2, 'a'});
                   }),
                   "/a.asf", "ASF流数目超过 23"});
  // A single stream numbered 23 is refused on its number alone.
  cases.push_back({"stream number 23", file([](AsfHeaderSpec& s) { s.streams = {{23, 'v'}}; }),
                   "/a.asf", "ASF流编号 23 超出范围"});
  cases.push_back({"bit rate of stream 30",
                   file([](AsfHeaderSpec& s) { s.bitRates = {{1, 1000}, {30, 5000}}; }), "/a.asf",
                   "ASF流编号 30 超出范围"});
  {
    // Only the packet length changes; 102401 is logged as invalid.
    MmsServedFile f = file([](AsfHeaderSpec& s) { s.packetLength = 102401; s.packetCount = 3; });
    cases.push_back({"packet length 102401 announced", f, "/a.asf", "ASF数据包长度 102401 无效"});
  }
  {
    MmsServedFile f = file([](AsfHeaderSpec&) {});
    // Here the header is intact and only the announced packet length is 0.
    f.packetLength = 0;
    cases.push_back({"packet length 0 announced", f, "/a.asf", "ASF数据包长度 0 无效"});
  }
  {
    // The file properties object (at 30) claims 60 bytes: its packet length
    // at 92 would lie outside it.
    MmsServedFile f = withBytes(file([](AsfHeaderSpec&) {}), 30 + 16, std::string("\x3c\0\0\0\0\0\0\0", 8));
    cases.push_back({"file properties too short", f, "/a.asf", "ASF文件头对象越界"});
  }
  {
    // A bitrate object that promises 200 records in 38 bytes.
    MmsServedFile f = file([](AsfHeaderSpec& s) { s.bitRates = {{1, 1000}, {2, 5000}}; });
    const size_t at = f.header.find(std::string("\x02\0\x01\0\xe8\x03\0\0", 8));
    ASSERT_NE(at, std::string::npos);
    // Setting the found byte to 0xC8, which is 200, makes the record count promise 200 records.
    f.header[at] = '\xc8';
    cases.push_back({"bitrate records past the object", f, "/a.asf", "ASF文件头对象越界"});
  }
  {
    // The header object's last child claims to reach past the header.
    MmsServedFile f = file([](AsfHeaderSpec& s) { s.bitRates = {{1, 1000}}; });
    const size_t at = f.header.find(std::string("\x20\0\0\0\0\0\0\0\x01\0\x01\0", 12));
    ASSERT_NE(at, std::string::npos);
    // Setting the first two matched bytes to 0x7F each makes the object claim more bytes than the
    // header holds.
    f.header[at] = '\x7f';
    f.header[at + 1] = '\x7f';
    cases.push_back({"bitrate object past the header", f, "/a.asf", "ASF文件头对象越界"});
  }
  {
    MmsServedFile f = file([](AsfHeaderSpec&) {});
    const std::string length = std::to_string(f.header.size());
    f.announcedHeaderLength = static_cast<std::uint32_t>(f.header.size()) + 1000;
    // The log shows each value as announced/found: packet length 1000/1000, then the announced
    // header length, 1000 more than the real one, against the real one.
    cases.push_back({"header length unlike the header", f, "/a.asf",
                     "文件信息与ASF文件头不符：数据包长度 1000/1000，头长度 " +
                         std::to_string(f.header.size() + 1000) + "/" + length});
  }
  {
    MmsServedFile f = file([](AsfHeaderSpec&) {});
    // 3000000 packets of 1000 bytes are 3,000,000,000 bytes, over the supported length.
    f.announcedPacketCount = 3000000;
    cases.push_back({"file over 2 GB", f, "/a.asf", "文件长度超出最大支持下载长度"});
  }
  // A path of 508 characters makes a command body the engine logs as 1028 bytes.
  cases.push_back({"path too long for the body", file([](AsfHeaderSpec&) {}),
                   "/" + std::string(507, 'p'), "MMS命令内容过长 (1028 字节)"});
  {
    Case c{"command length past the buffer", file([](AsfHeaderSpec&) {}), "/a.asf",
           "MMS命令长度 200000 无效"};
    c.script.answerInstead = [](const MmsClientMessage& m) -> std::optional<std::string> {
      if (m.command != 0x01) return std::nullopt;
      std::string bytes = MmsTestServer::Command(0x01, 0, 0, "");
      // Bytes 8 to 11 of the answer to 0x01 become 0x00030D40 little-endian, which is 200000, the
      // length the log reports.
      bytes.replace(8, 4, std::string("\x40\x0d\x03\0", 4));
      return bytes;
    };
    cases.push_back(c);
  }
  {
    Case c{"file information cut short", file([](AsfHeaderSpec&) {}), "/a.asf",
           "MMS命令长度 56 无效"};
    c.script.answerInstead = [](const MmsClientMessage& m) -> std::optional<std::string> {
      if (m.command != 0x05) return std::nullopt;
      // Command 0x05 is answered with a 0x06 command carrying only 8 bytes, which the engine
      // reports as length 56.
      return MmsTestServer::Command(0x06, 0, 0, std::string(8, '\0'));
    };
    cases.push_back(c);
  }
  {
    Case c{"refused transport", file([](AsfHeaderSpec&) {}), "/a.asf", "收到返回命令03,协议失败"};
    c.script.transportAnswer = 0x03;
    cases.push_back(c);
  }
  {
    Case c{"open answered with 0x1A", file([](AsfHeaderSpec&) {}), "/a.asf",
           "收到命令26, 暂时不支持此命令"};
    // 0x1A is 26 and 0x22 is 34, the numbers the two logs show.
    c.script.openAnswer = 0x1A;
    cases.push_back(c);
  }
  {
    Case c{"open answered with 0x22", file([](AsfHeaderSpec&) {}), "/a.asf",
           "收到命令34(0x22), 暂时不支持此命令"};
    c.script.openAnswer = 0x22;
    cases.push_back(c);
  }

  // The cases run one after another on the same address; each server is gone at the end of its
  // iteration.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    TaskRecorder rec;
    TempDir dir;
    MmsTestServer server("127.0.0.21", c.served, c.script);
    zorvane::Download download;
    ASSERT_TRUE(AddTask(download, rec.Param(server.Url(c.path), dir.File("out.asf"), 1)));
    EXPECT_TRUE(rec.WaitForLog(c.log, 30s)) << rec.LogText();
    // After the reason comes the retry wait, which shows the attempt failed and will be tried
    // again.
    EXPECT_TRUE(rec.WaitForLog("等待0秒后重试", 30s)) << rec.LogText();
    // No 0x07 message ever arrives, because each refusal happens before it.
    EXPECT_TRUE(server.MessagesOf(0x07).empty());
    // The task would retry forever, so destroying it is what ends it.
    Destroy(download);
    ASSERT_TRUE(rec.WaitEnded());
    EXPECT_EQ(rec.Ended().p3, 0);
    // The size is never reported, because each refusal happens before it becomes known.
    EXPECT_EQ(rec.Count(EVENT_SIZE_KNOWN), 0);
  }
}

}  // namespace
}  // namespace zorvane
