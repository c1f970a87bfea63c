// ASF files for the MMS tests: real samples made by ffmpeg at test time, cut
// into what an MMS server streams (the header and the data packets), headers
// built by hand for the odd cases, and ffmpeg/ffprobe run as bounded child
// processes.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zorvane::testing {

// A file as an MMS server streams it.
struct MmsServedFile {
  std::string header;                // header object and the data object's 50-byte head
  std::vector<std::string> packets;  // data packets, sent as they are
  std::uint32_t packetLength = 0;    // announced in the file information
  std::uint32_t bitRate = 0;         // announced in the file information
  std::optional<std::uint32_t> announcedPacketCount;   // packets.size() when absent
  std::optional<std::uint32_t> announcedHeaderLength;  // header.size() when absent

  std::uint32_t PacketCount() const;
  std::uint32_t HeaderLength() const;
  // The header followed by every packet padded with zeros to packetLength.
  std::string SavedForm() const;
};

enum class AsfSample {
  kAudioVideo,   // 4 s of testsrc (wmv2, stream 1) and sine (wmav2, stream 2)
  kThreeVideos,  // sine (stream 1) and testsrc at 100, 200 and 300 kbit/s (streams 2 to 4)
};

// The sample's bytes, made once per test program with ffmpeg in a temporary
// folder; empty with *error set when ffmpeg fails.
std::string AsfSampleFile(AsfSample sample, std::string* error);

// Cuts an ASF file into header and packets (a trailing index is left out).
// Absent when the file is not a complete ASF file.
std::optional<MmsServedFile> SplitAsfFile(const std::string& asf);

// Inserts a stream bitrate properties object with these (stream, rate)
// records as the header's second object, fixing the sizes that count it.
std::string InsertStreamBitrates(const std::string& asf,
                                 const std::vector<std::pair<int, std::uint32_t>>& rates);
// Sets the rate of `stream` in the header's bitrate object to 0.
void ZeroStreamBitrate(std::string& header, int stream);
// Rate of `stream` in the header's bitrate object; absent when not listed.
std::optional<std::uint32_t> StreamBitrate(const std::string& header, int stream);

// A header made by hand: the header object with file properties, stream
// headers, an optional bitrate object, then the data object's head.
struct AsfHeaderSpec {
  std::uint32_t packetLength = 1000;
  std::uint32_t packetCount = 20;
  struct Stream {
    int number = 1;
    char kind = 'v';  // 'a' audio, 'v' video, 'c' command, 'o' other
  };
  std::vector<Stream> streams;
  std::vector<std::pair<int, std::uint32_t>> bitRates;  // none: no bitrate object
  int padding = 0;  // bytes of a padding object, to make the header as long as wanted
};
std::string BuildAsfHeader(const AsfHeaderSpec& spec);
// A served file of `packets` packets of random bytes, each `payload` bytes
// long (at most the packet length), with a hand-made header.
MmsServedFile BuildServedFile(const AsfHeaderSpec& spec, std::uint32_t bitRate, int payload,
                              std::uint32_t seed);

// Runs a program (looked up in PATH) with a hard bound; its exit status, or
// absent when it had to be killed. stdout and stderr go to *output.
std::optional<int> RunProgram(const std::vector<std::string>& argv,
                              std::chrono::milliseconds bound, std::string* output);

// What ffprobe finds in a file: stream kinds in order and the duration.
struct ProbeResult {
  bool ok = false;
  std::vector<std::string> streams;  // "video", "audio"
  double duration = 0;
  std::string output;
};
ProbeResult ProbeMediaFile(const std::string& path);
// True when ffmpeg decodes the whole file without an error.
bool DecodesCleanly(const std::string& path, std::string* output);

}  // namespace zorvane::testing
