/*
 * Reads one interleaved media packet from the RTSP connection and rewrites it as a RealMedia file
 * data packet, appended to the caller's buffer. RtspReadPacket checks the '$' framing and drops a
 * leading reporting packet when one is there. It consumes stream-end packets by lowering the
 * connection's streamsPlaying count. It builds the 12-byte file header through FilePacketHeader,
 * then reads the payload straight in behind it. Any failure trims the buffer back to its size on
 * entry.
 */
#include "rtsp/rtsp_packet.h"

#include "engine/events.h"
#include "engine/task.h"
#include "rtsp/rtsp_connection.h"

namespace zorvane {

namespace {

// Bytes of the packet header behind the four framing bytes.
constexpr int kWireHeader = 10;
// A packet's first bytes may be another (reporting) packet of this many bytes.
constexpr int kLeadingPacket = 9;
// A non-media packet whose byte at offset 6 of the first eight holds this value ends a stream.
constexpr std::uint8_t kStreamEndType = 6;
// The flag byte of a media packet: this mark, and the stream number in bit 1.
constexpr unsigned kMediaPacketMark = 0x40;
constexpr unsigned kSecondStreamBit = 0x02;

unsigned Byte(const char* b, int i) { return static_cast<unsigned char>(b[i]); }

// When the worker or its task has been asked to stop, a failure becomes a quiet 0, and nothing is
// recorded or logged.
bool Stopped(const Worker* worker) {
  return worker->state.load() == WorkerState::kStopAsked ||
         worker->task->stopRequested.load() == 1;
}

}  // namespace

// Length and time stamp are big-endian. Bytes 0-1 (version), 4 and 10 stay zero, and the flag byte
// is 2 only for a key packet. Example: a 262-byte payload gives length 274, so bytes 2-3 are 0x01
// 0x12.
std::string FilePacketHeader(int payloadLength, int stream, std::uint32_t timestamp, bool key) {
  unsigned length = static_cast<unsigned>(payloadLength + kFilePacketHeader);
  std::string h(kFilePacketHeader, '\0');
  h[2] = static_cast<char>(length >> 8);
  h[3] = static_cast<char>(length);
  h[5] = static_cast<char>(stream);
  for (int i = 0; i < 4; ++i) h[6 + i] = static_cast<char>(timestamp >> (24 - 8 * i));
  h[11] = key ? 2 : 0;
  return h;
}

int RtspReadPacket(Worker* worker, RtspConnection* c, std::string* out, RtspPacketFacts* facts) {
  const size_t start = out->size();
  // Trims out back to its size on entry, so a failed read leaves no partial header or payload
  // behind. With why null, no failure is recorded and only the general error line is logged.
  auto fail = [&](const char* why) {
    out->resize(start);
    if (Stopped(worker)) return 0;
    if (why != nullptr) {
      RecordFailure(worker, {.code = FailureCode::kProtocolError, .detail = "a broken RTSP packet"});
      Logf(worker, LOG_ERROR, "%s", why);
    }
    Log(worker, "发生错误", LOG_ERROR);
    return 0;
  };

  char head[8];
  if (RtspReadData(worker, c, head, 8) != 8) return fail(nullptr);
  if (head[0] != '$') return fail("数据包不以$开始");
  // The 24-bit size counts everything after the four framing bytes, including the four header
  // bytes already in head[4..7].
  int size = static_cast<int>((Byte(head, 1) << 16) | (Byte(head, 2) << 8) | Byte(head, 3));
  unsigned flags = Byte(head, 4);

  if ((flags & ~kSecondStreamBit) != kMediaPacketMark) {
    if (Byte(head, 6) == kStreamEndType) {
      if (size < 4) return fail("数据包长度错误");
      std::string rest(static_cast<size_t>(size - 4), '\0');
      if (RtspReadExact(worker, c, rest.data(), size - 4) != size - 4) return fail(nullptr);
      if (c->streamsPlaying > 0) c->streamsPlaying -= 1;
      return 0;
    }
    // A reporting packet fills the first nine bytes behind the framing: four are already in head
    // and five more are read here. The next four belong to the real packet's header, and its first
    // byte carries the real flags.
    char skipped[kLeadingPacket];
    if (RtspReadExact(worker, c, skipped, 5) != 5) return fail(nullptr);
    if (RtspReadExact(worker, c, skipped + 5, 4) != 4) return fail(nullptr);
    flags = Byte(skipped, 5);
    size -= kLeadingPacket;
  }
  // The file packet's 16-bit length must hold the payload and its header.
  int payload = size - kWireHeader;
  if (size < kWireHeader || payload + kFilePacketHeader > 0xFFFF) {
    return fail("数据包长度错误");
  }

  char stamp[6];
  if (RtspReadExact(worker, c, stamp, 6) != 6) return fail(nullptr);
  std::uint32_t timestamp = (Byte(stamp, 0) << 24) | (Byte(stamp, 1) << 16) |
                            (Byte(stamp, 2) << 8) | Byte(stamp, 3);
  int stream = (flags & kSecondStreamBit) != 0 ? 1 : 0;
  // A key packet is marked by bit 0 of the sixth stamp byte being clear.
  bool key = (Byte(stamp, 5) & 1) == 0;

  out->append(FilePacketHeader(payload, stream, timestamp, key));
  // The payload is read straight into the grown buffer behind its file header. Example: size 272
  // gives a payload of 262 and a return of 274.
  out->resize(start + kFilePacketHeader + static_cast<size_t>(payload));
  if (RtspReadExact(worker, c, out->data() + start + kFilePacketHeader, payload) != payload) {
    return fail(nullptr);
  }

  *facts = RtspPacketFacts{stream, timestamp, key};
  return payload + kFilePacketHeader;
}

}  // namespace zorvane
