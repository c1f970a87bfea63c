// RealMedia samples for the RTSP tests: a real .rm file made by ffmpeg at test
// time, read into its streams and packets so that a test server can serve it,
// and ffprobe's view of a file that a download saved.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvane::testing {

struct RmStream {
  std::uint16_t number = 0;
  std::uint32_t maxBitRate = 0, avgBitRate = 0, maxPacketSize = 0, avgPacketSize = 0;
  std::uint32_t startTime = 0, preroll = 0, duration = 0;
  std::string name, mimeType, codecData;
};

struct RmPacket {
  std::uint16_t stream = 0;
  std::uint32_t timestamp = 0;
  bool key = false;
  std::string payload;
};

struct RmFile {
  std::string title, author, copyright, comment;
  std::uint16_t flags = 0;
  std::vector<RmStream> streams;
  std::vector<RmPacket> packets;
};

// Reads the chunks of a RealMedia file; absent when it is not one.
std::optional<RmFile> ParseRm(const std::string& bytes);

// ffmpeg's muxer stamps every audio packet with 0; gives each packet of an
// audio stream the time its bytes start at, from the stream's bit rate.
void GiveAudioPacketsTheirTimes(RmFile* file);

// Runs a program with arguments, without a shell; its exit status, or absent
// when it could not start or did not end within the bound (it is killed).
// Standard output and error go to *output when given.
std::optional<int> RunProgram(const std::vector<std::string>& args, std::string* output,
                              std::chrono::milliseconds bound = std::chrono::seconds(60));

// Makes a short .rm file (rv20 video of testsrc with real_144 audio of a sine)
// at path with ffmpeg. False with ffmpeg's output in *log on failure.
bool MakeRmSample(const std::string& path, std::string* log, double seconds = 4.0);

struct ProbedStream {
  std::string codec;
  int packets = 0;
};

// ffprobe's streams and counted packets of a file; absent when ffprobe fails.
std::optional<std::vector<ProbedStream>> ProbeStreams(const std::string& path,
                                                      std::string* log = nullptr);

}  // namespace zorvane::testing
