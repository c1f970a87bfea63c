// HLS and DASH streams made by ffmpeg from one short source, served by nginx on
// loopback and downloaded over five connections: the MP4 must hold the
// source's video frames, frame for frame (decoded checksums), its audio, and
// its duration.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "download/download.h"
#include "engine/failure.h"
#include "support/engine_test.h"
#include "support/http_test_server.h"
#include "support/nginx_fixture.h"
#include "support/task_recorder.h"
#include "support/test_files.h"

namespace zorvane::testing {
namespace {

using std::chrono::seconds;

// Runs a tool to its end; its standard output, or a test failure.
std::string RunTool(const std::string& program, const std::vector<std::string>& args,
                    const std::string& workDir) {
  ChildProcess child(program, args, workDir);
  std::optional<int> status = child.WaitForExit(seconds(120));
  ChildOutput out = child.Output();
  EXPECT_EQ(status, 0) << program << " failed: " << out.err;
  return out.out;
}

std::string Ffmpeg() { return "/usr/bin/ffmpeg"; }
std::string Ffprobe() { return "/usr/bin/ffprobe"; }

// The decoded checksums of the first video stream's frames, in order.
std::vector<std::string> VideoFrames(const std::string& file) {
  const std::string text = RunTool(
      Ffmpeg(), {"-v", "error", "-i", file, "-map", "0:v:0", "-f", "framemd5", "-"}, "/");
  std::vector<std::string> hashes;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    hashes.push_back(line.substr(line.rfind(',') + 1));
  }
  return hashes;
}

// The checksums of the first audio stream's packets' bytes, as they are (a
// remux keeps them byte for byte). The sixth field of a line: a packet with
// side data (the encoder's priming samples) has its checksum after it.
std::vector<std::string> AudioPackets(const std::string& file) {
  const std::string text = RunTool(
      Ffmpeg(),
      {"-v", "error", "-i", file, "-map", "0:a:0", "-c", "copy", "-f", "framemd5", "-"}, "/");
  std::vector<std::string> hashes;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string field;
    for (int i = 0; i < 6 && std::getline(fields, field, ','); ++i) {
    }
    const std::size_t start = field.find_first_not_of(' ');
    hashes.push_back(start == std::string::npos ? "" : field.substr(start));
  }
  return hashes;
}

// How much later the first video stream starts than the first audio stream,
// in seconds.
double VideoAfterAudio(const std::string& file) {
  auto start = [&](const char* stream) {
    return std::atof(RunTool(Ffprobe(), {"-v", "error", "-select_streams", stream,
                                         "-show_entries", "stream=start_time", "-of",
                                         "default=nw=1:nk=1", file},
                             "/")
                         .c_str());
  };
  return start("v:0") - start("a:0");
}

double Duration(const std::string& file) {
  const std::string text = RunTool(Ffprobe(), {"-v", "error", "-show_entries", "format=duration",
                                               "-of", "default=nw=1:nk=1", file},
                                   "/");
  return std::atof(text.c_str());
}

// The container ffprobe finds in the file's bytes, whatever its name.
std::string FormatName(const std::string& file) {
  return RunTool(Ffprobe(), {"-v", "error", "-show_entries", "format=format_name", "-of",
                             "default=nw=1:nk=1", file},
                 "/");
}

std::string Streams(const std::string& file) {
  return RunTool(Ffprobe(), {"-v", "error", "-show_entries", "stream=codec_type", "-of",
                             "default=nw=1:nk=1", file},
                 "/");
}

// The integer field `name` of a --json line; -1 when absent or not a number.
std::int64_t JsonInteger(const std::string& json, const std::string& name) {
  const std::string key = "\"" + name + "\":";
  const std::size_t at = json.find(key);
  if (at == std::string::npos) return -1;
  const char* text = json.c_str() + at + key.size();
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  return end == text ? -1 : value;
}

// The streams every test downloads: made once for the whole program.
struct MadeStreams {
  TempDir dir;
  std::string source;  // the high variant as ffmpeg encoded it
};

MadeStreams* made = nullptr;

void Make(const std::string& root, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-v", "error", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  RunTool(Ffmpeg(), all, root);
}

