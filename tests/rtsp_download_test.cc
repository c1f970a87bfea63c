// Whole RTSP downloads through the engine's public operations against the
// scripted RealMedia-family server serving a real .rm sample made by ffmpeg:
// the requests on the wire, the saved file as ffprobe reads it, resume after a
// cut, the server's own requests, redirects and refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "download/download.h"
#include "engine/events.h"
#include "engine/task.h"
#include "engine/task_param.h"
#include "rtsp/real_challenge.h"
#include "support/engine_test.h"
#include "support/rm_sample.h"
#include "support/rtsp_test_server.h"
#include "support/task_recorder.h"
#include "support/test_files.h"

namespace zorvane {
namespace {

using namespace std::chrono_literals;
using testing::RmFile;
using testing::RtspRequest;
using testing::RtspScript;
using testing::RtspTestServer;
using testing::TaskRecorder;
using testing::TempDir;

class RtspDownloadTest : public testing::EngineTest<> {
 protected:
  // Builds the sample once for the whole suite and keeps it in static pointers, so every test
  // reads the same packets. An ASSERT here only returns from this function; if making or parsing
  // the sample fails, sample_ stays null and SetUp below fails each test instead of letting it
  // dereference it.
  static void SetUpTestSuite() {
    sampleDir_ = new TempDir;
    std::string log;
    const std::string path = sampleDir_->File("sample.rm");
    ASSERT_TRUE(testing::MakeRmSample(path, &log)) << log;
    std::optional<RmFile> file = testing::ParseRm(testing::ReadFile(path));
    ASSERT_TRUE(file);
    testing::GiveAudioPacketsTheirTimes(&*file);
    sample_ = new RmFile(std::move(*file));
  }
  static void TearDownTestSuite() {
    delete sample_;
    sample_ = nullptr;
    delete sampleDir_;
    sampleDir_ = nullptr;
  }

  void SetUp() override {
    // Catches a suite setup that failed: without this check every helper that reads sample_ would
    // dereference a null pointer.
    ASSERT_NE(sample_, nullptr);
  }

  // Runs one download of url into the folder; true when the task ended.
  bool Run(const std::string& url, const std::string& localPath) {
    // Returns false without waiting when the engine refuses the task; otherwise the result is
    // whether the end event came within 60 seconds, not whether the download succeeded, which
    // callers check through rec_.Ended().p3.
    if (!AddTask(download_, rec_.Param(url, localPath, 1))) return false;
    return rec_.WaitEnded(60s);
  }

  // Counts the sample's packets that belong to the given stream number; the sample has two
  // streams, 0 and 1.
  static size_t PacketsOf(int stream) {
    size_t n = 0;
    for (const auto& p : sample_->packets) n += p.stream == stream ? 1 : 0;
    return n;
  }

  // The saved file as ffprobe sees it: the sample's two streams, every packet.
  void ExpectProbeReadsWholeSample(const std::string& path) {
    // Stream 0 of the sample is the rv20 video and stream 1 the ra_144 audio. Comparing per-stream
    // packet counts with the sample catches both lost and duplicated packets.
    std::string log;
    auto streams = testing::ProbeStreams(path, &log);
    ASSERT_TRUE(streams) << log;
    ASSERT_EQ(streams->size(), 2u) << log;
    EXPECT_EQ((*streams)[0].codec, "rv20");
    EXPECT_EQ((*streams)[1].codec, "ra_144");
    EXPECT_EQ(static_cast<size_t>((*streams)[0].packets), PacketsOf(0)) << log;
    EXPECT_EQ(static_cast<size_t>((*streams)[1].packets), PacketsOf(1)) << log;
  }

  // An uncut download of the sample, which a resumed one must equal.
  std::string WholeDownload() {
    // Uses its own server, recorder and Download so that the fixture's rec_ and download_ stay
    // free for the test's main run.
    RtspTestServer server(*sample_);
    TaskRecorder rec;
    Download download;
    const std::string path = dir_.File("whole.rm");
    EXPECT_TRUE(AddTask(download, rec.Param(server.Url(), path, 1)));
    EXPECT_TRUE(rec.WaitEnded(60s));
    EXPECT_EQ(rec.Ended().p3, 1) << rec.LogText();
    return testing::ReadFile(path);
  }

  // Index in the sample of the k-th key frame (from 0) of the video stream.
  static size_t VideoKeyFrame(int k) {
    // k counts down once per video key frame, and the match fires when it reaches zero. For k = 1
    // the first key frame sees 1 == 0 (false, k becomes 0) and the second sees 0 == 0 and is
    // returned. With too few key frames it records a failure and returns 0.
    for (size_t i = 0; i < sample_->packets.size(); ++i) {
      const auto& p = sample_->packets[i];
      if (p.stream == 0 && p.key && k-- == 0) return i;
    }
    ADD_FAILURE() << "the sample has too few video key frames";
    return 0;
  }

