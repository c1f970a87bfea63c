// The RealMedia file header that a download writes in front of its packets,
// built from the stream description, and the subscription to the rules that
// the header's codec data was chosen for.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "rtsp/stream_description.h"

namespace zorvane {

// The header must fit the stream header buffer.
inline constexpr int kStreamHeaderLimit = 4096;

struct StreamHeader {
  std::string bytes;         // .RMF, PROP, CONT, MDPR per stream, DATA header
  std::string subscription;  // "Subscribe: stream=0;rule=0,..."
  int streamCount = 0;
  std::uint32_t avgPacketSize = 0;
  std::uint32_t packetCount = 0;

  // Header length + average packet size x packet count.
  std::int64_t AnnouncedSize() const {
    return static_cast<std::int64_t>(bytes.size()) +
           static_cast<std::int64_t>(avgPacketSize) * packetCount;
  }
};

// The codec data for a stream's rule: opaque data without the "MLTI" mark is
// taken whole; with it, the entry that the rule's codec number points at.
// False, with *error, when the table does not hold that rule or entry.
bool PickCodecData(std::string_view opaque, int rule, std::string* codecData, std::string* error);

// Evaluates every stream's rule book and builds the header. False, with
// *error for the log, on a rule book that fails, a stream without a matching
// rule, codec data that cannot be picked, a name or MIME type over 255 bytes,
// or a header over the limit.
bool BuildStreamHeader(const MediaDescription& media, StreamHeader* header, std::string* error);

}  // namespace zorvane