class HlsStreamTest : public EngineTest<> {
 protected:
  static void SetUpTestSuite() {
    made = new MadeStreams;
    const std::string root = made->dir.path();
    made->source = root + "/source.mp4";
    // Three seconds of small video with a key frame every second, and a tone.
    Make(root, {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-f", "lavfi", "-i",
                "sine=frequency=440:sample_rate=44100", "-t", "3", "-c:v", "libx264",
                "-preset", "ultrafast", "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac",
                "-b:a", "64k", "-shortest", "source.mp4"});
    // The low variant: another size, encoded anew.
    Make(root, {"-i", "source.mp4", "-vf", "scale=80:60", "-c:v", "libx264", "-preset",
                "ultrafast", "-g", "25", "-c:a", "copy", "low.mp4"});
    for (const char* folder : {"ts", "low", "fmp4", "aes", "aesiv", "single"}) {
      std::filesystem::create_directory(root + "/" + folder);
    }
    const std::vector<std::string> hls = {"-c", "copy", "-f", "hls", "-hls_time", "1",
                                          "-hls_playlist_type", "vod"};
    auto segmented = [&](const std::string& input, const std::string& folder,
                         std::vector<std::string> extra) {
      std::vector<std::string> args = {"-i", input};
      args.insert(args.end(), hls.begin(), hls.end());
      args.insert(args.end(), extra.begin(), extra.end());
      args.push_back(folder + "/index.m3u8");
      Make(root, args);
    };
    segmented("source.mp4", "ts", {"-hls_segment_filename", "ts/seg%03d.ts"});
    segmented("low.mp4", "low", {"-hls_segment_filename", "low/seg%03d.ts"});
    segmented("source.mp4", "fmp4",
              {"-hls_segment_type", "fmp4", "-hls_fmp4_init_filename", "init.mp4",
               "-hls_segment_filename", "fmp4/seg%03d.m4s"});
    WriteFile(root + "/aes/key.bin", "0123456789abcdef");
    // Without an IV line the segments are encrypted with their sequence
    // number as IV, and the playlist names none.
    WriteFile(root + "/keyinfo", "key.bin\n" + root + "/aes/key.bin\n");
    segmented("source.mp4", "aes",
              {"-hls_key_info_file", root + "/keyinfo", "-hls_segment_filename", "aes/seg%03d.ts"});
    WriteFile(root + "/aesiv/key.bin", "fedcba9876543210");
    WriteFile(root + "/keyinfo-iv", "key.bin\n" + root +
                                        "/aesiv/key.bin\n00112233445566778899aabbccddeeff\n");
    segmented("source.mp4", "aesiv",
              {"-hls_key_info_file", root + "/keyinfo-iv", "-hls_segment_filename",
               "aesiv/seg%03d.ts"});
    segmented("source.mp4", "single", {"-hls_flags", "single_file"});
    // A master playlist with both variants, the high one second, its URIs
    // relative to the master's own address.
    WriteFile(root + "/master.m3u8",
              "#EXTM3U\n"
              "#EXT-X-STREAM-INF:BANDWIDTH=150000,RESOLUTION=80x60\n"
              "low/index.m3u8\n"
              "#EXT-X-STREAM-INF:BANDWIDTH=900000,RESOLUTION=160x120,CODECS=\"avc1.42c00c,mp4a.40.2\"\n"
              "ts/index.m3u8\n");
    // The same playlist under a name that says nothing of what it is.
    WriteFile(root + "/ts/list", ReadFile(root + "/ts/index.m3u8"));

    // DASH: separate video and audio adaptation sets. The timeline manifest
    // also offers a smaller video representation, encoded anew, that must
    // not be taken.
    for (const char* folder : {"dash-timeline", "dash-number", "dash-list", "dash-base"}) {
      std::filesystem::create_directory(root + "/" + folder);
    }
    const std::vector<std::string> dash = {"-f", "dash", "-seg_duration", "1",
                                           "-adaptation_sets", "id=0,streams=v id=1,streams=a"};
    auto manifest = [&](std::vector<std::string> args, const std::string& out) {
      args.insert(args.end(), dash.begin(), dash.end());
      args.push_back(out);
      Make(root, args);
    };
    manifest({"-i", "source.mp4", "-map", "0:v", "-map", "0:v", "-map", "0:a", "-c:v:0", "copy",
              "-c:v:1", "libx264", "-preset", "ultrafast", "-g", "25", "-s:v:1", "80x60",
              "-b:v:1", "50k", "-c:a", "copy", "-use_timeline", "1", "-use_template", "1"},
             "dash-timeline/index.mpd");
    manifest({"-i", "source.mp4", "-c", "copy", "-use_timeline", "0", "-use_template", "1"},
             "dash-number/index.mpd");
    // One file per track, its segments as byte ranges of it.
    manifest({"-i", "source.mp4", "-c", "copy", "-single_file", "1", "-use_template", "0",
              "-use_timeline", "0"},
             "dash-list/index.mpd");
    // SegmentBase: one fragmented file per track with one sidx box indexing
    // its fragments, the manifest written here.
    std::string sets;
    for (const auto& [track, type] : {std::pair{"v", "video"}, std::pair{"a", "audio"}}) {
      const std::string file = std::string("dash-base/") + type + ".mp4";
      Make(root, {"-i", "source.mp4", "-map", std::string("0:") + track, "-c", "copy",
                  "-movflags", "+frag_keyframe+empty_moov+default_base_moof+global_sidx",
                  "-frag_duration", "1000000", file});
      const auto [offset, size] = BoxAt(ReadFile(root + "/" + file), "sidx");
      ASSERT_GT(size, 0) << file;
      sets += std::string("<AdaptationSet mimeType=\"") + type + "/mp4\"><Representation id=\"" +
              track + "\" bandwidth=\"1000\"><BaseURL>" + type + ".mp4</BaseURL>"
              "<SegmentBase indexRange=\"" + std::to_string(offset) + "-" +
              std::to_string(offset + size - 1) + "\"/></Representation></AdaptationSet>";
    }
    WriteFile(root + "/dash-base/index.mpd",
              "<?xml version=\"1.0\"?><MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" "
              "type=\"static\" mediaPresentationDuration=\"PT3S\"><Period>" + sets +
              "</Period></MPD>");
    // A manifest of the HLS stream's MPEG-TS segments: one track that holds
    // video and audio.
    std::string list;
    {
      std::istringstream lines(ReadFile(root + "/ts/index.m3u8"));
      for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] != '#') list += "<SegmentURL media=\"" + line + "\"/>";
      }
    }
    std::filesystem::create_directory(root + "/dash-ts");
    WriteFile(root + "/dash-ts/index.mpd",
              "<MPD mediaPresentationDuration=\"PT3S\"><BaseURL>../ts/</BaseURL><Period>"
              "<AdaptationSet mimeType=\"video/mp2t\"><Representation id=\"ts\" "
              "bandwidth=\"900000\"><SegmentList duration=\"1\">" + list +
              "</SegmentList></Representation></AdaptationSet></Period></MPD>");
    // The timeline manifest under a name that says nothing of what it is.
    WriteFile(root + "/dash-timeline/manifest", ReadFile(root + "/dash-timeline/index.mpd"));

    // Audio renditions: the variant's segments hold only video, its audio
    // is a media playlist of its own named by the master's EXT-X-MEDIA.
    // ffmpeg writes both media playlists and the master (which also lists
    // the audio alone as a variant of lower bandwidth).
    for (const char* type : {"mpegts", "fmp4"}) {
      const std::string folder = std::string("alt-") + type;
      std::filesystem::create_directory(root + "/" + folder);
      Make(root, {"-i", "source.mp4", "-map", "0:v", "-map", "0:a", "-c", "copy", "-f", "hls",
                  "-hls_time", "1", "-hls_playlist_type", "vod", "-hls_segment_type", type,
                  "-var_stream_map", "v:0,agroup:aud a:0,agroup:aud", "-master_pl_name",
                  "master.m3u8", "-hls_segment_filename",
                  folder + (std::string(type) == "fmp4" ? "/%v/seg%03d.m4s" : "/%v/seg%03d.ts"),
                  folder + "/%v/index.m3u8"});
    }
    // Encrypted tracks, each with a key of its own, under a master written
    // here: a default-less group whose AUTOSELECT rendition is the one.
    std::filesystem::create_directories(root + "/alt-aes/v");
    std::filesystem::create_directories(root + "/alt-aes/a");
    for (const auto& [track, key] : {std::pair{"v", "videokey-0123456"},
                                     std::pair{"a", "audiokey-6543210"}}) {
      const std::string dir = root + "/alt-aes/" + track;
      WriteFile(dir + "/key.bin", key);
      WriteFile(dir + "/keyinfo", "key.bin\n" + dir + "/key.bin\n");
      Make(root, {"-i", "source.mp4", "-map", std::string("0:") + track, "-c", "copy", "-f",
                  "hls", "-hls_time", "1", "-hls_playlist_type", "vod", "-hls_key_info_file",
                  dir + "/keyinfo", "-hls_segment_filename", dir + "/seg%03d.ts",
                  dir + "/index.m3u8"});
    }
    WriteFile(root + "/alt-aes/master.m3u8",
              "#EXTM3U\n"
              "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"other\",NAME=\"x\",DEFAULT=YES,URI=\"nowhere\"\n"
              "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"none\",URI=\"nowhere\"\n"
              "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"English\",LANGUAGE=\"en\","
              "AUTOSELECT=YES,URI=\"a/index.m3u8\"\n"
              "#EXT-X-STREAM-INF:BANDWIDTH=400000,RESOLUTION=160x120,AUDIO=\"aud\"\n"
              "v/index.m3u8\n");
  }

  // Where the first top-level box of `type` is in an MP4 file: its offset
  // and size, or size 0.
  static std::pair<std::int64_t, std::int64_t> BoxAt(const std::string& data, const char* type) {
    std::size_t at = 0;
    while (at + 8 <= data.size()) {
      std::int64_t size = 0;
      for (int i = 0; i < 4; ++i) size = size * 256 + static_cast<unsigned char>(data[at + i]);
      if (size < 8) break;
      if (data.compare(at + 4, 4, type) == 0) return {static_cast<std::int64_t>(at), size};
      at += static_cast<std::size_t>(size);
    }
    return {0, 0};
  }
  static void TearDownTestSuite() {
    delete made;
    made = nullptr;
  }

  // Downloads url to out over five connections; true when complete.
  bool Download(const std::string& url, const std::string& out, TaskRecorder& recorder,
                int threads = 5) {
    TaskParam param = recorder.Param(url, out, threads);
    param.playlists = TaskParam::Playlists::kByExtension;
    param.modernHttp = true;
    zorvane::Download download;
    EXPECT_TRUE(AddTask(download, param));
    EXPECT_TRUE(recorder.WaitEnded(seconds(120))) << recorder.LogText();
    return recorder.Ended().p3 == 1;
  }

  void ExpectSameVideo(const std::string& file) {
    const std::vector<std::string> want = VideoFrames(made->source);
    ASSERT_EQ(want.size(), 75u);
    EXPECT_EQ(VideoFrames(file), want);
    EXPECT_NEAR(Duration(file), Duration(made->source), 0.1);
    EXPECT_EQ(Streams(file), "video\naudio\n");
    EXPECT_NE(FormatName(file).find("mp4"), std::string::npos) << FormatName(file);
  }
};