  // Bytes in the file for the header and the sample's first n packets.
  static long long WrittenFor(const std::string& whole, size_t n) {
    // Each packet takes 12 bytes in the file plus its payload. Every byte of the whole file that
    // is not a packet is counted as header ahead of the packets. For example, a 1000-byte file
    // whose packets fill 900 bytes, 300 of them in the first n, gives 100 + 300 = 400.
    long long packets = 0;
    for (size_t i = 0; i < n; ++i) packets += 12 + sample_->packets[i].payload.size();
    const long long all = [&] {
      long long sum = 0;
      for (const auto& p : sample_->packets) sum += 12 + p.payload.size();
      return sum;
    }();
    return static_cast<long long>(whole.size()) - all + packets;
  }

  // The packets of a saved file, each once and in the sample's order.
  static void ExpectTheSamplesPackets(const std::string& saved) {
    // ASSERT inside the loop stops at the first differing packet, so only the earliest mismatch is
    // reported.
    std::optional<RmFile> parsed = testing::ParseRm(saved);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->packets.size(), sample_->packets.size());
    for (size_t i = 0; i < parsed->packets.size(); ++i) {
      const auto& got = parsed->packets[i];
      const auto& want = sample_->packets[i];
      ASSERT_TRUE(got.stream == want.stream && got.timestamp == want.timestamp &&
                  got.key == want.key && got.payload == want.payload)
          << "packet " << i << ": stream " << got.stream << " at " << got.timestamp
          << ", expected stream " << want.stream << " at " << want.timestamp;
    }
  }

  // Keeps only the first word of each line the server read; for an answer the client sent, that
  // word is "RTSP/1.0" rather than a method.
  static std::vector<std::string> Methods(const std::vector<RtspRequest>& requests) {
    std::vector<std::string> m;
    for (const RtspRequest& r : requests) m.push_back(r.method);
    return m;
  }

