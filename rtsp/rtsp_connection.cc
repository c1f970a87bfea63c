/*
 * Speaks RTSP/1.0 over one blocking socket with timeouts. A request is a method line plus the
 * header lines queued on the connection. Each answer's status line and headers are read line by
 * line, with caps on line length and line count. Reading an answer takes over the server's CSeq
 * and Session and queues them for the next request, so a caller alternates RtspSendRequest and
 * RtspReadAnswer. Packet data comes from the same socket, where a server's SET_PARAMETER request
 * may stand in front of the data; RtspReadData recognises its first four bytes, reads the rest and
 * answers 451.
 */
#include "rtsp/rtsp_connection.h"

#include <cstring>

#include "engine/events.h"
#include "engine/task.h"
#include "engine/worker_socket.h"
#include "net/url.h"
#include "rtsp/real_challenge.h"

namespace zorvane {

namespace {

// A server request's body is read and dropped; more than this is not a
// parameter any server sends.
constexpr int kMaxRequestBody = 65536;

// A shorter s just gives a shorter substring, so no bounds check is needed; an empty prefix always
// matches.
bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// ASCII-only case folding, enough for header names; bytes outside A to Z compare as they are.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Splits "Name: value" into its name and value; false without a colon.
bool SplitHeader(std::string_view line, std::string_view* name, std::string_view* value) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  *name = line.substr(0, colon);
  std::string_view v = line.substr(colon + 1);
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  *value = v;
  return true;
}

// A negative parse result becomes 0, so a taken-over CSeq is never negative.
unsigned Unsigned(std::string_view text) {
  int n = AtoiRule(std::string(text).c_str());
  return n < 0 ? 0u : static_cast<unsigned>(n);
}

// Exactly n bytes, or fewer on a failure or a stop.
int ReceiveExact(Worker* worker, RtspConnection* c, char* buffer, int n) {
  // Zero or negative n reads nothing and returns 0, which counts as complete for an empty request
  // body.
  if (n <= 0) return 0;
  int got = 0;
  int r = ReceiveWithTimeout(c->socket, WorkerStop(worker), n, n, c->replyTimeout, buffer, nullptr,
                             &got);
  // On a failed or stopped receive, the count already in the buffer is returned, so callers detect
  // the failure by comparing the result with n.
  return r < 0 ? got : r;
}

// One line, ended by CR or LF; after a CR the LF behind it is taken too.
// False on a failed read or a line longer than the limit.
bool ReadLine(Worker* worker, RtspConnection* c, std::string* line) {
  line->clear();
  for (;;) {
    char ch = 0;
    if (ReceiveExact(worker, c, &ch, 1) != 1) return false;
    // The line ends at CR, and the byte after it is consumed as the LF of the pair, so the next
    // read starts on the following line.
    if (ch == '\r') {
      char lf = 0;
      return ReceiveExact(worker, c, &lf, 1) == 1;
    }
    if (ch == '\n') return true;
    // The check runs before appending, so a line may hold up to kRtspMaxLine bytes; one more
    // character fails the read with kHeadTooLong.
    if (line->size() >= kRtspMaxLine) {
      RecordFailure(worker, {.code = FailureCode::kHeadTooLong});
      Logf(worker, LOG_ERROR, "应答行超过%zu字节", kRtspMaxLine);
      return false;
    }
    *line += ch;
  }
}

// Builds the whole request in one buffer and sends it at once; the extra CRLF after the last line
// ends the header block, and success needs every byte sent.
bool SendLines(Worker* worker, RtspConnection* c, const std::vector<std::string>& lines) {
  std::string wire;
  for (const std::string& line : lines) {
    Log(worker, line.c_str(), LOG_SENT);
    wire += line;
    wire += "\r\n";
  }
  wire += "\r\n";
  return SendAll(c->socket, c->sendTimeout, static_cast<int>(wire.size()), wire.data()) ==
         static_cast<int>(wire.size());
}

// The rest of a server's SET_PARAMETER request whose first four bytes were
// read as data, answered with 451.
bool AnswerServerRequest(Worker* worker, RtspConnection* c) {
  // Reads the rest of the request line after the four bytes already taken; the log shows the line
  // with "SET_" put back in front.
  std::string rest;
  if (!ReadLine(worker, c, &rest)) return false;
  Log(worker, ("SET_" + rest).c_str(), LOG_RECEIVED);
  // CSeq defaults to 1 and the body length to 0 when the request carries no such header.
  unsigned cseq = 1;
  int bodyLength = 0;
  size_t lines = 0;
  for (;;) {
    std::string line;
    if (!ReadLine(worker, c, &line)) return false;
    if (line.empty()) break;
    Log(worker, line.c_str(), LOG_RECEIVED);
    // Caps the request's header block at kRtspMaxHeaderLines lines, the same limit that answers
    // get.
    if (++lines > kRtspMaxHeaderLines) {
      RecordFailure(worker, {.code = FailureCode::kHeadTooLong});
      Logf(worker, LOG_ERROR, "请求头超过%zu行", kRtspMaxHeaderLines);
      return false;
    }
    std::string_view name, value;
    // Lines without a colon are skipped; a repeated CSeq or Content-length keeps its last value.
    if (!SplitHeader(line, &name, &value)) continue;
    if (EqualsIgnoreCase(name, "CSeq")) cseq = Unsigned(value);
    if (EqualsIgnoreCase(name, "Content-length")) bodyLength = AtoiRule(std::string(value).c_str());
  }
  // A parameter body would otherwise be taken for packet data.
  if (bodyLength < 0 || bodyLength > kMaxRequestBody) {
    RecordFailure(worker, {.code = FailureCode::kProtocolError, .detail = "a request body of an invalid length"});
    Logf(worker, LOG_ERROR, "请求内容长度%d错误", bodyLength);
    return false;
  }
  // The body is read in full so that the next read starts at packet data; its content is not used.
  std::string body(static_cast<size_t>(bodyLength), '\0');
  if (ReceiveExact(worker, c, body.data(), bodyLength) != bodyLength) return false;
  // The answer carries the request's own CSeq, so the server can match the 451 to its request.
  std::string answer = "RTSP/1.0 451 Parameter Not Understood";
  std::string cseqLine = "CSeq: " + std::to_string(cseq);
  return SendLines(worker, c, {answer, cseqLine});
}

}  // namespace