struct Case {
  const char* name;
  const char* path;
};

class HlsVariants : public HlsStreamTest, public ::testing::WithParamInterface<Case> {};

// Segments paced per connection, so that the first worker cannot fetch them
// all before the others have started on a busy machine.
constexpr const char* kSegmentPace = "100k";

TEST_P(HlsVariants, SavesTheSourceFramesAsOneMp4) {
  NginxFixture nginx({.root = made->dir.path(), .limitRate = kSegmentPace});
  TempDir out;
  TaskRecorder recorder;
  const std::string target = out.File("movie.mp4");
  ASSERT_TRUE(Download(nginx.Url(GetParam().path), target, recorder)) << recorder.LogText();
  ExpectSameVideo(target);
  // Only the target is left: the segments' folder went with the join.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.path()),
                          std::filesystem::directory_iterator()),
            1);
  // More than one connection did the work.
  EXPECT_GE(recorder.Count(EVENT_WORKER_STARTED), 3);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, HlsVariants,
    ::testing::Values(Case{"TransportStream", "/ts/index.m3u8"},
                      Case{"MasterTakesHighestBandwidth", "/master.m3u8"},
                      Case{"FragmentedMp4", "/fmp4/index.m3u8"},
                      Case{"Aes128SequenceIv", "/aes/index.m3u8"},
                      Case{"Aes128GivenIv", "/aesiv/index.m3u8"},
                      Case{"ByteRangesOfOneFile", "/single/index.m3u8"},
                      Case{"DashTimelineTakesBestVideo", "/dash-timeline/index.mpd"},
                      Case{"DashNumberTemplate", "/dash-number/index.mpd"},
                      Case{"DashSegmentListOfRanges", "/dash-list/index.mpd"},
                      Case{"DashSegmentBaseIndex", "/dash-base/index.mpd"},
                      Case{"DashTransportStream", "/dash-ts/index.mpd"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

class AudioRenditions : public HlsStreamTest, public ::testing::WithParamInterface<Case> {};

// The variant's video and its audio rendition, fetched side by side, muxed
// into one MP4: every video frame and every audio packet of the source.
TEST_P(AudioRenditions, MuxedWithTheVideo) {
  NginxFixture nginx({.root = made->dir.path(), .limitRate = kSegmentPace});
  TempDir out;
  TaskRecorder recorder;
  const std::string target = out.File("movie.mp4");
  ASSERT_TRUE(Download(nginx.Url(GetParam().path), target, recorder)) << recorder.LogText();
  ExpectSameVideo(target);
  const std::vector<std::string> audio = AudioPackets(made->source);
  ASSERT_GT(audio.size(), 100u);
  EXPECT_EQ(AudioPackets(target), audio);
  // The tracks keep their places on the stream's one clock, as ffmpeg's own
  // reading of the playlist has them.
  TempDir reference;
  RunTool(Ffmpeg(),
          {"-v", "error", "-allowed_extensions", "ALL", "-i",
           made->dir.File(std::string(GetParam().path).substr(1)), "-map", "0:v:0", "-map",
           "0:a:0", "-c", "copy", reference.File("ffmpeg.mp4")},
          "/");
  EXPECT_NEAR(VideoAfterAudio(target), VideoAfterAudio(reference.File("ffmpeg.mp4")), 0.005);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.path()),
                          std::filesystem::directory_iterator()),
            1);
  EXPECT_GE(recorder.Count(EVENT_WORKER_STARTED), 3);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, AudioRenditions,
    ::testing::Values(Case{"TransportStream", "/alt-mpegts/master.m3u8"},
                      Case{"FragmentedMp4", "/alt-fmp4/master.m3u8"},
                      Case{"Aes128KeyPerTrack", "/alt-aes/master.m3u8"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

struct Refusal {
  const char* name;
  const char* body;
  FailureCode code;
};

class HlsRefusals : public HlsStreamTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(HlsRefusals, EndsWithItsCauseAndLeavesNoFile) {
  NginxFixture nginx({.root = made->dir.path(),
                      .fixed = {{.path = "/odd.m3u8", .status = 200, .body = GetParam().body}}});
  TempDir out;
  TaskRecorder recorder;
  EXPECT_FALSE(Download(nginx.Url("/odd.m3u8"), out.File("odd.mp4"), recorder));
  EXPECT_EQ(recorder.EndFailure().code, GetParam().code) << recorder.LogText();
  EXPECT_TRUE(std::filesystem::is_empty(out.path()));
}

INSTANTIATE_TEST_SUITE_P(
    Playlists, HlsRefusals,
    ::testing::Values(
        Refusal{"Live", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nts/seg000.ts\n",
                FailureCode::kStreamRefused},
        Refusal{"SampleAes",
                "#EXTM3U\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k\"\n#EXTINF:1,\nts/seg000.ts\n"
                "#EXT-X-ENDLIST\n",
                FailureCode::kStreamRefused},
        Refusal{"OtherKeyFormat",
                "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\",KEYFORMAT=\"com.example.drm\"\n"
                "#EXTINF:1,\nts/seg000.ts\n#EXT-X-ENDLIST\n",
                FailureCode::kStreamRefused},
        Refusal{"NotAPlaylist", "<html>hello</html>\n", FailureCode::kPlaylistInvalid},
        Refusal{"SegmentOfAnotherScheme",
                "#EXTM3U\n#EXTINF:1,\nfile:///etc/passwd\n#EXT-X-ENDLIST\n",
                FailureCode::kPlaylistInvalid},
        Refusal{"DashLive",
                "<?xml version=\"1.0\"?><MPD type=\"dynamic\"><Period/></MPD>",
                FailureCode::kStreamRefused},
        Refusal{"DashContentProtection",
                "<MPD mediaPresentationDuration=\"PT3S\"><Period><AdaptationSet "
                "contentType=\"video\"><ContentProtection schemeIdUri=\"urn:mpeg:dash:"
                "mp4protection:2011\" value=\"cenc\"/><Representation id=\"0\" "
                "bandwidth=\"1\"><SegmentList><SegmentURL media=\"dash-number/"
                "chunk-stream0-00001.m4s\"/></SegmentList></Representation></AdaptationSet></Period></MPD>",
                FailureCode::kStreamRefused},
        Refusal{"DashTwoPeriods",
                "<MPD><Period duration=\"PT1S\"><AdaptationSet contentType=\"video\">"
                "<Representation id=\"0\" bandwidth=\"1\"><SegmentList><SegmentURL "
                "media=\"dash-number/chunk-stream0-00001.m4s\"/></SegmentList></Representation>"
                "</AdaptationSet></Period><Period duration=\"PT1S\"/></MPD>",
                FailureCode::kStreamRefused},
        Refusal{"DashEntity",
                "<!DOCTYPE MPD [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><MPD>&x;</MPD>",
                FailureCode::kPlaylistInvalid}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// The playlist's address is a file like any other unless the caller asks for
// streams.
TEST_F(HlsStreamTest, PlaylistIsAFileByDefault) {
  NginxFixture nginx({.root = made->dir.path()});
  TempDir out;
  TaskRecorder recorder;
  TaskParam param = recorder.Param(nginx.Url("/ts/index.m3u8"), out.File("index.m3u8"), 5);
  zorvane::Download download;
  ASSERT_TRUE(AddTask(download, param));
  ASSERT_TRUE(recorder.WaitEnded(seconds(60)));
  EXPECT_EQ(ReadFile(out.File("index.m3u8")), ReadFile(made->dir.File("ts/index.m3u8")));
}

struct FlakyCase {
  const char* name;
  const char* playlist;
  const char* flaky;  // the segment cut once and reset once
};

class FlakySegment : public HlsStreamTest, public ::testing::WithParamInterface<FlakyCase> {};

// A segment cut once and reset once is fetched a third time, and the frames
// are all there, once each.
TEST_P(FlakySegment, FailsTwiceAndIsFetchedAgain) {
  std::atomic<int> tries{0};
  HttpTestServer server([&](const Request& request, int) {
    const std::string path = request.target.substr(0, request.target.find('?'));
    std::string data;
    try {
      data = ReadFile(made->dir.File(path.substr(1)));
    } catch (const std::exception&) {
      return Response::Text(404, "Not Found", "");
    }
    Response response = ServeFile(request, data);
    if (path == GetParam().flaky) {
      const int n = ++tries;
      if (n == 1) response.closeAfter = 1000;
      if (n == 2) response.resetAfter = 2000;
    }
    return response;
  });
  TempDir out;
  TaskRecorder recorder;
  ASSERT_TRUE(Download(server.Url(GetParam().playlist), out.File("movie.mp4"), recorder))
      << recorder.LogText();
  EXPECT_EQ(tries.load(), 3);
  EXPECT_EQ(recorder.Retries().size(), 2u);
  ExpectSameVideo(out.File("movie.mp4"));
}

INSTANTIATE_TEST_SUITE_P(
    Streams, FlakySegment,
    ::testing::Values(FlakyCase{"Hls", "/ts/index.m3u8", "/ts/seg001.ts"},
                      FlakyCase{"Dash", "/dash-timeline/index.mpd",
                                "/dash-timeline/chunk-stream0-00002.m4s"}),
    [](const ::testing::TestParamInfo<FlakyCase>& info) { return std::string(info.param.name); });

// A stop while segments arrive ends the task as stopped, with neither the
// target nor the segments' folder left.
TEST_F(HlsStreamTest, StopLeavesNothing) {
  NginxFixture nginx({.root = made->dir.path(), .limitRate = "20k"});
  TempDir out;
  TaskRecorder recorder;
  TaskParam param = recorder.Param(nginx.Url("/ts/index.m3u8"), out.File("movie.mp4"), 5);
  param.playlists = TaskParam::Playlists::kByExtension;
  param.modernHttp = true;
  zorvane::Download download;
  ASSERT_TRUE(AddTask(download, param));
  ASSERT_TRUE(recorder.WaitForData(20000, seconds(30))) << recorder.LogText();
  Destroy(download);
  ASSERT_TRUE(recorder.WaitEnded(seconds(30)));
  EXPECT_EQ(recorder.Ended().p3, 0);
  EXPECT_EQ(recorder.EndFailure().code, FailureCode::kStopped);
  EXPECT_TRUE(std::filesystem::is_empty(out.path()));
}

struct ResumeCase {
  const char* name;
  const char* playlist;
  std::vector<std::string> before;  // fetched in order before `stalled`
  std::string stalled;
  // The kept segments' files are cut short between the runs: the progress
  // file's sizes no longer match, and they are fetched again.
  bool damaged = false;
};

class StreamResume : public HlsStreamTest, public ::testing::WithParamInterface<ResumeCase> {};

// With the resume setting a stream stopped midway keeps its fetched segments
// and continues with the others: the second run asks for none of the first
// run's, and the file holds every frame once.
TEST_P(StreamResume, StoppedStreamContinuesWithTheMissingSegments) {
  const ResumeCase& c = GetParam();
  std::atomic<bool> stall{true};
  std::mutex lock;
  std::condition_variable askedMore;
  std::map<std::string, int> asked;
  HttpTestServer server([&](const Request& request, int) {
    const std::string path = request.target.substr(0, request.target.find('?'));
    std::string data;
    try {
      data = ReadFile(made->dir.File(path.substr(1)));
    } catch (const std::exception&) {
      return Response::Text(404, "Not Found", "");
    }
    {
      std::lock_guard<std::mutex> hold(lock);
      ++asked[path];
    }
    askedMore.notify_all();
    Response response = ServeFile(request, data);
    if (path == c.stalled && stall) response.stallAfter = 0;
    return response;
  });
  TempDir out;
  const std::string target = out.File("movie.mp4");
  auto param = [&](TaskRecorder& recorder, int threads) {
    TaskParam p = recorder.Param(server.Url(c.playlist), target, threads);
    p.playlists = TaskParam::Playlists::kByExtension;
    p.modernHttp = true;
    p.resume = true;
    return p;
  };
  {
    // One connection: the segments come in order, and once the stalled one
    // is asked for every one before it is recorded.
    TaskRecorder recorder;
    zorvane::Download download;
    ASSERT_TRUE(AddTask(download, param(recorder, 1)));
    {
      std::unique_lock<std::mutex> hold(lock);
      ASSERT_TRUE(askedMore.wait_for(hold, seconds(30), [&] { return asked[c.stalled] > 0; }))
          << recorder.LogText();
    }
    Destroy(download);
    ASSERT_TRUE(recorder.WaitEnded(seconds(30)));
    EXPECT_EQ(recorder.EndFailure().code, FailureCode::kStopped);
  }
  EXPECT_FALSE(std::filesystem::exists(target));
  if (c.damaged) {
    for (const auto& entry : std::filesystem::directory_iterator(target + ".zorvane-segments")) {
      if (entry.path().filename() == "progress") continue;
      std::filesystem::resize_file(entry.path(), entry.file_size() / 2);
    }
  }
  stall = false;
  TaskRecorder recorder;
  zorvane::Download download;
  ASSERT_TRUE(AddTask(download, param(recorder, 5)));
  ASSERT_TRUE(recorder.WaitEnded(seconds(120)));
  ASSERT_EQ(recorder.Ended().p3, 1) << recorder.LogText();
  {
    std::lock_guard<std::mutex> hold(lock);
    for (const std::string& path : c.before) EXPECT_EQ(asked[path], c.damaged ? 2 : 1) << path;
    EXPECT_EQ(asked[c.stalled], 2);
  }
  ExpectSameVideo(target);
  // The segments' folder went with the completed file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.path()),
                          std::filesystem::directory_iterator()),
            1);
}

// A segment folder that someone else could have filled is never taken up: a
// link planted in it where the joined stream is written must not be written
// through, and the download still completes.
TEST_F(HlsStreamTest, SegmentFolderOthersCouldWriteIsNotTakenUp) {
  struct Case {
    const char* name;
    mode_t mode;
    bool otherOwner;  // needs root to hand the folder to another user
  };
  std::vector<Case> cases = {{"writable by all", 0777, false}, {"writable by the group", 0770, false}};
  if (geteuid() == 0) cases.push_back({"another user's", 0755, true});
  NginxFixture nginx({.root = made->dir.path()});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir out;
    const std::string target = out.File("movie.mp4");
    const std::string victim = out.File("victim.txt");
    WriteFile(victim, "keep me\n");
    const std::string folder = target + ".zorvane-segments";
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    std::filesystem::create_symlink(victim, folder + "/joined");
    ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
    if (c.otherOwner) {
      ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
    }
    TaskRecorder recorder;
    TaskParam param = recorder.Param(nginx.Url("/ts/index.m3u8"), target, 5);
    param.playlists = TaskParam::Playlists::kByExtension;
    param.modernHttp = true;
    param.resume = true;
    zorvane::Download download;
    ASSERT_TRUE(AddTask(download, param));
    ASSERT_TRUE(recorder.WaitEnded(seconds(120)));
    EXPECT_TRUE(ReadFile(victim) == "keep me\n") << "the file behind the planted link changed";
    ASSERT_EQ(recorder.Ended().p3, 1) << recorder.LogText();
    ExpectSameVideo(target);
  }
}

// A folder the download makes for its segments is the user's alone.
TEST_F(HlsStreamTest, SegmentFolderIsPrivate) {
  HttpTestServer server([&](const Request& request, int) {
    const std::string path = request.target.substr(0, request.target.find('?'));
    if (path != "/ts/index.m3u8") return Response::Text(503, "Service Unavailable", "");
    return ServeFile(request, ReadFile(made->dir.File("ts/index.m3u8")));
  });
  TempDir out;
  const std::string target = out.File("movie.mp4");
  const mode_t before = umask(0);
  TaskRecorder recorder;
  TaskParam param = recorder.Param(server.Url("/ts/index.m3u8"), target, 2);
  param.playlists = TaskParam::Playlists::kByExtension;
  param.modernHttp = true;
  param.resume = true;
  param.retryCount = 1;
  param.retryWait = 10;
  zorvane::Download download;
  const bool added = AddTask(download, param);
  const bool ended = added && recorder.WaitEnded(seconds(60));
  umask(before);
  ASSERT_TRUE(ended) << recorder.LogText();
  EXPECT_NE(recorder.Ended().p3, 1);
  struct stat st {};
  ASSERT_EQ(lstat((target + ".zorvane-segments").c_str(), &st), 0) << recorder.LogText();
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// zorvane-get killed midway: run again, it fetches only what is missing.
TEST_F(HlsStreamTest, KilledZorvaneGetContinuesTheStream) {
  std::atomic<bool> stall{true};
  std::mutex lock;
  std::condition_variable askedMore;
  std::map<std::string, int> asked;
  HttpTestServer server([&](const Request& request, int) {
    const std::string path = request.target.substr(0, request.target.find('?'));
    std::string data;
    try {
      data = ReadFile(made->dir.File(path.substr(1)));
    } catch (const std::exception&) {
      return Response::Text(404, "Not Found", "");
    }
    {
      std::lock_guard<std::mutex> hold(lock);
      ++asked[path];
    }
    askedMore.notify_all();
    Response response = ServeFile(request, data);
    if (path == "/fmp4/seg002.m4s" && stall) response.stallAfter = 0;
    return response;
  });
  TempDir out;
  const std::vector<std::string> args = {server.Url("/fmp4/index.m3u8"), "-o", "clip.mp4", "-n",
                                         "1"};
  {
    ChildProcess child(ZORVANE_GET_PATH, args, out.path());
    {
      std::unique_lock<std::mutex> hold(lock);
      ASSERT_TRUE(askedMore.wait_for(hold, seconds(30),
                                     [&] { return asked["/fmp4/seg002.m4s"] > 0; }))
          << child.Output().out << child.Output().err;
    }
    child.Signal(SIGKILL);
    ASSERT_TRUE(child.WaitForExit(seconds(30)).has_value());
  }
  EXPECT_FALSE(std::filesystem::exists(out.File("clip.mp4")));
  stall = false;
  std::vector<std::string> again = args;
  again.back() = "5";
  ChildProcess child(ZORVANE_GET_PATH, again, out.path());
  std::optional<int> status = child.WaitForExit(seconds(120));
  const ChildOutput output = child.Output();
  ASSERT_EQ(status, 0) << output.out << output.err;
  {
    std::lock_guard<std::mutex> hold(lock);
    for (const char* path : {"/fmp4/init.mp4", "/fmp4/seg000.m4s", "/fmp4/seg001.m4s"}) {
      EXPECT_EQ(asked[path], 1) << path;
    }
    EXPECT_EQ(asked["/fmp4/seg002.m4s"], 2);
  }
  ExpectSameVideo(out.File("clip.mp4"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.path()),
                          std::filesystem::directory_iterator()),
            1);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, StreamResume,
    ::testing::Values(
        ResumeCase{"Hls", "/ts/index.m3u8", {"/ts/seg000.ts", "/ts/seg001.ts"}, "/ts/seg002.ts"},
        ResumeCase{"HlsDamagedSegments", "/ts/index.m3u8", {"/ts/seg000.ts", "/ts/seg001.ts"},
                   "/ts/seg002.ts", true},
        ResumeCase{"Dash",
                   "/dash-number/index.mpd",
                   {"/dash-number/init-stream0.m4s", "/dash-number/chunk-stream0-00001.m4s",
                    "/dash-number/chunk-stream0-00002.m4s", "/dash-number/chunk-stream0-00003.m4s",
                    "/dash-number/init-stream1.m4s"},
                   "/dash-number/chunk-stream1-00001.m4s"},
        // The video's segments first, then the audio rendition's.
        ResumeCase{"HlsAudioRendition",
                   "/alt-mpegts/master.m3u8",
                   {"/alt-mpegts/0/seg000.ts", "/alt-mpegts/0/seg001.ts",
                    "/alt-mpegts/0/seg002.ts", "/alt-mpegts/1/seg000.ts"},
                   "/alt-mpegts/1/seg001.ts"}),
    [](const ::testing::TestParamInfo<ResumeCase>& info) { return std::string(info.param.name); });

// A playlist that sends the segments to another server: the caller's
// Authorization and Cookie lines go to the playlist's own address only, and
// the stream is still saved whole.
TEST_F(HlsStreamTest, CallersSecretsStayWithThePlaylistsServer) {
  constexpr const char* kToken = "Bearer s3cret-t0ken";
  constexpr const char* kCookie = "session=c00kie-value";
  auto serveMade = [](const Request& request) {
    const std::string path = request.target.substr(0, request.target.find('?'));
    try {
      return ServeFile(request, ReadFile(made->dir.File(path.substr(1))));
    } catch (const std::exception&) {
      return Response::Text(404, "Not Found", "");
    }
  };
  HttpTestServer elsewhere([&](const Request& request, int) { return serveMade(request); });
  // The stream's own playlist, its segments named by the other server's
  // absolute address.
  std::string playlist;
  {
    std::istringstream lines(ReadFile(made->dir.File("ts/index.m3u8")));
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line[0] != '#') line = elsewhere.Url("/ts/" + line);
      playlist += line + "\n";
    }
  }
  HttpTestServer own([&](const Request& request, int) {
    if (request.target == "/movie.m3u8") {
      Response r = ServeFile(request, playlist);
      r.AddHeader("Content-Type", "application/vnd.apple.mpegurl");
      return r;
    }
    return Response::Text(404, "Not Found", "");
  });
  TempDir out;
  TaskRecorder recorder;
  TaskParam param = recorder.Param(own.Url("/movie.m3u8"), out.File("movie.mp4"), 5);
  param.playlists = TaskParam::Playlists::kByExtension;
  param.modernHttp = true;
  param.extraHeaders = {std::string("Authorization: ") + kToken,
                        std::string("Cookie: ") + kCookie};
  zorvane::Download download;
  ASSERT_TRUE(AddTask(download, param));
  ASSERT_TRUE(recorder.WaitEnded(seconds(120))) << recorder.LogText();
  EXPECT_EQ(recorder.Ended().p3, 1) << recorder.LogText();

  const std::vector<Request> ownRequests = own.ParsedRequests();
  ASSERT_FALSE(ownRequests.empty());
  EXPECT_EQ(ownRequests[0].Header("Authorization").value_or(""), kToken);
  const std::vector<Request> otherRequests = elsewhere.ParsedRequests();
  ASSERT_GE(otherRequests.size(), 3u);
  for (const Request& r : otherRequests) {
    EXPECT_EQ(r.raw.find("s3cret-t0ken"), std::string::npos) << r.raw;
    EXPECT_EQ(r.raw.find("c00kie-value"), std::string::npos) << r.raw;
  }
  ExpectSameVideo(out.File("movie.mp4"));
}

