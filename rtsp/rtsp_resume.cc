/*
 * Keeps a per-stream record of what was written: the last time stamp and how many packets in a row
 * carried it. On a resumed connection, it compares each arriving packet with that record to drop
 * copies, take new packets or report a gap.
 */
#include "rtsp/rtsp_resume.h"

namespace zorvane {

void WrittenPackets::Add(const RtspPacketFacts& packet, int length) {
  Stream& s = streams[static_cast<size_t>(packet.stream)];
  if (s.anyPacket && s.lastTimestamp == packet.timestamp) {
    ++s.atLastTimestamp;
  } else {
    s.atLastTimestamp = 1;
  }
  s.anyPacket = true;
  s.lastTimestamp = packet.timestamp;
  anyPacket = true;
  lastTimestamp = packet.timestamp;
  lastStream = packet.stream;
  position += length;
}

ResumeSorter::ResumeSorter(const WrittenPackets& written)
    : written_(written), caughtUp_(!written.anyPacket) {}

// Example: the last packets written were two on stream 0 at time 100. Stream 0 at 90 is then a
// copy, the next two at 100 are copies and the second sets caughtUp_, and 120 is new.
ResumedPacket ResumeSorter::Sort(const RtspPacketFacts& packet) {
  const WrittenPackets::Stream& mark = written_.streams[static_cast<size_t>(packet.stream)];
  Stream& s = streams_[static_cast<size_t>(packet.stream)];
  if (!s.writing && mark.anyPacket) {
    if (packet.timestamp < mark.lastTimestamp) return ResumedPacket::kCopy;
    if (packet.timestamp == mark.lastTimestamp && s.seenAtLast < mark.atLastTimestamp) {
      ++s.seenAtLast;
      if (packet.stream == written_.lastStream && s.seenAtLast == mark.atLastTimestamp) {
        caughtUp_ = true;
      }
      return ResumedPacket::kCopy;
    }
  }
  if (!caughtUp_) return ResumedPacket::kGap;
  s.writing = true;
  return ResumedPacket::kNew;
}

}  // namespace zorvane
