// Media packets as they arrive interleaved on the RTSP connection, turned into
// RealMedia data packets.
#pragma once

#include <cstdint>
#include <string>

namespace zorvane {

struct RtspConnection;
struct Worker;

inline constexpr int kFilePacketHeader = 12;

// What a media packet says of itself.
struct RtspPacketFacts {
  int stream = 0;  // 0 or 1
  std::uint32_t timestamp = 0;
  bool key = false;
};

// Reads one packet and appends its file form (12-byte header and payload) to
// out, with what the packet says of itself in *facts. The length appended; 0
// at a stream's end (streamsPlaying goes down) or on a failure, which is
// logged.
int RtspReadPacket(Worker* worker, RtspConnection* c, std::string* out, RtspPacketFacts* facts);

// The file's data packet header: version 0, length, stream, time, flags.
std::string FilePacketHeader(int payloadLength, int stream, std::uint32_t timestamp, bool key);

}  // namespace zorvane