// An audio rendition on another server: its playlist and segments are asked
// for without the caller's secrets, and the audio is in the file.
TEST_F(HlsStreamTest, AudioRenditionElsewhereGetsNoSecrets) {
  auto serveMade = [](const Request& request) {
    const std::string path = request.target.substr(0, request.target.find('?'));
    try {
      return ServeFile(request, ReadFile(made->dir.File(path.substr(1))));
    } catch (const std::exception&) {
      return Response::Text(404, "Not Found", "");
    }
  };
  HttpTestServer elsewhere([&](const Request& request, int) { return serveMade(request); });
  const std::string master =
      "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",DEFAULT=YES,URI=\"" +
      elsewhere.Url("/alt-mpegts/1/index.m3u8") +
      "\"\n#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO=\"a\"\nalt-mpegts/0/index.m3u8\n";
  HttpTestServer own([&](const Request& request, int) {
    if (request.target == "/movie.m3u8") return ServeFile(request, master);
    return serveMade(request);
  });
  TempDir out;
  TaskRecorder recorder;
  TaskParam param = recorder.Param(own.Url("/movie.m3u8"), out.File("movie.mp4"), 5);
  param.playlists = TaskParam::Playlists::kByExtension;
  param.modernHttp = true;
  param.extraHeaders = {"Authorization: Bearer s3cret-t0ken", "Cookie: session=c00kie-value"};
  zorvane::Download download;
  ASSERT_TRUE(AddTask(download, param));
  ASSERT_TRUE(recorder.WaitEnded(seconds(120))) << recorder.LogText();
  ASSERT_EQ(recorder.Ended().p3, 1) << recorder.LogText();
  const std::vector<Request> otherRequests = elsewhere.ParsedRequests();
  ASSERT_GE(otherRequests.size(), 5u);  // the playlist and its four segments
  for (const Request& r : otherRequests) {
    EXPECT_EQ(r.raw.find("s3cret-t0ken"), std::string::npos) << r.raw;
    EXPECT_EQ(r.raw.find("c00kie-value"), std::string::npos) << r.raw;
  }
  ExpectSameVideo(out.File("movie.mp4"));
  EXPECT_EQ(AudioPackets(out.File("movie.mp4")), AudioPackets(made->source));
}

