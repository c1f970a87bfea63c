// The stream description that a RealMedia-family server sends in answer to
// DESCRIBE: the presentation's texts and, per stream, the values that go into
// the RealMedia file header, its codec data and its rule book.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvane {

// Packets carry the stream number in one bit.
inline constexpr int kMaxRtspStreams = 2;

struct StreamDescription {
  bool present = false;
  std::uint32_t number = 0;
  std::optional<std::uint32_t> maxBitRate, avgBitRate, maxPacketSize, avgPacketSize;
  std::uint32_t startTime = 0;
  std::uint32_t preroll = 0;
  std::uint32_t duration = 0;  // milliseconds
  std::string name;
  std::string mimeType;
  std::string opaqueData;  // decoded
  std::string ruleBook;

  std::uint32_t MaxBitRate() const { return maxBitRate.value_or(0); }
  std::uint32_t AvgBitRate() const { return avgBitRate.value_or(MaxBitRate()); }
  std::uint32_t MaxPacketSize() const { return maxPacketSize.value_or(0); }
  std::uint32_t AvgPacketSize() const { return avgPacketSize.value_or(MaxPacketSize()); }
};

struct MediaDescription {
  std::string title, author, copyright, comment;  // decoded
  int streamCount = 0;
  int flags = 0;
  std::vector<StreamDescription> streams;  // indexed by stream number
};

// Reads the description's lines. False, with *error for the log, on a Base64
// value outside the alphabet, a stream count outside 1..2, a stream number
// beyond the count, or a stream without its own section.
bool ParseStreamDescription(std::string_view text, MediaDescription* out, std::string* error);

// Seconds with an optional fraction ("12.5") as whole milliseconds.
std::uint32_t SecondsToMilliseconds(std::string_view text);

}  // namespace zorvane