bool ParseRtspAddress(std::string_view address, RtspAddress* out) {
  if (!StartsWith(address, "rtsp://")) return false;
  std::string_view rest = address.substr(7);
  size_t slash = rest.find('/');
  std::string_view hostPort = rest.substr(0, slash);
  out->path = slash == std::string_view::npos ? "" : std::string(rest.substr(slash + 1));
  size_t colon = hostPort.find(':');
  out->host = std::string(hostPort.substr(0, colon));
  out->port = kRtspDefaultPort;
  if (colon != std::string_view::npos) {
    std::string_view digits = hostPort.substr(colon + 1);
    long value = 0;
    // At most nine digits keeps std::stol in range; any non-digit, empty or too-large port leaves
    // the default in place.
    bool decimal = !digits.empty() && digits.size() <= 9;
    for (char ch : digits) {
      if (ch < '0' || ch > '9') decimal = false;
    }
    if (decimal) value = std::stol(std::string(digits));
    if (decimal && value <= 65535) out->port = static_cast<int>(value);
  }
  return true;
}

// Scans every line rather than stopping at the first match, so a header repeated in the answer
// yields its last value; no match gives an empty optional.
std::optional<std::string> RtspConnection::AnswerHeader(std::string_view name) const {
  std::optional<std::string> found;
  for (const std::string& line : answerHeaders) {
    std::string_view n, v;
    if (SplitHeader(line, &n, &v) && EqualsIgnoreCase(n, name)) found = std::string(v);
  }
  return found;
}

