// The session record and the MMS messages in both directions.
#include <cstring>

#include "engine/events.h"
#include "engine/task.h"
#include "engine/worker_socket.h"
#include "mms/byte_order.h"
#include "mms/mms_session.h"
#include "net/socket.h"

namespace zorvane {

namespace {

// A command message holds at least the command number and argument 1.
constexpr int kCommandMinimum = 44;
// Offsets in the incoming buffer: the 16-bit command number is read at 36 and the 32-bit argument
// 1 at 40, so a whole message needs 44 bytes.
constexpr int kCommandOffset = 36;
constexpr int kArgumentOffset = 40;

}  // namespace

// The incoming buffer is sized once, and every received message is read into its start.
MmsSession::MmsSession() : incoming(kMmsIncomingSize) {}

// Closing the socket here ties the connection's life to the last shared owner, so the reset in
// MmsFreeSession closes it.
MmsSession::~MmsSession() { CloseSocket(socket); }

std::shared_ptr<MmsSession> MmsCreateSession(const std::string& addressText, Worker* worker,
                                             int connectTimeout, int replyTimeout,
                                             int sendTimeout) {
  auto session = std::make_shared<MmsSession>();
  session->socket = CreateSocket();
  // On failure the half-built session is dropped and the caller gets null.
  if (session->socket < 0) return nullptr;
  session->addressText = addressText;
  session->worker = worker;
  session->connectTimeout = connectTimeout;
  session->replyTimeout = replyTimeout;
  session->sendTimeout = sendTimeout;
  return session;
}

void MmsFreeSession(std::shared_ptr<MmsSession>& session) { session.reset(); }

bool MmsStopAsked(const MmsSession& session) {
  const Worker* worker = session.worker;
  return worker != nullptr && (worker->state.load() == WorkerState::kStopAsked ||
                               (worker->task != nullptr && worker->task->stopRequested.load() == 1));
}

// Writes the fixed head into outgoing and sends head and body from its start, so the caller must
// already have placed bodyLength bytes past the head. Example: a 10-byte body gives a length field
// of 42, count fields of (10 + 7) / 8 + 4 = 6 and (10 + 7) / 8 + 2 = 4 in eight-byte units, and
// kMmsMessageHead + 10 bytes sent.
bool MmsSendCommand(MmsSession& session, std::uint32_t command, std::uint32_t argument1,
                    std::uint32_t argument2, int bodyLength) {
  if (bodyLength < 0 || bodyLength > kMmsBodyArea) return false;
  const std::uint32_t n = static_cast<std::uint32_t>(bodyLength);
  std::uint8_t* head = session.outgoing.data();
  WriteLe32(head, 1);
  WriteLe32(head + 4, kMmsCommandMarker);
  WriteLe32(head + 8, n + 32);
  std::memcpy(head + 12, "MMS ", 4);
  WriteLe32(head + 16, (n + 7) / 8 + 4);
  // Each sent command takes the next sequence number, ping answers included.
  WriteLe32(head + 20, session.sequence++);
  std::memset(head + 24, 0, 8);
  WriteLe32(head + 32, (n + 7) / 8 + 2);
  WriteLe32(head + 36, command | 0x00030000);
  WriteLe32(head + 40, argument1);
  WriteLe32(head + 44, argument2);
  const int total = kMmsMessageHead + bodyLength;
  return SendAll(session.socket, session.sendTimeout, total,
                 reinterpret_cast<const char*>(head)) == total;
}

bool MmsReceiveExact(MmsSession& session, std::uint8_t* destination, int n) {
  // A zero count succeeds without touching the socket, and a negative count fails.
  if (n <= 0) return n == 0;
  // The result is true only when all n bytes arrived within the reply timeout.
  int got = ReceiveWithTimeout(session.socket, WorkerStop(session.worker), n, n,
                               session.replyTimeout, reinterpret_cast<char*>(destination),
                               nullptr, nullptr);
  return got == n;
}

int MmsReadPacketHeader(MmsSession& session, int* payloadLength, std::uint32_t* packetSequence,
                        int* flags) {
  std::uint8_t* in = session.incoming.data();
  *payloadLength = 0;
  if (!MmsReceiveExact(session, in, 8)) return MMS_NO_MESSAGE;
  // The second word tells a command from a packet: a command carries kMmsCommandMarker there.
  if (ReadLe32(in + 4) == kMmsCommandMarker) {
    if (!MmsReceiveExact(session, in + 8, 4)) return MMS_NO_MESSAGE;
    const std::uint32_t length = ReadLe32(in + 8);
    // The whole message is length + 16 bytes and must fit the incoming buffer.
    if (length > static_cast<std::uint32_t>(kMmsIncomingSize - 16) ||
        length + 16 < static_cast<std::uint32_t>(kCommandMinimum)) {
      RecordFailure(session.worker, {.code = FailureCode::kProtocolError, .detail = "an MMS command of an invalid length"});
      Logf(session.worker, LOG_ERROR, "MMS命令长度 %u 无效", length);
      return MMS_NO_MESSAGE;
    }
    *payloadLength = static_cast<int>(length) + 4;
    return MMS_COMMAND;
  }
  *packetSequence = ReadLe32(in);
  *flags = in[5];
  const int total = ReadLe16(in + 6);
  if (total < 8) {
    RecordFailure(session.worker, {.code = FailureCode::kProtocolError, .detail = "an MMS packet of an invalid length"});
    Logf(session.worker, LOG_ERROR, "MMS数据包长度 %d 无效", total);
    return MMS_NO_MESSAGE;
  }
  *payloadLength = total - 8;
  // Type byte 2 marks a header packet; any other value is data.
  return in[4] == 2 ? MMS_HEADER_PACKET : MMS_DATA_PACKET;
}

int MmsReadCommand(MmsSession& session, int payloadLength) {
  std::uint8_t* in = session.incoming.data();
  session.commandLength = 0;
  // The payload lands right after the 12 bytes the packet header read, so the whole message sits
  // at the start of incoming.
  if (!MmsReceiveExact(session, in + 12, payloadLength)) return 0;
  session.commandLength = payloadLength + 12;
  if (std::memcmp(in + 12, "MMS ", 4) != 0) return 0;
  // Only the low 16 bits of the command word are returned; a failed read or a missing "MMS " tag
  // returns 0.
  return ReadLe16(in + kCommandOffset);
}

// Reads argument 1 of the command last read by MmsReadCommand, so call it only after that read has
// succeeded.
std::uint32_t MmsCommandArgument(const MmsSession& session) {
  return ReadLe32(session.incoming.data() + kArgumentOffset);
}

int MmsGetAnswer(MmsSession& session) {
  for (;;) {
    int payload = 0;
    std::uint32_t sequence = 0;
    int flags = 0;
    // A header or data packet arriving here ends the wait with 0, with its payload left unread.
    if (MmsReadPacketHeader(session, &payload, &sequence, &flags) != MMS_COMMAND) return 0;
    const int command = MmsReadCommand(session, payload);
    // Any other command number, including 0 from a failed read, is returned as the answer.
    if (command != 0x1B) return command;
    // The server's ping: answer it and wait for the real answer.
    if (!MmsSendCommand(session, 0x1B, 0, 0, 0)) return 0;
  }
}

}  // namespace zorvane