  static TempDir* sampleDir_;
  static RmFile* sample_;
  TempDir dir_;
  TaskRecorder rec_;
  Download download_;
};

// Both stay null until SetUpTestSuite fills them and are reset to null in TearDownTestSuite.
TempDir* RtspDownloadTest::sampleDir_ = nullptr;
RmFile* RtspDownloadTest::sample_ = nullptr;

TEST_F(RtspDownloadTest, SavesTheStreamAsARealMediaFileThatFfprobeReads) {
  RtspScript script;
  // With this offset the expected CSeq values below go 1, 6, 11, 16, 21, 26, stepping by five
  // instead of one.
  script.cseqOffset = 4;  // the client takes the server's numbers over
  RtspTestServer server(*sample_, script);
  // A path ending in a slash names a folder; the test then expects the saved file as sample.rm
  // inside it.
  ASSERT_TRUE(Run(server.Url(), dir_.path() + "/")) << rec_.LogText();
  EXPECT_EQ(rec_.Ended().p3, 1) << rec_.LogText();
  EXPECT_FALSE(server.ChallengeMismatch());

  const std::string saved = dir_.File("sample.rm");
  ExpectProbeReadsWholeSample(saved);
  // One entry per PLAY connection: a single connection that sent every packet of the sample.
  EXPECT_EQ(server.PacketsSent(), std::vector<size_t>{sample_->packets.size()});

  std::vector<RtspRequest> requests = server.Requests();
  // The exact order matters: both streams are set up before SET_PARAMETER subscribes to their
  // rules, and PLAY comes last.
  ASSERT_EQ(Methods(requests), (std::vector<std::string>{"OPTIONS", "DESCRIBE", "SETUP", "SETUP",
                                                         "SET_PARAMETER", "PLAY"}));
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(requests[0].raw,
            "OPTIONS rtsp://" + host + " RTSP/1.0\r\n"
            "CSeq: 1\r\n"
            "User-Agent: RealMedia Player Version 6.0.9.1235 (linux-2.0-libc6-i386-gcc2.95)\r\n"
            "ClientChallenge: 9e26d33f2984236010ef6253fb1887f7\r\n"
            "PlayerStarttime: [28/03/2003:22:50:23 00:00]\r\n"
            "CompanyID: KnKV4M4I/B2FjJ1TToLycw==\r\n"
            "GUID: 00000000-0000-0000-0000-000000000000\r\n"
            "RegionData: 0\r\n"
            "ClientID: Linux_2.4_6.0.9.1235_play32_RN01_EN_586\r\n\r\n");
  EXPECT_EQ(requests[1].raw,
            "DESCRIBE rtsp://" + host + "/sample.rm RTSP/1.0\r\n"
            "Cseq: 6\r\n"
            "Accept: application/sdp\r\n"
            "Bandwidth: 10485800\r\n"
            "GUID: 00000000-0000-0000-0000-000000000000\r\n"
            "RegionData: 0\r\n"
            "ClientID: Linux_2.4_6.0.9.1235_play32_RN01_EN_586\r\n"
            "SupportsMaximumASMBandwidth: 1\r\n"
            "Language: en-US\r\n"
            "Require: com.real.retain-entity-for-setup\r\n\r\n");
  ChallengeResponse challenge = RealChallengeResponse("0123456789abcdef0123456789abcdef");
  EXPECT_EQ(requests[2].raw,
            "SETUP rtsp://" + host + "/sample.rm/streamid=0 RTSP/1.0\r\n"
            "Cseq: 11\r\n"
            "RealChallenge2: " + challenge.response + ", sd=" + challenge.checksum + "\r\n"
            "If-Match: \"zorvane-sample-etag\"\r\n"
            "Transport: x-pn-tng/tcp;mode=play,rtp/avp/tcp;unicast;mode=play\r\n\r\n");
  // From the second SETUP on, every request carries the session the server gave in its answer to
  // the first SETUP.
  EXPECT_EQ(requests[3].raw,
            "SETUP rtsp://" + host + "/sample.rm/streamid=1 RTSP/1.0\r\n"
            "Cseq: 16\r\nSession: 28467-1\r\n"
            "Transport: x-pn-tng/tcp;mode=play,rtp/avp/tcp;unicast;mode=play\r\n"
            "If-Match: \"zorvane-sample-etag\"\r\n\r\n");
  EXPECT_EQ(requests[4].raw,
            "SET_PARAMETER rtsp://" + host + "/sample.rm RTSP/1.0\r\n"
            "Cseq: 21\r\nSession: 28467-1\r\n"
            "Subscribe: stream=0;rule=1,stream=0;rule=2,stream=1;rule=1\r\n\r\n");
  EXPECT_EQ(requests[5].raw,
            "PLAY rtsp://" + host + "/sample.rm RTSP/1.0\r\n"
            "Cseq: 26\r\nSession: 28467-1\r\nRange: npt=0.000-\r\n\r\n");

  const long long fileSize = static_cast<long long>(std::filesystem::file_size(saved));
  // One block starting at offset 0, and the SIZE_KNOWN event's p2 is the header size. Data events
  // carry only packet bytes, so their sum plus the header must equal the file size, and the done
  // and end events both report that size.
  ASSERT_EQ(rec_.Count(EVENT_BLOCK_STARTED), 1);
  ASSERT_EQ(rec_.Count(EVENT_SIZE_KNOWN), 1);
  const int headerSize = rec_.EventsOf(EVENT_SIZE_KNOWN)[0].p2;
  EXPECT_EQ(rec_.EventsOf(EVENT_BLOCK_STARTED)[0].p2, 0);
  EXPECT_EQ(rec_.EventsOf(EVENT_BLOCK_STARTED)[0].p3, headerSize);
  long long received = 0;
  for (const TaskEvent& e : rec_.EventsOf(EVENT_DATA_RECEIVED)) received += e.p2;
  EXPECT_EQ(received + headerSize, fileSize);
  ASSERT_EQ(rec_.Count(EVENT_WORKER_DONE), 1);
  EXPECT_EQ(rec_.EventsOf(EVENT_WORKER_DONE)[0].p2, fileSize);
  EXPECT_EQ(rec_.Count(EVENT_WORKER_FAILED), 0);
  EXPECT_EQ(rec_.Ended().p2, fileSize);
  EXPECT_TRUE(rec_.HasLog("连接RTSP服务器成功"));
  EXPECT_TRUE(rec_.HasLog("正在连接 [127.0.0.1:" + std::to_string(server.port()) + "]"));
}

TEST_F(RtspDownloadTest, CutConnectionResumesAtTheMatchingKeyFrame) {
  // An uncut download of the same stream is what the resumed file must equal.
  std::string whole;
  {
    // Runs in its own scope with a separate recorder so the uncut run's events do not mix with
    // those of the cut run on rec_.
    RtspTestServer server(*sample_);
    TaskRecorder rec;
    Download download;
    ASSERT_TRUE(AddTask(download, rec.Param(server.Url(), dir_.File("whole.rm"), 1)));
    ASSERT_TRUE(rec.WaitEnded(60s));
    ASSERT_EQ(rec.Ended().p3, 1) << rec.LogText();
    whole = testing::ReadFile(dir_.File("whole.rm"));
  }

  RtspScript script;
  // Packets 0 to 99 go out before the connection is cut, so packet 99 is the last one the client
  // has written.
  script.cutAtPacket = 100;
  RtspTestServer server(*sample_, script);
  ASSERT_TRUE(Run(server.Url(), dir_.File("cut.rm"))) << rec_.LogText();
  EXPECT_EQ(rec_.Ended().p3, 1) << rec_.LogText();

  std::vector<RtspRequest> requests = server.Requests();
  std::vector<std::string> ranges;
  for (const RtspRequest& r : requests) {
    if (r.method == "PLAY") ranges.push_back(r.Header("Range").value_or(""));
  }
  const auto& last = sample_->packets[99];
  // The timestamp is in milliseconds and is printed as seconds with three decimals: 12345 becomes
  // "npt=12.345-". The 32 chars hold any 32-bit value.
  char expected[32];
  std::snprintf(expected, sizeof expected, "npt=%u.%03u-", last.timestamp / 1000,
                last.timestamp % 1000);
  EXPECT_EQ(ranges, (std::vector<std::string>{"npt=0.000-", expected}));
  // The server went back to a key frame before the cut; the client wrote on there.
  std::vector<size_t> starts = server.PlayStarts();
  ASSERT_EQ(starts.size(), 2u);
  // The second PLAY starts at a key frame before packet 100, so the client receives packets it
  // already has and must skip them. Byte equality with the uncut file proves none of them was
  // written twice.
  EXPECT_LT(starts[1], 100u);
  EXPECT_TRUE(sample_->packets[starts[1]].key);
  EXPECT_EQ(testing::ReadFile(dir_.File("cut.rm")), whole);
  ExpectProbeReadsWholeSample(dir_.File("cut.rm"));
  ASSERT_EQ(rec_.Count(EVENT_BLOCK_CONTINUED), 1);
  // The continued block starts at a positive offset, past what was saved before the cut, rather
  // than rewriting from 0.
  EXPECT_GT(rec_.EventsOf(EVENT_BLOCK_CONTINUED)[0].p2, 0);
  EXPECT_TRUE(rec_.HasLog("等待0秒后重试"));
  EXPECT_TRUE(rec_.HasLog("发生错误"));
}

// A stream of one video stream whose packet times the test chooses.
RmFile TimedSample(const RmFile& real, const std::vector<std::pair<std::uint32_t, bool>>& times) {
  // Keeps only the streams whose MIME type contains "video". Each (time, key) pair takes the next
  // video packet of the real sample in order and overrides its timestamp and key flag, so the
  // payloads stay real while the times are the test's.
  RmFile file;
  file.title = "timed";
  for (const auto& s : real.streams) {
    if (s.mimeType.find("video") != std::string::npos) file.streams.push_back(s);
  }
  size_t source = 0;
  for (const auto& [time, key] : times) {
    while (real.packets[source].stream != file.streams[0].number) ++source;
    testing::RmPacket p = real.packets[source++];
    p.timestamp = time;
    p.key = key;
    file.packets.push_back(p);
  }
  return file;
}

TEST_F(RtspDownloadTest, ResumeAsksToPlayFromTheLastPacketTime) {
  // With a cut at packet 4, packets at 0, 5000, 12345 and 12345 are written; the last of them sets
  // the resume point at npt=12.345.
  RmFile timed = TimedSample(*sample_, {{0, true}, {5000, false}, {12345, true}, {12345, false},
                                        {13000, false}, {20000, true}});
  RtspScript script;
  script.cutAtPacket = 4;
  RtspTestServer server(timed, script);
  ASSERT_TRUE(Run(server.Url(), dir_.File("timed.rm"))) << rec_.LogText();
  EXPECT_EQ(rec_.Ended().p3, 1) << rec_.LogText();
  std::vector<std::string> ranges;
  for (const RtspRequest& r : server.Requests()) {
    if (r.method == "PLAY") ranges.push_back(r.Header("Range").value_or(""));
  }
  EXPECT_EQ(ranges, (std::vector<std::string>{"npt=0.000-", "npt=12.345-"}));
  // The server resumes at index 2, the key frame at 12345, which comes before the already-written
  // packet with the same time. The client must drop indexes 2 and 3 on the way so that ffprobe
  // still counts exactly 6 packets.
  EXPECT_EQ(server.PlayStarts(), (std::vector<size_t>{0, 2}));
  std::string log;
  auto streams = testing::ProbeStreams(dir_.File("timed.rm"), &log);
  ASSERT_TRUE(streams) << log;
  ASSERT_EQ(streams->size(), 1u);
  EXPECT_EQ((*streams)[0].packets, 6) << log;
}

TEST_F(RtspDownloadTest, ResumeFromTheStartOfTheStreamDropsEverythingWritten) {
  // After the cut the server plays from the key frame at 0, long before the
  // two newest key frames written (12345 and 20000).
  RmFile timed = TimedSample(*sample_, {{0, true}, {12345, true}, {20000, true}, {20500, false},
                                        {21000, false}});
  RtspScript script;
  script.cutAtPacket = 4;
  // Packets up to 20500 are written, yet the server starts again at packet 0 and resends all four.
  script.resumeFromStart = true;
  RtspTestServer server(timed, script);
  const std::string path = dir_.File("fromstart.rm");
  ASSERT_TRUE(Run(server.Url(), path)) << rec_.LogText();
  EXPECT_EQ(rec_.Ended().p3, 1) << rec_.LogText();
  EXPECT_EQ(server.PlayStarts(), (std::vector<size_t>{0, 0}));
  std::optional<RmFile> saved = testing::ParseRm(testing::ReadFile(path));
  ASSERT_TRUE(saved);
  std::vector<std::uint32_t> times;
  for (const auto& p : saved->packets) times.push_back(p.timestamp);
  // Each time appears once, so every resent packet up to 20500 was dropped and writing went on
  // with the packet at 21000. Its payload is checked as well, against that of packet 4.
  EXPECT_EQ(times, (std::vector<std::uint32_t>{0, 12345, 20000, 20500, 21000}));
  EXPECT_EQ(saved->packets[4].payload, timed.packets[4].payload);
}

// Resumes after a cut at each of these packets, against a server that goes
// back to one key frame for the whole file and one that goes back to each
// stream's own: the saved file holds every packet once, in order.
TEST_F(RtspDownloadTest, ResumeWritesEveryPacketOnceInTheOriginalOrder) {
  const std::string whole = WholeDownload();
  ASSERT_FALSE(whole.empty());
  struct Cut {
    std::string name;
    size_t packet;  // packets before it were written
  };
  // The cut list covers both ends of the stream and positions just before and just after key
  // frames.
  const size_t last = sample_->packets.size() - 1;
  const std::vector<Cut> cuts = {
      {"after the first packet", 1},
      {"just before the second video key frame", VideoKeyFrame(1)},
      {"just after the second video key frame", VideoKeyFrame(1) + 1},
      {"just before the third video key frame: the key frames lie far apart",
       VideoKeyFrame(2) - 1},
      {"halfway", 100},
      {"at the last packet", last},
  };
  // The whole cut list runs twice: once with a server that restarts at one key frame for the whole
  // file, and once with restartPerStream, where each stream goes back to its own key frame.
  for (bool perStream : {false, true}) {
    for (const Cut& cut : cuts) {
      SCOPED_TRACE(std::string(perStream ? "per stream, " : "whole file, ") + cut.name + " (" +
                   std::to_string(cut.packet) + ")");
      RtspScript script;
      script.cutAtPacket = cut.packet;
      script.restartPerStream = perStream;
      RtspTestServer server(*sample_, script);
      TaskRecorder rec;
      Download download;
      const std::string path = dir_.File("cut.rm");
      // The path is reused by every iteration; removing it makes each run start from no file
      // instead of resuming the previous iteration's output.
      std::filesystem::remove(path);
      ASSERT_TRUE(AddTask(download, rec.Param(server.Url(), path, 1)));
      ASSERT_TRUE(rec.WaitEnded(60s));
      EXPECT_EQ(rec.Ended().p3, 1) << rec.LogText();

      ASSERT_EQ(server.PlayStarts().size(), 2u);
      EXPECT_LE(server.PlayStarts()[1], cut.packet) << "the server went back";
      const std::string saved = testing::ReadFile(path);
      ExpectTheSamplesPackets(saved);
      EXPECT_TRUE(saved == whole) << "the resumed file differs from an uncut one";
      // Writing went on where the file stood, and every byte was counted once.
      ASSERT_EQ(rec.Count(EVENT_BLOCK_CONTINUED), 1);
      // Writing resumed at exactly the header plus the packets before the cut, as computed by
      // WrittenFor.
      EXPECT_EQ(rec.EventsOf(EVENT_BLOCK_CONTINUED)[0].p2, WrittenFor(whole, cut.packet));
      long long received = 0;
      for (const TaskEvent& e : rec.EventsOf(EVENT_DATA_RECEIVED)) received += e.p2;
      // Bytes received after the resume start where the file stood, so the received bytes plus the
      // header must add up to the saved size; a resent packet counted twice would break this
      // equality.
      EXPECT_EQ(received + rec.EventsOf(EVENT_SIZE_KNOWN)[0].p2,
                static_cast<long long>(saved.size()));
    }
  }
  // Only the file of the last iteration is left on disk: per stream, cut at the last packet.
  ExpectProbeReadsWholeSample(dir_.File("cut.rm"));
}

TEST_F(RtspDownloadTest, AStreamThatResumesAfterWhatWasWrittenFailsTheResume) {
  const std::string whole = WholeDownload();
  ASSERT_FALSE(whole.empty());
  // The cut comes after a video packet between two key frames; the video then
  // starts again at the next key frame, and the packets between are lost.
  size_t cut = VideoKeyFrame(1) + 1;
  while (sample_->packets[cut].stream != 0) ++cut;
  ++cut;
  RtspScript script;
  script.cutAtPacket = cut;
  script.restartPerStream = true;
  // lateStream = 0 has the video come back only at its next key frame, after the written packets,
  // so the client finds no packet to continue from.
  script.lateStream = 0;
  RtspTestServer server(*sample_, script);
  const std::string path = dir_.File("gap.rm");
  ASSERT_TRUE(Run(server.Url(), path)) << rec_.LogText();
  // The resume fails instead of leaving a hole: p3 is 0, there is one failed worker, and no
  // continued block.
  EXPECT_EQ(rec_.Ended().p3, 0);
  EXPECT_TRUE(rec_.HasLog("无法确定开始写入文件位置")) << rec_.LogText();
  ASSERT_EQ(rec_.Count(EVENT_WORKER_FAILED), 1);
  EXPECT_EQ(rec_.Count(EVENT_BLOCK_CONTINUED), 0);
  // What was written before the cut stays as it was.
  const long long written = WrittenFor(whole, cut);
  // The failure event reports the bytes written before the cut, and the file is exactly that
  // prefix of the uncut file.
  EXPECT_EQ(rec_.EventsOf(EVENT_WORKER_FAILED)[0].p2, written);
  EXPECT_TRUE(testing::ReadFile(path) == whole.substr(0, static_cast<size_t>(written)));
}

TEST_F(RtspDownloadTest, AServerThatCutsEveryPlayIsFollowedToTheEnd) {
  // Far more cuts than retries: each resumed connection that delivers new
  // packets gives the retries back.
  Settings().retryCount = 2;
  // The retry count also applies to this uncut run, which needs no retries.
  const std::string whole = WholeDownload();
  ASSERT_FALSE(whole.empty());
  RtspScript script;
  // Every PLAY is cut after 40 packets, so the download takes more than four connections while
  // only two retries are allowed. It can finish only if new packets restore the retry count.
  script.cutEveryPlayAt = 40;
  RtspTestServer server(*sample_, script);
  const std::string path = dir_.File("cuts.rm");
  ASSERT_TRUE(Run(server.Url(), path)) << rec_.LogText();
  EXPECT_EQ(rec_.Ended().p3, 1) << rec_.LogText();
  EXPECT_FALSE(rec_.HasLog("超过尝试次数"));
  EXPECT_GT(server.PlayStarts().size(), 4u);
  EXPECT_TRUE(testing::ReadFile(path) == whole);
}

TEST_F(RtspDownloadTest, ServerRequestInTheDataIsAnsweredWith451) {
  RtspScript script;
  // The server sends a request of its own in the middle of the packet data before packet 50.
  script.requestBeforePacket = 50;
  script.leadingPacketEvery = 7;  // and packets behind report packets on the way
  // The answer may come after the last packet went out: the server keeps
  // reading until the client closes.
  script.awaitClose = true;
  RtspTestServer server(*sample_, script);
  ASSERT_TRUE(Run(server.Url(), dir_.File("req.rm"))) << rec_.LogText();
  EXPECT_EQ(rec_.Ended().p3, 1) << rec_.LogText();
  // The client answers with 451 and repeats the request's CSeq of 42, so the server can match the
  // answer to its request.
  const std::string answer = "RTSP/1.0 451 Parameter Not Understood\r\nCSeq: 42\r\n\r\n";
  // Waits until as many bytes as the expected answer have been read in the data phase; the answer
  // may arrive after the task has already ended.
  ASSERT_TRUE(server.WaitForDataPhaseInput(answer.size(), std::chrono::seconds(10)));
  std::vector<std::string> input = server.DataPhaseInput();
  ASSERT_EQ(input.size(), 1u);
  EXPECT_EQ(input[0], answer);
  EXPECT_TRUE(rec_.HasLog("SET_PARAMETER " + server.Url() + " RTSP/1.0"));
  EXPECT_TRUE(rec_.HasLog("RTSP/1.0 451 Parameter Not Understood"));
  EXPECT_TRUE(rec_.HasLog("CSeq: 42"));
  // Only the six set-up requests of one session: handling the server's request did not reconnect.
  EXPECT_EQ(server.Requests().size(), 6u) << "no reconnect";
  ExpectProbeReadsWholeSample(dir_.File("req.rm"));
}

TEST_F(RtspDownloadTest, CodecDataComesFromTheMultiRateTable) {
  RtspScript script;
  script.multiRateVideo = true;
  RtspTestServer server(*sample_, script);
  ASSERT_TRUE(Run(server.Url(), dir_.File("multi.rm"))) << rec_.LogText();
  EXPECT_EQ(rec_.Ended().p3, 1) << rec_.LogText();
  ExpectProbeReadsWholeSample(dir_.File("multi.rm"));
  // The picked entry is the real codec data, not the table.
  const std::string saved = testing::ReadFile(dir_.File("multi.rm"));
  // Neither marker string appears in the saved file: only the picked entry's codec data was
  // stored, not the multi-rate table.
  EXPECT_EQ(saved.find("MLTI"), std::string::npos);
  EXPECT_EQ(saved.find("BAD!"), std::string::npos);
}

TEST_F(RtspDownloadTest, RedirectFromTheOptionsAnswerIsFollowed) {
  RtspTestServer target(*sample_);
  RtspScript script;
  // The first server's OPTIONS answer points to moved.rm on the second server.
  script.location = target.Url("moved.rm");
  RtspTestServer first(*sample_, script);
  ASSERT_TRUE(Run(first.Url(), dir_.File("r.rm"))) << rec_.LogText();
  EXPECT_EQ(rec_.Ended().p3, 1) << rec_.LogText();
  EXPECT_TRUE(rec_.HasLog("重定向到 " + target.Url("moved.rm")));
  // The refused DESCRIBE is answered with a plain OK before the client goes;
  // the server may read that answer after the download has ended.
  ASSERT_TRUE(first.WaitForRequests(3, std::chrono::seconds(10)));
  std::vector<RtspRequest> firstRequests = first.Requests();
  ASSERT_EQ(Methods(firstRequests), (std::vector<std::string>{"OPTIONS", "DESCRIBE", "RTSP/1.0"}));
  // The client's answer to the first server's refused DESCRIBE, a plain OK carrying CSeq 3.
  EXPECT_EQ(firstRequests[2].raw, "RTSP/1.0 200 OK\r\nCSeq: 3\r\n\r\n");
  ASSERT_EQ(target.Requests().size(), 6u);
  // The second request to the target, DESCRIBE, uses the redirected URL; the target then gets the
  // full six-request session.
  EXPECT_EQ(target.Requests()[1].target, target.Url("moved.rm"));
  ExpectProbeReadsWholeSample(dir_.File("r.rm"));
}

TEST_F(RtspDownloadTest, SetUpFailuresEndTheTaskWithoutRetry) {
  struct Case {
    std::string name;
    RtspScript script;
    std::string log;
    size_t requests;
  };
  auto with = [](auto change) {
    RtspScript s;
    change(s);
    return s;
  };
  // Uses a server only to read its session description, then stops it. Each failing case below
  // edits one piece of that description.
  RtspTestServer probe(*sample_);
  const std::string good = probe.Description();
  probe.Stop();
  // Replaces only the first occurrence. If from is missing, the description stays valid and that
  // case's expected log line will not appear.
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string d = good;
    size_t at = d.find(from);
    if (at != std::string::npos) d.replace(at, from.size(), to);
    return d;
  };
  // An unsupported server is refused after OPTIONS alone, one request. A description the client
  // cannot use is refused after DESCRIBE, two requests.
  const std::vector<Case> cases = {
      {"other family", with([](RtspScript& s) { s.serverName = "FlyStream/2.1"; }),
       "Rtsp服务器类型为 FlyStream/2.1 现在还不能支持", 1},
      {"no Server line and no challenge",
       with([](RtspScript& s) {
         s.serverName.clear();
         s.sendChallenge = false;
       }),
       "Rtsp服务器类型为 unknown 现在还不能支持", 1},
      {"rule book that does not parse",
       with([&](RtspScript& s) { s.description = replace("#($Bandwidth < 67959)", "#($Bandwidth <"); }),
       "流描述无法使用: rule book of stream 0", 2},
      {"unknown variable",
       with([&](RtspScript& s) { s.description = replace("$OldPNMPlayer),", "$Volume),"); }),
       "unknown variable $Volume", 2},
      {"no matching rule",
       with([&](RtspScript& s) {
         s.description = replace("#($Bandwidth >= 8000)", "#($Bandwidth < 8000)");
       }),
       "no rule of stream 1 matches", 2},
      {"title outside Base64",
       with([&](RtspScript& s) { s.description = replace("a=Title:buffer;\"", "a=Title:buffer;\"%"); }),
       "Title is not Base64", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RtspTestServer server(*sample_, c.script);
    TaskRecorder rec;
    Download download;
    ASSERT_TRUE(AddTask(download, rec.Param(server.Url(), dir_.File("f.rm"), 1)));
    ASSERT_TRUE(rec.WaitEnded(30s));
    // Each case ends without success, with one failed worker and no reconnect. No file is created,
    // because set-up fails before any data arrives.
    EXPECT_EQ(rec.Ended().p3, 0);
    EXPECT_NE(rec.LogText().find(c.log), std::string::npos) << rec.LogText();
    EXPECT_TRUE(rec.HasLog("连接RTSP服务器失败")) << rec.LogText();
    EXPECT_EQ(rec.Count(EVENT_WORKER_FAILED), 1);
    EXPECT_EQ(server.Requests().size(), c.requests) << rec.LogText();
    EXPECT_FALSE(std::filesystem::exists(dir_.File("f.rm")));
  }
}

TEST_F(RtspDownloadTest, NoServerLineButARealChallengeCountsAsReal) {
  RtspScript script;
  // Without a Server line, the challenge the server still sends is what lets the client treat it
  // as a supported server; compare the case with no Server line and no challenge, logged as
  // "unknown".
  script.serverName.clear();
  RtspTestServer server(*sample_, script);
  ASSERT_TRUE(Run(server.Url(), dir_.File("n.rm"))) << rec_.LogText();
  EXPECT_EQ(rec_.Ended().p3, 1) << rec_.LogText();
}

TEST_F(RtspDownloadTest, FfmpegSendsTheSameChallengeResponse) {
  RtspScript script;
  script.challenge1 = "5c1bd2f5a8d4e3d60e39b8a1a6f1c0d7";
  script.sessionInOptions = true;
  RtspTestServer server(*sample_, script);
  std::string log;
  // Only a has_value() result is required, the exit status is not checked; the test needs just the
  // first SETUP that ffmpeg sent.
  std::optional<int> status =
      testing::RunProgram({"ffmpeg", "-nostdin", "-hide_banner", "-rtsp_transport", "tcp", "-i",
                           server.Url(), "-t", "0.5", "-f", "null", "-"},
                          &log, 60s);
  ASSERT_TRUE(status.has_value()) << log;
  std::optional<std::string> sent;
  for (const RtspRequest& r : server.Requests()) {
    if (r.method == "SETUP" && !sent) sent = r.Header("RealChallenge2");
  }
  ASSERT_TRUE(sent.has_value()) << log;
  ChallengeResponse ours = RealChallengeResponse(script.challenge1);
  // The RealChallenge2 header that ffmpeg sent for this challenge must equal the one
  // RealChallengeResponse builds, "response, sd=checksum".
  EXPECT_EQ(*sent, ours.response + ", sd=" + ours.checksum);
}

TEST_F(RtspDownloadTest, StopDuringTheDataKeepsWhatWasWritten) {
  RtspScript script;
  // A 20 ms gap between packets keeps the stream running long enough for Destroy to come in the
  // middle of the data.
  script.packetGap = 20ms;
  RtspTestServer server(*sample_, script);
  ASSERT_TRUE(AddTask(download_, rec_.Param(server.Url(), dir_.File("stop.rm"), 1)));
  ASSERT_TRUE(rec_.WaitForEvent(EVENT_DATA_RECEIVED)) << rec_.LogText();
  // Destroyed right after the first data event.
  Destroy(download_);
  ASSERT_TRUE(rec_.WaitEnded(30s));
  // A stop ends the worker as done rather than failed, and its p2 equals the bytes on disk. The
  // first connection sent fewer than all of the packets.
  EXPECT_EQ(rec_.Ended().p3, 0) << "a stopped stream is not complete";
  EXPECT_EQ(rec_.Count(EVENT_WORKER_DONE), 1) << rec_.LogText();
  EXPECT_EQ(rec_.Count(EVENT_WORKER_FAILED), 0) << rec_.LogText();
  const int written = rec_.EventsOf(EVENT_WORKER_DONE)[0].p2;
  EXPECT_GT(written, 0);
  EXPECT_EQ(static_cast<int>(std::filesystem::file_size(dir_.File("stop.rm"))), written);
  EXPECT_LT(server.PacketsSent()[0], sample_->packets.size());
}

TEST_F(RtspDownloadTest, LinkAtTheFileNameIsNeverWrittenThrough) {
  // A dangling link would have its target made and filled with the server's
  // bytes; a link to a file would have them appended to it.
  TempDir victims;
  const struct {
    const char* name;
    bool victimExists;
  } cases[] = {{"dangling", false}, {"to a file", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case uses its own victim and link name, so the second case does not meet the first
    // case's files.
    const std::string victim = victims.File(std::string("victim-") + c.name);
    if (c.victimExists) testing::WriteFile(victim, "mine");
    const std::string path = dir_.File(std::string("link-") + (c.victimExists ? "1" : "0") + ".rm");
    // The file name the download is given is a symlink to the victim.
    std::filesystem::create_symlink(victim, path);
    RtspTestServer server(*sample_);
    TaskRecorder rec;
    Download download;
    ASSERT_TRUE(AddTask(download, rec.Param(server.Url(), path, 1)));
    ASSERT_TRUE(rec.WaitEnded(60s)) << rec.LogText();
    // The task must not succeed and must log that it refused to write to the link.
    EXPECT_NE(rec.Ended().p3, 1) << rec.LogText();
    EXPECT_TRUE(rec.HasLog("本地文件 [" + path + "]是符号链接或特殊文件, 拒绝写入"))
        << rec.LogText();
    if (c.victimExists) {
      EXPECT_EQ(testing::ReadFile(victim), "mine");
    } else {
      // symlink_status on the victim itself, which is no link, reports whether a file was created
      // there.
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(victim)));
    }
    // Waits until the engine has released the task before the next case builds a new server and
    // download.
    ASSERT_TRUE(WaitForTasksReleased(10s));
  }
}

}  // namespace
}  // namespace zorvane