// Lines beyond kRtspMaxHeaderLines are dropped without notice, which bounds a request's header
// block.
void RtspConnection::Queue(std::string line) {
  if (queued.size() < kRtspMaxHeaderLines) queued.push_back(std::move(line));
}

bool RtspSendRequest(Worker* worker, RtspConnection* c, std::string_view method,
                     std::string_view target) {
  std::vector<std::string> lines;
  lines.push_back(std::string(method) + " " + std::string(target) + " RTSP/1.0");
  // The queue is emptied here, so the lines queued by the last answer go with exactly this one
  // request.
  for (std::string& line : c->queued) lines.push_back(std::move(line));
  c->queued.clear();
  return SendLines(worker, c, lines);
}

int RtspReadAnswer(Worker* worker, RtspConnection* c) {
  std::string line;
  if (!ReadLine(worker, c, &line)) return 0;
  Log(worker, line.c_str(), LOG_RECEIVED);
  int status = 0;
  // The three status digits follow "RTSP/1.0 " at offset 9: "RTSP/1.0 200 OK" gives 200, and a
  // bare "RTSP/1.0" gives 0.
  if (StartsWith(line, "RTSP/1.0")) {
    status = line.size() > 9 ? AtoiRule(line.substr(9, 3).c_str()) : 0;
  } else if (StartsWith(line, "SET_PARA")) {
    status = RTSP_SERVER_REQUEST;
  } else {
    return 0;
  }
  // Headers of the previous answer are dropped, so AnswerHeader sees only this answer.
  c->answerHeaders.clear();
  for (;;) {
    if (!ReadLine(worker, c, &line)) return 0;
    if (line.empty()) break;
    Log(worker, line.c_str(), LOG_RECEIVED);
    if (c->answerHeaders.size() >= kRtspMaxHeaderLines) {
      RecordFailure(worker, {.code = FailureCode::kHeadTooLong});
      Logf(worker, LOG_ERROR, "应答头超过%zu行", kRtspMaxHeaderLines);
      return 0;
    }
    std::string_view name, value;
    if (SplitHeader(line, &name, &value)) {
      // CSeq is matched in any case, while Server and Session must match exactly.
      if (EqualsIgnoreCase(name, "CSeq")) c->sequence = Unsigned(value);
      if (name == "Server") c->server = std::string(value);
      if (name == "Session") c->session = std::string(value);
    }
    c->answerHeaders.push_back(line);
  }
  // The next request's number is one past the server's CSeq: an answer with CSeq 3 queues "Cseq:
  // 4".
  c->sequence += 1;
  c->Queue("Cseq: " + std::to_string(c->sequence));
  // Once a Session has been seen, every later request carries it.
  if (!c->session.empty()) c->Queue("Session: " + c->session);
  return status;
}

int RtspReadData(Worker* worker, RtspConnection* c, char* buffer, int length) {
  // Three bytes or fewer cannot hold the four-byte "SET_" mark, so they are read as data directly.
  if (length <= 3) return ReceiveExact(worker, c, buffer, length);
  for (;;) {
    // The first four bytes decide. "SET_" means a server request, which is answered before four
    // fresh bytes are read, so several requests in a row are each answered.
    int n = ReceiveExact(worker, c, buffer, 4);
    if (n < 4) return n;
    if (std::memcmp(buffer, "SET_", 4) != 0) break;
    if (!AnswerServerRequest(worker, c)) return 0;
  }
  // The result counts the four bytes already in the buffer: for length 100, a failure after 30
  // more bytes returns 34.
  return 4 + ReceiveExact(worker, c, buffer + 4, length - 4);
}

int RtspReadExact(Worker* worker, RtspConnection* c, char* buffer, int length) {
  return ReceiveExact(worker, c, buffer, length);
}

