// Media packets as they arrive interleaved on the RTSP connection, turned into
// RealMedia data packets, with the key frames remembered for a resume.
#pragma once

#include <cstdint>
#include <string>

namespace zorvane {

struct RtspConnection;
struct Worker;

inline constexpr int kFilePacketHeader = 12;

struct KeyFrameMark {
  bool set = false;
  std::uint32_t timestamp = 0;
  std::int64_t position = 0;  // file offset of the packet
};

// Where the file stands: the next packet's offset, the last packet's time, and
// the last two key-frame packets written.
struct PacketTrack {
  std::int64_t position = 0;
  bool anyPacket = false;
  std::uint32_t lastTimestamp = 0;
  KeyFrameMark older, newer;
};

// Reads one packet and appends its file form (12-byte header and payload) to
// out. The length appended; 0 at a stream's end (streamsPlaying goes down) or
// on a failure, which is logged.
int RtspReadPacket(Worker* worker, RtspConnection* c, std::string* out, PacketTrack* track);

// The file's data packet header: version 0, length, stream, time, flags.
std::string FilePacketHeader(int payloadLength, int stream, std::uint32_t timestamp, bool key);

}  // namespace zorvane