// A cap on the bandwidth takes the best variant below it.
TEST_F(HlsStreamTest, MaxBandwidthChoosesTheVariantBelowIt) {
  NginxFixture nginx({.root = made->dir.path()});
  TempDir out;
  TaskRecorder recorder;
  TaskParam param = recorder.Param(nginx.Url("/master.m3u8"), out.File("low.mp4"), 5);
  param.playlists = TaskParam::Playlists::kByExtension;
  param.modernHttp = true;
  param.maxBandwidth = 500000;
  zorvane::Download download;
  ASSERT_TRUE(AddTask(download, param));
  ASSERT_TRUE(recorder.WaitEnded(seconds(120)));
  ASSERT_EQ(recorder.Ended().p3, 1) << recorder.LogText();
  EXPECT_EQ(VideoFrames(out.File("low.mp4")), VideoFrames(made->dir.File("low.mp4")));
}

// A cap below the video takes the variant of the audio alone, which is its
// own group's rendition: the audio once, not twice.
TEST_F(HlsStreamTest, AudioOnlyVariantIsItsOwnRendition) {
  NginxFixture nginx({.root = made->dir.path()});
  TempDir out;
  TaskRecorder recorder;
  TaskParam param = recorder.Param(nginx.Url("/alt-mpegts/master.m3u8"), out.File("a.mp4"), 5);
  param.playlists = TaskParam::Playlists::kByExtension;
  param.modernHttp = true;
  param.maxBandwidth = 100000;
  zorvane::Download download;
  ASSERT_TRUE(AddTask(download, param));
  ASSERT_TRUE(recorder.WaitEnded(seconds(120)));
  ASSERT_EQ(recorder.Ended().p3, 1) << recorder.LogText();
  EXPECT_EQ(Streams(out.File("a.mp4")), "audio\n");
  EXPECT_EQ(AudioPackets(out.File("a.mp4")), AudioPackets(made->source));
}

