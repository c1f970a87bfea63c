// The few things an MMS download needs from an ASF header: the data packet
// length, the streams with their types and bit rates, and which audio and
// video stream to keep when the server streams them to us.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace zorvane {

// Bounds of the session's tables. A header that needs more is refused.
inline constexpr int kAsfHeaderLimit = 8192;
inline constexpr int kAsfPacketLimit = 102400;
inline constexpr int kAsfStreamLimit = 23;
inline constexpr int kAsfLastStreamNumber = 22;
// The header object's own fields end here; its child objects follow.
inline constexpr int kAsfFirstObjectOffset = 30;

enum AsfStreamType : int {
  ASF_STREAM_OTHER = 0,
  ASF_STREAM_AUDIO = 1,
  ASF_STREAM_VIDEO = 2,
  ASF_STREAM_COMMAND = 3,
};

// The objects and GUIDs the header walk can name. Only the first three are
// acted on; the media types decide a stream's type.
enum class AsfGuid {
  kUnknown,
  kFileProperties,
  kStreamHeader,
  kStreamBitrateProperties,
  kAudioMedia,
  kVideoMedia,
  kCommandMedia,
  kHeader,
  kData,
  kSimpleIndex,
  kContentDescription,
  kExtendedContentEncryption,
  kScriptCommand,
  kMarker,
  kHeaderExtension,
  kBitrateMutualExclusion,
  kCodecList,
  kExtendedContentDescription,
  kErrorCorrection,
  kPadding,
  kNoErrorCorrection,
  kAudioSpread,
  kMutexBitrate,
  kMutexUnknown,
  kReserved1,
  kReservedScriptCommand,
  kReservedMarker,
  kAudioConcealNone,
  kCodecComment1Header,
  kAsf2Header,
};

// Names the 16 GUID bytes as stored in a header (first three groups
// little-endian).
AsfGuid LookupAsfGuid(const std::uint8_t* bytes);
// The 16 stored bytes of a known GUID; used to build headers.
std::array<std::uint8_t, 16> AsfGuidBytes(AsfGuid guid);

// Streams in header order, and per stream number what the header says of it.
struct AsfStreamTable {
  int count = 0;
  std::array<int, kAsfStreamLimit> numbers{};
  std::array<int, kAsfLastStreamNumber + 1> type{};
  std::array<std::uint32_t, kAsfLastStreamNumber + 1> bitRate{};
  // Offset of the stream's 4-byte bit rate in the header; 0 when unknown.
  std::array<int, kAsfLastStreamNumber + 1> bitRatePosition{};
  bool hasVideo = false;
};

struct AsfHeaderFacts {
  std::uint32_t packetLength = 0;
  AsfStreamTable streams;
};

// Walks the header's objects. False, with the log line in *refusal, when the
// header asks for more than the tables hold or an object we read runs past
// the header.
bool ReadAsfHeader(const std::uint8_t* header, int length, AsfHeaderFacts* facts,
                   std::string* refusal);

// Stream numbers to keep; 0 = none of that kind.
struct AsfStreamChoice {
  int audio = 0;
  int video = 0;
};

// The best audio stream (the first one when none has a known rate), then the
// video stream that fits the bandwidth left most closely; without a fitting
// one, the video stream with the lowest rate.
AsfStreamChoice ChooseAsfStreams(const AsfStreamTable& streams, std::uint32_t bandwidth);

// Fills the body of the stream switch message (count x 6 + 2 bytes; body must
// hold at least 40) and sets the bit rates of the switched-off streams in the
// header to 0, so the saved file describes what was asked for. Returns the
// body length.
int MakeAsfStreamSwitch(const AsfStreamTable& streams, AsfStreamChoice choice,
                        std::uint8_t* body, std::uint8_t* header);

}  // namespace zorvane
