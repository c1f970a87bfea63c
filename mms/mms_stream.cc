/*
 * Takes an opened MMS session from the file information to the stream of data packets, then serves
 * reads from it. MmsRequestStreams asks for the header, MmsCollectHeader gathers its pieces into
 * session.asfHeader, MmsParseHeader takes the packet length and stream table from it, and then the
 * stream switch and the start command are sent. MmsRead first hands out the header bytes not yet
 * delivered, then the data packets that MmsReadPacket fetches one at a time into session.incoming.
 * Each data packet is padded with zeros to the ASF packet length. Pings are answered inside both
 * loops, and a header arriving mid-stream reruns the header phase without handing that header out
 * again.
 */
#include "mms/mms_stream.h"

#include <algorithm>
#include <cstring>

#include "engine/events.h"
#include "engine/task.h"
#include "mms/byte_order.h"
#include "mms/mms_session.h"

namespace zorvane {

namespace {

// The flags of a header packet: the header's first piece, its last, both for
// a header in one packet.
constexpr int kFirstHeaderPiece = 0x04;
constexpr int kLastHeaderPiece = 0x08;

bool SendStartCommand(MmsSession& session, std::uint32_t firstPacket) {
  // The 24-byte body is zeroed first, with the first packet wanted at offset 12. kMmsFromStart
  // (0xFFFFFFFF) there asks for the start.
  std::uint8_t* body = session.body();
  std::memset(body, 0, 24);
  WriteLe32(body + 8, 0xFFFFFFFF);
  WriteLe32(body + 12, firstPacket);
  body[16] = 0xFF;
  body[17] = 0xFF;
  body[18] = 0xFF;
  body[19] = 0x00;
  // The server marks our data packets with this number.
  WriteLe32(body + 20, 4);
  return MmsSendCommand(session, 0x07, 1, 0x0001FFFF, 24);
}

// Reads and drops what a message still carries.
bool SkipPayload(MmsSession& session, int length) {
  // This overwrites session.incoming. MmsReadPacket calls it only after setting packetSize to 0,
  // so no packet still being read is lost.
  return MmsReceiveExact(session, session.incoming.data(), length);
}

// A new header arrived in the middle of the stream: go through the header
// phase again and restart streaming.
bool FollowNewHeader(MmsSession& session) {
  // Saved first, because MmsParseHeader replaces asfPacketLength.
  const std::uint32_t packetLength = session.asfPacketLength;
  const bool collected = MmsCollectHeader(session);
  // The file already has its header; only packets go on from here, also when
  // this fails half-way.
  session.headerDelivered = session.headerLength;
  if (!collected || !MmsParseHeader(session)) return false;
  // The worker's blocks are cut in packets of the first length; packets of
  // another length cannot land in them.
  if (session.asfPacketLength != packetLength) {
    RecordFailure(session.worker, {.code = FailureCode::kFileChanged});
    Logf(session.worker, LOG_ERROR, "ASF数据包长度由 %u 变为 %u", packetLength,
         session.asfPacketLength);
    return false;
  }
  // Streaming restarts from kMmsFromStart, not from the packet reached.
  return MmsSelectStreams(session) && SendStartCommand(session, kMmsFromStart);
}

}  // namespace

bool MmsRequestStreams(MmsSession& session, int firstPacket) {
  Log(session.worker, "请求媒体头", LOG_ERROR);
  std::uint8_t* body = session.body();
  // The 40-byte body is these ten words, written little-endian; the server must answer 0x11.
  const std::uint32_t request[10] = {0, 0x00800000, 0xFFFFFFFF, 0, 0, 0, 0, 0x40AC2000, 2, 0};
  for (int i = 0; i < 10; ++i) WriteLe32(body + 4 * i, request[i]);
  if (!MmsSendCommand(session, 0x15, 1, 0, 40)) {
    RecordFailure(session.worker, {.code = FailureCode::kNetworkError, .detail = "the media header could not be requested"});
    Log(session.worker, "请求媒体头失败", LOG_ERROR);
    return false;
  }
  const int answer = MmsGetAnswer(session);
  if (answer != 0x11) {
    RecordFailure(session.worker, {.code = FailureCode::kProtocolError, .detail = "an MMS answer out of order"});
    Logf(session.worker, LOG_ERROR, "收到预想不到的命令 %d", answer);
    return false;
  }
  Log(session.worker, "请求媒体头成功", LOG_RECEIVED);
  // Cleared here because MmsParseHeader replaces the table only on success.
  session.streams = AsfStreamTable{};
  if (!MmsCollectHeader(session)) return false;
  Log(session.worker, "开始解析ASF文件头", LOG_RECEIVED);
  if (!MmsParseHeader(session)) return false;
  // Blocks are laid out from the file information and filled from the
  // header's packets; both must tell the same story.
  if (session.asfPacketLength != session.fileInfo.packetLength ||
      static_cast<std::uint32_t>(session.headerLength) != session.fileInfo.headerLength) {
    Logf(session.worker, LOG_ERROR,
         "文件信息与ASF文件头不符：数据包长度 %u/%u，头长度 %u/%d",
         session.fileInfo.packetLength, session.asfPacketLength, session.fileInfo.headerLength,
         session.headerLength);
    return false;
  }
  if (!MmsSelectStreams(session)) return false;
  // A firstPacket of -1 is logged as 0, but kMmsFromStart is what is sent.
  Logf(session.worker, LOG_ERROR, "请求 %d 及以后的数据包", firstPacket < 0 ? 0 : firstPacket);
  const std::uint32_t first =
      firstPacket < 0 ? kMmsFromStart : static_cast<std::uint32_t>(firstPacket);
  if (!SendStartCommand(session, first)) {
    RecordFailure(session.worker, {.code = FailureCode::kNetworkError, .detail = "the packets could not be requested"});
    Log(session.worker, "请求数据包失败", LOG_ERROR);
    return false;
  }
  return true;
}

bool MmsCollectHeader(MmsSession& session) {
  // Both cursors restart, so MmsRead hands out the newly collected header from its first byte.
  session.headerLength = 0;
  session.headerDelivered = 0;
  for (;;) {
    int payload = 0;
    std::uint32_t sequence = 0;
    int flags = 0;
    const int kind = MmsReadPacketHeader(session, &payload, &sequence, &flags);
    if (kind == MMS_NO_MESSAGE) return false;
    if (kind == MMS_COMMAND) {
      // A ping is answered; the header packets go on after it.
      if (MmsReadCommand(session, payload) == 0x1B && !MmsSendCommand(session, 0x1B, 0, 0, 0)) {
        return false;
      }
      continue;
    }
    // The payload is compared with the room left rather than added to headerLength, so the test
    // itself cannot overflow. With headerLength at kAsfHeaderLimit - 100, a 200-byte piece is
    // refused before any byte is read.
    if (payload > kAsfHeaderLimit - session.headerLength) {
      RecordFailure(session.worker, {.code = FailureCode::kProtocolError, .detail = "the ASF header is too long"});
      Logf(session.worker, LOG_ERROR, "ASF文件头超过 %d 字节", kAsfHeaderLimit);
      return false;
    }
    if (!MmsReceiveExact(session, session.asfHeader.data() + session.headerLength, payload)) {
      return false;
    }
    session.headerLength += payload;
    // Only these exact flag values end the header. A piece flagged 0x04 alone, the first of
    // several, keeps the loop going.
    if (flags == kLastHeaderPiece || flags == (kFirstHeaderPiece | kLastHeaderPiece)) return true;
  }
}

bool MmsParseHeader(MmsSession& session) {
  AsfHeaderFacts facts;
  std::string refusal;
  if (!ReadAsfHeader(session.asfHeader.data(), session.headerLength, &facts, &refusal)) {
    RecordFailure(session.worker, {.code = FailureCode::kProtocolError, .detail = "the ASF header is not valid"});
    Log(session.worker, refusal.c_str(), LOG_ERROR);
    return false;
  }
  // Both fields change only when ReadAsfHeader accepts the header.
  session.asfPacketLength = facts.packetLength;
  session.streams = facts.streams;
  return true;
}

bool MmsSelectStreams(MmsSession& session) {
  const AsfStreamChoice choice = ChooseAsfStreams(session.streams, session.fileInfo.bitRate);
  const int length = MakeAsfStreamSwitch(session.streams, choice, session.body(),
                                         session.asfHeader.data());
  // Argument 2 carries the first stream number in its high 16 bits over 0xFFFF, so stream 2 gives
  // 0x2FFFF. An empty table gives 0xFFFF.
  const std::uint32_t first = session.streams.count > 0 ? session.streams.numbers[0] : 0;
  if (!MmsSendCommand(session, 0x33, static_cast<std::uint32_t>(session.streams.count),
                      0xFFFF + first * 65536, length)) {
    return false;
  }
  // The answer is read but its number is not checked, so only a failed send makes this false.
  MmsGetAnswer(session);
  return true;
}

bool MmsReadPacket(MmsSession& session) {
  // Reset first, so a command or header packet leaves no bytes and MmsRead simply asks for the
  // next message.
  session.packetSize = 0;
  session.packetRead = 0;
  int payload = 0;
  std::uint32_t sequence = 0;
  int flags = 0;
  const int kind = MmsReadPacketHeader(session, &payload, &sequence, &flags);
  switch (kind) {
    case MMS_COMMAND:
      switch (MmsReadCommand(session, payload)) {
        case 0x1B:
          Log(session.worker, "收到命令27", LOG_RECEIVED);
          if (!MmsSendCommand(session, 0x1B, 0, 0, 0)) {
            Log(session.worker, "发送命令27", LOG_SENT);
            return false;
          }
          break;
        case 0x1E:
          // Argument 0 marks the end of the stream. endOfStream then stops MmsRead's loop.
          if (MmsCommandArgument(session) == 0) {
            session.endOfStream = true;
            return false;
          }
          break;
        case 0x20:
          if (!FollowNewHeader(session)) return false;
          break;
        default: break;
      }
      return true;
    case MMS_HEADER_PACKET:
      // Read past it, so that the next message starts where it should.
      return SkipPayload(session, payload);
    case MMS_DATA_PACKET: {
      // A longer payload could not fit the packet length that MmsRead hands out; a shorter one is
      // padded below.
      if (static_cast<std::uint32_t>(payload) > session.asfPacketLength) {
        RecordFailure(session.worker, {.code = FailureCode::kProtocolError, .detail = "a data packet longer than the stream's packets"});
        Logf(session.worker, LOG_ERROR, "数据包长度 %d 超过 %u 字节", payload,
             session.asfPacketLength);
        return false;
      }
      // A stop is checked after the receive, so the packet is read but neither counted nor handed
      // on.
      if (!MmsReceiveExact(session, session.incoming.data(), payload) || MmsStopAsked(session)) {
        return false;
      }
      const int length = static_cast<int>(session.asfPacketLength);
      Worker* worker = session.worker;
      if (worker != nullptr && worker->task != nullptr) CountReceived(worker->task, worker, length);
      // With asfPacketLength 8000 and a payload of 7500, 500 zero bytes follow. packetSize becomes
      // 8000, and that is also the count passed to CountReceived.
      std::memset(session.incoming.data() + payload, 0, static_cast<size_t>(length - payload));
      session.packetSize = length;
      return true;
    }
    default: return false;
  }
}

// Returns fewer than length bytes when the stream ends, a stop is asked or a read fails; it
// returns 0 when nothing came.
int MmsRead(MmsSession& session, char* destination, int length) {
  int done = 0;
  while (done < length && !session.endOfStream) {
    // Header bytes always go before any packet bytes, including a header collected again by
    // FollowNewHeader, whose cursor it has already moved to the end.
    if (session.headerDelivered < session.headerLength) {
      const int n = std::min(session.headerLength - session.headerDelivered, length - done);
      std::memcpy(destination + done, session.asfHeader.data() + session.headerDelivered,
                  static_cast<size_t>(n));
      session.headerDelivered += n;
      done += n;
      continue;
    }
    if (session.packetRead >= session.packetSize) {
      // Checked before the read, so that no packet is counted and then dropped.
      if (MmsStopAsked(session) || !MmsReadPacket(session)) break;
      continue;
    }
    // Copies from where the last call stopped, so one packet can be split across several reads.
    const int n = std::min(session.packetSize - session.packetRead, length - done);
    std::memcpy(destination + done, session.incoming.data() + session.packetRead,
                static_cast<size_t>(n));
    session.packetRead += n;
    done += n;
  }
  return done;
}

}  // namespace zorvane