// The progress of a stream before its end: the size is reckoned from the
// segments that arrived and the playing time of the others, so the done part
// rises below the reckoning until the last segment, where the reckoning is
// exact and the done length reaches it.
TEST_F(HlsStreamTest, SizeEstimateRisesAndIsExactAtTheEnd) {
  NginxFixture nginx({.root = made->dir.path()});
  struct Sample {
    std::int64_t done;
    SizeEstimate estimate;
  };
  for (const char* folder : {"ts", "dash-number", "single"}) {
    SCOPED_TRACE(folder);
    const std::string path = std::string("/") + folder +
                             (folder == std::string("dash-number") ? "/index.mpd" : "/index.m3u8");
    std::int64_t served = 0;
    for (const auto& entry : std::filesystem::directory_iterator(made->dir.File(folder))) {
      served += static_cast<std::int64_t>(entry.file_size());
    }
    TempDir out;
    TaskRecorder recorder;
    // One connection: the segments arrive one after another, over about a
    // second, so that the events are seen while they do (they are delivered
    // after the fact).
    TaskParam param = recorder.Param(nginx.Url(path), out.File("movie.mp4"), 1);
    param.playlists = TaskParam::Playlists::kByExtension;
    param.modernHttp = true;
    param.speedLimit = static_cast<int>(served);
    std::mutex lock;
    std::vector<Sample> samples;
    Sample last;
    EventCallback record = param.eventCallback;
    param.eventCallback = [&](int code, std::intptr_t p1, std::int64_t p2, std::int64_t p3,
                              DownloadTask* task) {
      if (code == EVENT_DATA_RECEIVED || code == EVENT_TASK_ENDED) {
        const Sample sample{TaskDoneLength(task), TaskSizeEstimate(task)};
        std::lock_guard<std::mutex> hold(lock);
        (code == EVENT_TASK_ENDED ? last : samples.emplace_back()) = sample;
      }
      return record(code, p1, p2, p3, task);
    };
    zorvane::Download download;
    ASSERT_TRUE(AddTask(download, param));
    ASSERT_TRUE(recorder.WaitEnded(seconds(120))) << recorder.LogText();
    ASSERT_EQ(recorder.Ended().p3, 1) << recorder.LogText();
    std::lock_guard<std::mutex> hold(lock);
    int before = 0;
    for (const Sample& s : samples) {
      if (s.estimate.bytes < 0) continue;
      EXPECT_GE(s.estimate.bytes, s.done);
      if (s.done < s.estimate.bytes) ++before;
    }
    EXPECT_GT(before, 0) << "no progress below the reckoning before the end";
    EXPECT_TRUE(last.estimate.exact);
    EXPECT_EQ(last.estimate.bytes, last.done);
    EXPECT_GT(last.done, 0);
  }
}