std::unique_ptr<RtspConnection> RtspConnect(Worker* worker, const std::string& address,
                                            RtspConnectFailure* failure) {
  DownloadTask* task = worker->task;
  *failure = RtspConnectFailure::kFatal;
  RtspAddress parts;
  if (!ParseRtspAddress(address, &parts)) {
    RecordFailure(worker, {.code = FailureCode::kProtocolError, .detail = "the RTSP address is not valid"});
    Logf(worker, LOG_ERROR, "协议错误 %s\n", address.c_str());
    return nullptr;
  }
  // The connection owns the socket from here on; on an early return its destructor passes the
  // socket to CloseSocket.
  auto c = std::make_unique<RtspConnection>();
  c->host = parts.host;
  c->port = parts.port;
  c->path = parts.path;
  c->address = address;
  c->sendTimeout = task->connectTimeout;
  c->replyTimeout = task->replyTimeout;
  c->socket = CreateSocket();
  if (c->socket < 0) {
    RecordFailure(worker, {.code = FailureCode::kNetworkError, .detail = "no socket could be made"});
    Log(worker, "初始化SOCKET错误", LOG_ERROR);
    return nullptr;
  }
  std::string ip = c->host;
  // Only a dotted IPv4 address skips the name lookup.
  if (!IsDottedIPv4(c->host.c_str())) {
    Logf(worker, LOG_INFO, "正在解析域名 [%s]", c->host.c_str());
    std::optional<std::string> resolved = ResolveHost(c->host.c_str());
    if (!resolved) {
      RecordFailure(worker, {.code = FailureCode::kNameNotResolved, .host = c->host});
      Logf(worker, LOG_ERROR, "解析域名 [%s]出错", c->host.c_str());
      *failure = RtspConnectFailure::kRetry;
      return nullptr;
    }
    ip = *resolved;
  }
  Logf(worker, LOG_INFO, "正在连接 [%s:%d]", c->host.c_str(), c->port);
  if (ConnectWithTimeout(c->socket, ip.c_str(), static_cast<std::uint16_t>(c->port),
                         task->connectTimeout, task->stopRequested, 1) != SocketStatus::kOk) {
    RecordFailure(worker, {.code = FailureCode::kConnectionRefused, .host = c->host, .port = c->port});
    Logf(worker, LOG_ERROR, "连接 [%s:%d] 错误\n", c->host.c_str(), c->port);
    *failure = RtspConnectFailure::kRetry;
    return nullptr;
  }
  Logf(worker, LOG_INFO, "连接 [%s:%d] 成功\n", c->host.c_str(), c->port);

  // These lines go with the OPTIONS request; the server's answer then sets the sequence and queues
  // the next CSeq.
  c->Queue("CSeq: 1");
  c->Queue("User-Agent: RealMedia Player Version 6.0.9.1235 (linux-2.0-libc6-i386-gcc2.95)");
  c->Queue(std::string("ClientChallenge: ") + kClientChallenge);
  c->Queue("PlayerStarttime: [28/03/2003:22:50:23 00:00]");
  c->Queue(std::string("CompanyID: ") + kCompanyId);
  c->Queue("GUID: 00000000-0000-0000-0000-000000000000");
  c->Queue("RegionData: 0");
  c->Queue("ClientID: Linux_2.4_6.0.9.1235_play32_RN01_EN_586");
  // OPTIONS is aimed at the server itself, host and port without the path.
  std::string target = "rtsp://" + c->host + ":" + std::to_string(c->port);
  if (!RtspSendRequest(worker, c.get(), "OPTIONS", target)) return nullptr;
  // A status of 0 means the answer could not be read; any other status, error codes included,
  // yields a connection.
  if (RtspReadAnswer(worker, c.get()) == 0) return nullptr;
  *failure = RtspConnectFailure::kNone;
  return c;
}

}  // namespace zorvane
