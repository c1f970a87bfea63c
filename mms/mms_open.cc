// The handshake of a session, up to the file information; the header and the
// start of streaming follow in mms_stream.cc.
#include <chrono>
#include <climits>
#include <cstring>
#include <random>

#include "engine/events.h"
#include "engine/task.h"
#include "mms/byte_order.h"
#include "mms/mms_session.h"
#include "mms/mms_stream.h"
#include "net/socket.h"

namespace zorvane {

namespace {

// Where the answer to the open-file command keeps the file information.
constexpr int kInfoPacketLength = 92;
constexpr int kInfoPacketCount = 96;
constexpr int kInfoBitRate = 104;
constexpr int kInfoHeaderLength = 108;
// One past the last field read (header length at 108, plus its 4 bytes). OpenFile refuses an
// answer whose commandLength is below this, so each ReadLe32 stays inside the bytes received.
constexpr int kInfoEnd = 112;

// Over TCP the server sends on the connection we opened; the transport text
// still has to carry a client address of this length.
constexpr const char* kTransportAddress = "192.168.0.100";

// Only a is folded, and only ASCII A-Z, so b must be lowercase: "MMST" matches "mmst", but a b
// with capitals never matches. Lengths are compared first, so "mmst" against "mms" fails before
// any character is read.
bool EqualsIgnoringCase(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

// Writes text as UTF-16LE (each byte followed by 0); the bytes written.
int PutWideText(std::uint8_t* destination, const std::string& text) {
  // Each char becomes the low byte and the high byte is 0, so only ASCII text comes out as real
  // UTF-16LE. The caller provides 2 * size bytes: "ab" writes 61 00 62 00 and returns 4.
  for (size_t i = 0; i < text.size(); ++i) {
    destination[2 * i] = static_cast<std::uint8_t>(text[i]);
    destination[2 * i + 1] = 0;
  }
  return static_cast<int>(2 * text.size());
}

// Clears the body area and checks that a body of this length fits it.
bool PrepareBody(MmsSession& session, size_t length) {
  // The whole area is zeroed before the length check, so any bytes a caller's length adds beyond
  // its text go out as zeros.
  std::memset(session.body(), 0, kMmsBodyArea);
  if (length <= static_cast<size_t>(kMmsBodyArea)) return true;
  RecordFailure(session.worker, {.code = FailureCode::kRequestTooLong});
  Logf(session.worker, LOG_ERROR, "MMS命令内容过长 (%zu 字节)", length);
  return false;
}

bool Connect(MmsSession& session) {
  // A dotted IPv4 host is used as is. Any other host goes through ResolveHost, and its result is
  // both the address connected to and the one logged.
  if (IsDottedIPv4(session.parts.host.c_str())) {
    session.address = session.parts.host;
  } else {
    Logf(session.worker, LOG_INFO, "正在解析域名 [%s]", session.parts.host.c_str());
    std::optional<std::string> resolved = ResolveHost(session.parts.host.c_str());
    if (!resolved) {
      RecordFailure(session.worker, {.code = FailureCode::kNameNotResolved, .host = session.parts.host});
      Logf(session.worker, LOG_ERROR, "解析域名 [%s]出错", session.parts.host.c_str());
      return false;
    }
    session.address = *resolved;
  }
  // The connection always goes to kMmsPort. session.port is kept only for the logs and the failure
  // record.
  session.port = kMmsPort;
  Logf(session.worker, LOG_INFO, "正在连接 [%s:%d]", session.address.c_str(), session.port);
  // Without a worker or a task, a flag that is never set is passed, so only connectTimeout can end
  // the wait. Otherwise the task's stopRequested can cut the connect short.
  static const std::atomic<int> kNeverStopped{0};
  const std::atomic<int>& stop =
      session.worker != nullptr && session.worker->task != nullptr
          ? session.worker->task->stopRequested
          : kNeverStopped;
  if (ConnectWithTimeout(session.socket, session.address.c_str(), kMmsPort,
                         session.connectTimeout, stop, 1) != SocketStatus::kOk) {
    RecordFailure(session.worker, {.code = FailureCode::kConnectionRefused, .host = session.address, .port = session.port});
    Logf(session.worker, LOG_ERROR, "连接 [%s:%d]失败", session.address.c_str(), session.port);
    return false;
  }
  Logf(session.worker, LOG_ERROR, "连接 [%s:%d]成功", session.address.c_str(), session.port);
  return true;
}

bool Greet(MmsSession& session) {
  Log(session.worker, "发送初始化连接消息", LOG_SENT);
  // The fixed part is 69 characters: 2 lead bytes, 22 of player text, the 36-character guid and 9
  // of "}; Host: ". The body is 2 * (69 + host) + 8 bytes, so it fits the 1024-byte area only for
  // a host of at most 439 characters.
  const std::string text = std::string("\x1c\x03") + "NSPlayer/9.0.0.2980; {" + MmsMakeGuid() +
                           "}; Host: " + session.parts.host;
  const size_t length = 2 * text.size() + 8;
  if (!PrepareBody(session, length)) return false;
  PutWideText(session.body(), text);
  if (!MmsSendCommand(session, 0x01, 0xF0F0F0F0, 0x0004000B, static_cast<int>(length))) {
    RecordFailure(session.worker, {.code = FailureCode::kNetworkError, .detail = "the MMS greeting could not be sent"});
    Log(session.worker, "初始化连接失败", LOG_ERROR);
    return false;
  }
  // MmsGetAnswer answers pings on the way, so the first other command must be 0x01. A 0 (nothing
  // came) is reported as out of order as well.
  const int answer = MmsGetAnswer(session);
  if (answer != 0x01) {
    RecordFailure(session.worker, {.code = FailureCode::kProtocolError, .detail = "an MMS answer out of order"});
    Logf(session.worker, LOG_ERROR, "收到预想不到的命令 %d", answer);
    return false;
  }
  Log(session.worker, "初始化成功", LOG_RECEIVED);
  return true;
}

bool ChooseTransport(MmsSession& session) {
  Log(session.worker, "创建会话", LOG_SENT);
  // Both NUL bytes are kept by giving explicit lengths. The text is 2 + 2 + 13 + 9 + 1 + 1 = 28
  // characters, so its 56 wide bytes start at offset 8 of the body and end exactly at byte 64, the
  // body length sent.
  const std::string text = std::string("\x02\x00", 2) + "\\\\" + kTransportAddress +
                           "\\TCP\\1037" + std::string("\x00", 1) + "0";
  PrepareBody(session, 64);
  PutWideText(session.body() + 8, text);
  if (!MmsSendCommand(session, 0x02, 0, 0, 64)) {
    RecordFailure(session.worker, {.code = FailureCode::kNetworkError, .detail = "the MMS session could not be set up"});
    Log(session.worker, "创建会话失败", LOG_ERROR);
    return false;
  }
  const int answer = MmsGetAnswer(session);
  // 0x02 accepts the transport, 0x03 is the server's refusal, and any other number is out of
  // order.
  if (answer == 0x02) {
    Log(session.worker, "创建会话成功", LOG_RECEIVED);
    return true;
  }
  if (answer == 0x03) {
    RecordFailure(session.worker, {.code = FailureCode::kProtocolError, .detail = "the MMS server refused the protocol"});
    Log(session.worker, "收到返回命令03,协议失败", LOG_ERROR);
  } else {
    RecordFailure(session.worker, {.code = FailureCode::kProtocolError, .detail = "an MMS answer out of order"});
    Logf(session.worker, LOG_ERROR, "收到预想不到的命令 %d", answer);
  }
  return false;
}

// The file information is refused when the tables could not hold the header
// or the packets, or when the file would not fit the engine's 32-bit sizes.
bool CheckFileInfo(MmsSession& session) {
  const MmsFileInfo& info = session.fileInfo;
  // A zero packet length is refused along with one above kAsfPacketLimit.
  if (info.packetLength == 0 || info.packetLength > static_cast<std::uint32_t>(kAsfPacketLimit)) {
    RecordFailure(session.worker, {.code = FailureCode::kProtocolError, .detail = "an invalid ASF packet length"});
    Logf(session.worker, LOG_ERROR, "ASF数据包长度 %u 无效", info.packetLength);
    return false;
  }
  if (info.headerLength > static_cast<std::uint32_t>(kAsfHeaderLimit)) {
    RecordFailure(session.worker, {.code = FailureCode::kProtocolError, .detail = "the ASF header is too long"});
    Logf(session.worker, LOG_ERROR, "ASF文件头长度 %u 超过 %d 字节", info.headerLength,
         kAsfHeaderLimit);
    return false;
  }
  // Computed in 64 bits so the product cannot wrap. For example, 8000-byte packets × 300000
  // packets is 2400000000, which is above INT_MAX, so the file is refused even though each field
  // fits 32 bits.
  const std::uint64_t total =
      static_cast<std::uint64_t>(info.packetLength) * info.packetCount + info.headerLength;
  if (total > static_cast<std::uint64_t>(INT_MAX)) {
    RecordFailure(session.worker, {.code = FailureCode::kInvalidLength, .detail = "the stream is longer than an MMS download can be"});
    Log(session.worker, "文件长度超出最大支持下载长度", LOG_ERROR);
    return false;
  }
  return true;
}

bool OpenFile(MmsSession& session) {
  const std::string& path = session.parts.path;
  Logf(session.worker, LOG_ERROR, "请求媒体文件 %s", path.c_str());
  // The path goes in at offset 8 after zeroed bytes, and 4 zero bytes follow it. A 6-character
  // path gives a 24-byte body, and paths over 506 characters fail PrepareBody.
  const size_t length = 2 * path.size() + 12;
  if (!PrepareBody(session, length)) return false;
  PutWideText(session.body() + 8, path);
  if (!MmsSendCommand(session, 0x05, 1, 0xFFFFFFFF, static_cast<int>(length))) {
    RecordFailure(session.worker, {.code = FailureCode::kNetworkError, .detail = "the media file could not be requested"});
    Log(session.worker, "请求媒体文件失败", LOG_ERROR);
    return false;
  }
  const int answer = MmsGetAnswer(session);
  // These two answers end the open with false and record no failure; only the log line tells them
  // apart.
  if (answer == 0x1A) {
    Log(session.worker, "收到命令26, 暂时不支持此命令", LOG_RECEIVED);
    return false;
  }
  if (answer == 0x22) {
    Log(session.worker, "收到命令34(0x22), 暂时不支持此命令", LOG_RECEIVED);
    return false;
  }
  if (answer != 0x06) {
    RecordFailure(session.worker, {.code = FailureCode::kProtocolError, .detail = "an MMS answer out of order"});
    Logf(session.worker, LOG_ERROR, "收到预想不到的命令 %d", answer);
    return false;
  }
  // Checked before any field is read, since each offset reaches up to byte 111 of
  // session.incoming.
  if (session.commandLength < kInfoEnd) {
    RecordFailure(session.worker, {.code = FailureCode::kProtocolError, .detail = "an MMS command of an invalid length"});
    Logf(session.worker, LOG_ERROR, "MMS命令长度 %d 无效", session.commandLength);
    return false;
  }
  const std::uint8_t* in = session.incoming.data();
  MmsFileInfo& info = session.fileInfo;
  // session.fileInfo is filled before CheckFileInfo runs, so it keeps the values even when they
  // are refused.
  info.packetLength = ReadLe32(in + kInfoPacketLength);
  info.packetCount = ReadLe32(in + kInfoPacketCount);
  info.bitRate = ReadLe32(in + kInfoBitRate);
  info.headerLength = ReadLe32(in + kInfoHeaderLength);
  Log(session.worker, "请求媒体文件成功", LOG_RECEIVED);
  // The file length logged here is computed in 64 bits before the checks, so a file about to be
  // refused is still logged with its full size.
  Logf(session.worker, LOG_RECEIVED,
       "文件长度 %llu 字节，头长度 %u 字节；数据包长度 %u 字节；总共 %u 个数据包",
       static_cast<unsigned long long>(info.packetCount) * info.packetLength + info.headerLength,
       info.headerLength, info.packetLength, info.packetCount);
  return CheckFileInfo(session);
}

}  // namespace

std::string MmsMakeGuid() {
  static const char kDigits[] = "0123456789ABCDEF";
  // The generator is seeded from the clock on every call, so two calls within one clock tick give
  // the same identifier.
  std::mt19937 random(static_cast<unsigned>(
      std::chrono::system_clock::now().time_since_epoch().count()));
  std::uniform_int_distribution<int> digit(0, 15);
  std::string guid(36, '0');
  for (char& c : guid) c = kDigits[digit(random)];
  // Four positions are overwritten with dashes, leaving 32 random digits in the 8-4-4-4-12
  // pattern.
  guid[8] = guid[13] = guid[18] = guid[23] = '-';
  return guid;
}

bool MmsOpen(MmsSession& session, int firstPacket) {
  if (!MmsParseAddress(session.addressText, &session.parts)) {
    RecordFailure(session.worker, {.code = FailureCode::kProtocolError, .detail = "the MMS address is not valid"});
    Log(session.worker, "错误的url", LOG_ERROR);
    return false;
  }
  // Only "mms" and "mmst" pass, in any case.
  if (!EqualsIgnoringCase(session.parts.scheme, "mms") &&
      !EqualsIgnoringCase(session.parts.scheme, "mmst")) {
    RecordFailure(session.worker, {.code = FailureCode::kProtocolError, .detail = "the address is not an MMS address"});
    Log(session.worker, "不支持的协议", LOG_ERROR);
    return false;
  }
  // The steps run in this order, each only after the one before has succeeded. The first false
  // ends the open, and that step has already logged, and mostly recorded, why.
  return Connect(session) && Greet(session) && ChooseTransport(session) && OpenFile(session) &&
         MmsRequestStreams(session, firstPacket);
}

}  // namespace zorvane