// A live playlist, with recording asked for, is read again every target
// duration: its new segments are fetched once each, also those it repeats
// as its window slides, until it ends; the recording holds every frame once.
TEST_F(HlsStreamTest, LivePlaylistIsRecordedUntilItEnds) {
  std::mutex lock;
  int reads = 0;
  std::map<std::string, int> fetched;
  HttpTestServer server([&](const Request& request, int) {
    const std::string path = request.target.substr(0, request.target.find('?'));
    if (path == "/live.m3u8") {
      int n;
      {
        std::lock_guard<std::mutex> hold(lock);
        n = ++reads;
      }
      // The window slides: seg000, then seg001, then seg001 and seg002 to the end.
      const std::string head = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:" +
                               std::to_string(n == 1 ? 0 : 1) + "\n";
      const std::string body = n == 1   ? "#EXTINF:1,\nts/seg000.ts\n"
                               : n == 2 ? "#EXTINF:1,\nts/seg001.ts\n"
                                        : "#EXTINF:1,\nts/seg001.ts\n#EXTINF:1,\nts/seg002.ts\n"
                                          "#EXT-X-ENDLIST\n";
      return Response::Text(200, "OK", head + body);
    }
    {
      std::lock_guard<std::mutex> hold(lock);
      ++fetched[path];
    }
    try {
      return ServeFile(request, ReadFile(made->dir.File(path.substr(1))));
    } catch (const std::exception&) {
      return Response::Text(404, "Not Found", "");
    }
  });
  TempDir out;
  TaskRecorder recorder;
  TaskParam param = recorder.Param(server.Url("/live.m3u8"), out.File("live.mp4"), 5);
  param.playlists = TaskParam::Playlists::kByExtension;
  param.modernHttp = true;
  param.recordLive = true;
  zorvane::Download download;
  ASSERT_TRUE(AddTask(download, param));
  ASSERT_TRUE(recorder.WaitEnded(seconds(60))) << recorder.LogText();
  ASSERT_EQ(recorder.Ended().p3, 1) << recorder.LogText();
  {
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(reads, 3);
    EXPECT_EQ(fetched, (std::map<std::string, int>{
                           {"/ts/seg000.ts", 1}, {"/ts/seg001.ts", 1}, {"/ts/seg002.ts", 1}}));
  }
  ExpectSameVideo(out.File("live.mp4"));
  EXPECT_EQ(recorder.Ended().p2, static_cast<std::int64_t>(
                                     std::filesystem::file_size(out.File("live.mp4"))));
}

// A live playlist that never ends: seg000, and from its second read on
// seg000 and seg001.
class EndlessLive {
 public:
  std::string Url() const { return server_.Url("/live.m3u8"); }
  // Waits for the n-th read of the playlist; it comes once the segments the
  // read before named have arrived.
  bool WaitForRead(int n) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, seconds(30), [&] { return reads_ >= n; });
  }

 private:
  Response Answer(const Request& request) {
    const std::string path = request.target.substr(0, request.target.find('?'));
    if (path == "/live.m3u8") {
      int n;
      {
        std::lock_guard<std::mutex> hold(lock_);
        n = ++reads_;
      }
      changed_.notify_all();
      return Response::Text(
          200, "OK",
          std::string("#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nts/seg000.ts\n") +
              (n == 1 ? "" : "#EXTINF:1,\nts/seg001.ts\n"));
    }
    try {
      return ServeFile(request, ReadFile(made->dir.File(path.substr(1))));
    } catch (const std::exception&) {
      return Response::Text(404, "Not Found", "");
    }
  }

  std::mutex lock_;
  std::condition_variable changed_;
  int reads_ = 0;
  HttpTestServer server_{[this](const Request& request, int) { return Answer(request); }};
};

