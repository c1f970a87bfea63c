// Where an RTSP download stands in the file it writes, and the sorting of the
// packets a resumed connection sends. Asked to play from the last time
// written, servers go back to a key frame: some to one for the whole file,
// some to each stream's own. The copies of packets already written are
// dropped per stream and the rest written on in the order they come.
#pragma once

#include <array>
#include <cstdint>

#include "rtsp/rtsp_packet.h"

namespace zorvane {

inline constexpr int kRtspStreamLimit = 2;

// What has been written to the file so far.
struct WrittenPackets {
  struct Stream {
    bool anyPacket = false;
    std::uint32_t lastTimestamp = 0;
    int atLastTimestamp = 0;  // its packets in a row with that time stamp
  };

  std::int64_t position = 0;  // file offset of the next packet
  bool anyPacket = false;
  std::uint32_t lastTimestamp = 0;  // of the last packet, whatever its stream
  int lastStream = 0;
  std::array<Stream, kRtspStreamLimit> streams;

  // Counts a packet of `length` bytes written at position.
  void Add(const RtspPacketFacts& packet, int length);
};

enum class ResumedPacket {
  kCopy,  // written before: drop it
  kNew,   // write it on
  kGap,   // new, but the last packet written has not come again: the server
          // started after it, and what lies between is lost
};

// Sorts the packets of one resumed connection. A stream's packets are copies
// until the copy of its last packet written (known by its time stamp and its
// place among the stream's packets of that time) has come. New packets are
// taken once the copy of the very last packet written has come: the server is
// then playing on in order from where it went back to, and a stream that sent
// no copy had nothing between there and the cut. Once it has taken a packet,
// the sorter finds no gap any more.
class ResumeSorter {
 public:
  explicit ResumeSorter(const WrittenPackets& written);
  ResumedPacket Sort(const RtspPacketFacts& packet);

 private:
  struct Stream {
    int seenAtLast = 0;  // copies of its last time stamp received
    bool writing = false;
  };

  WrittenPackets written_;
  std::array<Stream, kRtspStreamLimit> streams_{};
  bool caughtUp_;
};

}  // namespace zorvane