// What a recording stopped after two segments holds: their frames, and
// nothing is left beside it.
void ExpectTwoSegmentsRecorded(const TempDir& out, const std::string& name) {
  std::vector<std::string> want = VideoFrames(made->source);
  ASSERT_EQ(want.size(), 75u);
  want.resize(50);
  EXPECT_EQ(VideoFrames(out.File(name)), want);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(out.path())) {
    names.push_back(e.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{name});
}

// A live playlist that does not end is recorded until the caller stops the
// task: what arrived is joined and the task completes.
TEST_F(HlsStreamTest, LiveRecordingEndsWithTheStop) {
  EndlessLive live;
  TempDir out;
  TaskRecorder recorder;
  TaskParam param = recorder.Param(live.Url(), out.File("live.mp4"), 5);
  param.playlists = TaskParam::Playlists::kByExtension;
  param.modernHttp = true;
  param.recordLive = true;
  zorvane::Download download;
  ASSERT_TRUE(AddTask(download, param));
  ASSERT_TRUE(live.WaitForRead(3)) << recorder.LogText();
  Destroy(download);
  ASSERT_TRUE(recorder.WaitEnded(seconds(60))) << recorder.LogText();
  ASSERT_EQ(recorder.Ended().p3, 1) << recorder.LogText();
  ExpectTwoSegmentsRecorded(out, "live.mp4");
}

// zorvane-get --live records until Ctrl-C and then saves what arrived.
TEST_F(HlsStreamTest, ZorvaneGetLiveRecordsUntilCtrlC) {
  EndlessLive live;
  TempDir out;
  ChildProcess child(ZORVANE_GET_PATH, {live.Url(), "--live", "-o", "live.mp4", "-n", "5"},
                     out.path());
  ASSERT_TRUE(live.WaitForRead(3));
  child.Signal(SIGINT);
  std::optional<int> status = child.WaitForExit(seconds(60));
  const ChildOutput output = child.Output();
  ASSERT_EQ(status, 0) << output.out << output.err;
  ExpectTwoSegmentsRecorded(out, "live.mp4");
}

struct CliCase {
  const char* name;
  const char* path;
  std::vector<std::string> options;
};

class ZorvaneGetStreams : public HlsStreamTest, public ::testing::WithParamInterface<CliCase> {};

TEST_P(ZorvaneGetStreams, SavesTheStream) {
  NginxFixture nginx({.root = made->dir.path()});
  TempDir out;
  std::vector<std::string> args = {nginx.Url(GetParam().path), "-o", "clip.mp4", "-n", "5",
                                   "--json"};
  args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
  ChildProcess child(ZORVANE_GET_PATH, args, out.path());
  std::optional<int> status = child.WaitForExit(seconds(120));
  const ChildOutput output = child.Output();
  ASSERT_EQ(status, 0) << output.out << output.err;
  EXPECT_NE(output.out.find("\"complete\""), std::string::npos) << output.out;
  // What the segments came to, exact at the end.
  EXPECT_GT(JsonInteger(output.out, "estimated_size"), 0) << output.out;
  ExpectSameVideo(out.File("clip.mp4"));
}

// --limit-rate holds for the stream's segments as for a file: five
// connections share it, so the bytes take at least bytes / limit seconds.
TEST_F(HlsStreamTest, ZorvaneGetLimitRateHoldsForSegments) {
  NginxFixture nginx({.root = made->dir.path()});
  TempDir out;
  std::int64_t served = 0;
  for (const auto& entry : std::filesystem::directory_iterator(made->dir.File("ts"))) {
    served += static_cast<std::int64_t>(entry.file_size());
  }
  // About two seconds' worth.
  const std::int64_t limit = served / 2;
  const auto start = std::chrono::steady_clock::now();
  ChildProcess child(ZORVANE_GET_PATH,
                     {nginx.Url("/ts/index.m3u8"), "-o", "clip.mp4", "-n", "5", "--json",
                      "--limit-rate", std::to_string(limit)},
                     out.path());
  std::optional<int> status = child.WaitForExit(seconds(120));
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const ChildOutput output = child.Output();
  ASSERT_EQ(status, 0) << output.out << output.err;
  const std::int64_t received = JsonInteger(output.out, "estimated_size");
  ASSERT_GT(received, served / 2) << output.out;
  EXPECT_GE(took, 0.8 * static_cast<double>(received) / static_cast<double>(limit))
      << received << " bytes at " << limit << " bytes/s";
  ExpectSameVideo(out.File("clip.mp4"));
}

// --max-bandwidth reaches the variant choice: 500k takes the low variant.
TEST_F(HlsStreamTest, ZorvaneGetMaxBandwidthTakesTheLowVariant) {
  NginxFixture nginx({.root = made->dir.path()});
  TempDir out;
  ChildProcess child(ZORVANE_GET_PATH,
                     {nginx.Url("/master.m3u8"), "-o", "low.mp4", "-n", "5", "--max-bandwidth",
                      "500k"},
                     out.path());
  std::optional<int> status = child.WaitForExit(seconds(120));
  const ChildOutput output = child.Output();
  ASSERT_EQ(status, 0) << output.out << output.err;
  EXPECT_EQ(VideoFrames(out.File("low.mp4")), VideoFrames(made->dir.File("low.mp4")));
}

// --list-variants prints what the master playlist and the manifest offer,
// best first, and saves nothing.
TEST_F(HlsStreamTest, ZorvaneGetListsVariants) {
  NginxFixture nginx({.root = made->dir.path()});
  TempDir out;
  struct Case {
    const char* path;
    std::vector<std::string> lines;  // in this order
  };
  const Case cases[] = {
      {"/master.m3u8", {"900000      160x120     ts/index.m3u8",
                        "150000      80x60       low/index.m3u8"}},
      {"/dash-timeline/index.mpd", {"video ", "audio "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ChildProcess child(ZORVANE_GET_PATH, {nginx.Url(c.path), "--list-variants"}, out.path());
    std::optional<int> status = child.WaitForExit(seconds(60));
    const ChildOutput output = child.Output();
    ASSERT_EQ(status, 0) << output.out << output.err;
    std::size_t at = 0;
    for (const std::string& line : c.lines) {
      const std::size_t found = output.out.find(line, at);
      ASSERT_NE(found, std::string::npos) << line << " in\n" << output.out;
      at = found + line.size();
    }
    EXPECT_TRUE(std::filesystem::is_empty(out.path())) << "nothing is saved";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, ZorvaneGetStreams,
    ::testing::Values(CliCase{"MasterPlaylist", "/master.m3u8", {}},
                      CliCase{"AnyNameWithHls", "/ts/list", {"--hls"}},
                      CliCase{"DashManifest", "/dash-timeline/index.mpd", {}},
                      CliCase{"AnyNameWithStream", "/dash-timeline/manifest", {"--stream"}}),
    [](const ::testing::TestParamInfo<CliCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvane::testing
