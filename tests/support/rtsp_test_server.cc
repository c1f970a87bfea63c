/*
 * Runs an RTSP server on a loopback port that serves one connection at a time, answers according
 * to an RtspScript and streams the packets of an RmFile. The constructor builds the SDP
 * description from the sample unless the script supplies one, then starts AcceptLoop on its own
 * thread. AcceptLoop hands each accepted socket to Serve until Serve returns. Serve reads requests
 * with ReadRequest and answers them; on a successful PLAY it computes per-stream start packets
 * with StartsFor and hands over to Play, which sends each packet framed by Frame and records what
 * the client sends back. Everything a test reads sits under mu_, and cv_ wakes the Wait methods.
 */
#include "support/rtsp_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "rtsp/real_challenge.h"
#include "support/loopback.h"

namespace zorvane::testing {

namespace {

// The single session id used in every answer once a session is open, and in the server's own
// SET_PARAMETER.
constexpr const char* kSession = "28467-1";
// Upper bound on a request head. A longer head ends the connection.
constexpr size_t kMaxHead = 1 << 16;

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Appends the low 16 bits of v high byte first: 0x1234 appends 0x12, then 0x34.
void Put16(std::string& s, unsigned v) {
  s += static_cast<char>((v >> 8) & 0xFF);
  s += static_cast<char>(v & 0xFF);
}

void Put32(std::string& s, std::uint32_t v) {
  Put16(s, v >> 16);
  Put16(s, v & 0xFFFF);
}

// Formats milliseconds as seconds with three decimals: 4000 gives "4.000" and 1234 gives "1.234".
std::string Seconds(std::uint32_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%u.%03u", ms / 1000, ms % 1000);
  return text;
}

// Milliseconds of "npt=12.345-".
std::uint32_t NptStart(const std::string& range) {
  // Without npt= the start is 0. atof stops at the dash and yields 0 for a non-number, and the +
  // 0.5 rounds to the nearest millisecond.
  size_t at = range.find("npt=");
  if (at == std::string::npos) return 0;
  double seconds = std::atof(range.c_str() + at + 4);
  return static_cast<std::uint32_t>(seconds * 1000 + 0.5);
}

// The backslash-quote pairs reach the description as written, inside the double-quoted ASMRuleBook
// value.
std::string VideoRuleBook() {
  return "#($Bandwidth < 67959),TimestampDelivery=T,DropByN=T,priority=9;"
         "#($Bandwidth >= 67959) && ($OldPNMPlayer = 0),AverageBandwidth=67959,Priority=9;"
         "#($Bandwidth >= 67959),AverageBandwidth=0,Priority=5,OnDepend=\\\"1\\\";";
}

std::string AudioRuleBook() {
  return "#($OldPNMPlayer),AverageBandwidth=8000,priority=5;"
         "#($Bandwidth >= 8000),AverageBandwidth=8000,Priority=5;";
}

// Three rules; the first two matching ones (1 and 2) use codec 1.
std::string MultiRate(const std::string& codecData) {
  // Layout: the tag, a 2-byte rule count, a 2-byte codec index per rule, a 2-byte codec count,
  // then each codec as a 4-byte length and its bytes. Codec 0 holds four fixed bytes, so only
  // codec 1 carries the sample's data.
  std::string t = "MLTI";
  Put16(t, 3);
  for (unsigned codec : {0u, 1u, 1u}) Put16(t, codec);
  Put16(t, 2);
  Put32(t, 4);
  t += "BAD!";
  Put32(t, static_cast<std::uint32_t>(codecData.size()));
  t += codecData;
  return t;
}

}  // namespace

// Base64 with padding: each 3 bytes become 4 characters. One trailing byte gives two characters
// and "==", two give three and "=". "Ma" becomes "TWE=", and empty input gives an empty string.
std::string EncodeBase64(std::string_view data) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(data[i]) << 16) |
                 (static_cast<unsigned char>(data[i + 1]) << 8) |
                 static_cast<unsigned char>(data[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out += kAlphabet[(v >> k) & 63];
  }
  if (i < data.size()) {
    unsigned v = static_cast<unsigned char>(data[i]) << 16;
    if (i + 1 < data.size()) v |= static_cast<unsigned char>(data[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < data.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Returns the first header whose name matches regardless of case, so later duplicates are never
// seen.
std::optional<std::string> RtspRequest::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (EqualsIgnoreCase(n, name)) return v;
  }
  return std::nullopt;
}

RtspTestServer::RtspTestServer(RmFile sample, RtspScript script)
    : sample_(std::move(sample)), script_(std::move(script)) {
  if (script_.description) {
    description_ = *script_.description;
  } else {
    // The file-wide range uses the longest stream duration, or 0 when there are no streams.
    std::uint32_t longest = 0;
    for (const RmStream& s : sample_.streams) longest = std::max(longest, s.duration);
    std::string d = "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=" + sample_.title +
                    "\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n";
    d += "a=SdpplinVersion:1610641560\r\n";
    d += "a=StreamCount:integer;" + std::to_string(sample_.streams.size()) + "\r\n";
    d += "a=Flags:integer;" + std::to_string(sample_.flags) + "\r\n";
    d += "a=IsRealDataType:integer;1\r\n";
    d += "a=Title:buffer;\"" + EncodeBase64(sample_.title) + "\"\r\n";
    d += "a=Author:buffer;\"" + EncodeBase64(sample_.author) + "\"\r\n";
    d += "a=Copyright:buffer;\"" + EncodeBase64(sample_.copyright) + "\"\r\n";
    d += "a=Abstract:buffer;\"" + EncodeBase64(sample_.comment) + "\"\r\n";
    d += "a=range:npt=0-" + Seconds(longest) + "\r\n";
    for (const RmStream& s : sample_.streams) {
      bool video = s.mimeType.find("video") != std::string::npos;
      d += std::string(video ? "m=video" : "m=audio") + " 0 RTP/AVP 101\r\n";
      // Average bit rate in thousands plus one: 8000 bit/s gives 9, so the value is never 0.
      d += "b=AS:" + std::to_string(s.avgBitRate / 1000 + 1) + "\r\n";
      d += "a=control:streamid=" + std::to_string(s.number) + "\r\n";
      d += "a=range:npt=0-" + Seconds(s.duration) + "\r\n";
      d += "a=length:npt=" + Seconds(s.duration) + "\r\n";
      d += "a=rtpmap:101 x-pn-realvideo/1000\r\n";
      d += "a=mimetype:string;\"" + s.mimeType + "\"\r\n";
      d += "a=AvgBitRate:integer;" + std::to_string(s.avgBitRate) + "\r\n";
      d += "a=MaxBitRate:integer;" + std::to_string(s.maxBitRate) + "\r\n";
      d += "a=AvgPacketSize:integer;" + std::to_string(s.avgPacketSize) + "\r\n";
      d += "a=MaxPacketSize:integer;" + std::to_string(s.maxPacketSize) + "\r\n";
      d += "a=StartTime:integer;" + std::to_string(s.startTime) + "\r\n";
      d += "a=Preroll:integer;" + std::to_string(s.preroll) + "\r\n";
      d += "a=StreamName:string;\"" + s.name + "\"\r\n";
      // Only video codec data is wrapped in the MLTI table, and only when the script asks for it.
      std::string codec = video && script_.multiRateVideo ? MultiRate(s.codecData) : s.codecData;
      d += "a=OpaqueData:buffer;\"" + EncodeBase64(codec) + "\"\r\n";
      d += "a=ASMRuleBook:string;\"" + (video ? VideoRuleBook() : AudioRuleBook()) + "\"\r\n";
    }
    description_ = d;
  }

  // A failed listen throws from the constructor, so no thread starts and the destructor never
  // runs.
  listenFd_ = ListenOnLoopback(8, &port_);
  if (listenFd_ < 0) throw std::system_error(errno, std::generic_category(), "bind");
  // The thread reads description_, sample_ and listenFd_, so it starts only after all of them are
  // set.
  thread_ = std::thread([this] { AcceptLoop(); });
}

RtspTestServer::~RtspTestServer() { Stop(); }

// stopping_ makes every waiting loop on the server thread return soon, so join ends. The listen
// socket closes only after join, while nothing polls it. A second call finds nothing to join and
// listenFd_ at -1.
void RtspTestServer::Stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  if (listenFd_ >= 0) ::close(listenFd_);
  listenFd_ = -1;
}

std::string RtspTestServer::Url(std::string_view path) const {
  return "rtsp://127.0.0.1:" + std::to_string(port_) + "/" + std::string(path);
}

std::string RtspTestServer::Description() const { return description_; }

std::vector<RtspRequest> RtspTestServer::Requests() const {
  std::lock_guard<std::mutex> hold(mu_);
  return requests_;
}

// Sums the input across all connections, so bytes from several PLAY connections count together.
bool RtspTestServer::WaitForDataPhaseInput(size_t bytes, std::chrono::milliseconds bound) const {
  std::unique_lock<std::mutex> hold(mu_);
  return cv_.wait_for(hold, bound, [&] {
    size_t total = 0;
    for (const std::string& input : dataInput_) total += input.size();
    return total >= bytes;
  });
}

std::vector<std::string> RtspTestServer::DataPhaseInput() const {
  std::lock_guard<std::mutex> hold(mu_);
  return dataInput_;
}

std::vector<size_t> RtspTestServer::PacketsSent() const {
  std::lock_guard<std::mutex> hold(mu_);
  return packetsSent_;
}

std::vector<size_t> RtspTestServer::PlayStarts() const {
  std::lock_guard<std::mutex> hold(mu_);
  return playStarts_;
}

bool RtspTestServer::ChallengeMismatch() const {
  std::lock_guard<std::mutex> hold(mu_);
  return challengeMismatch_;
}

bool RtspTestServer::WaitForRequests(size_t n, std::chrono::milliseconds bound) const {
  std::unique_lock<std::mutex> hold(mu_);
  return cv_.wait_for(hold, bound, [&] { return requests_.size() >= n; });
}

// Connections are served one at a time on this thread and numbered in accept order. That number
// indexes dataInput_. The 10 ms poll lets the loop notice stopping_.
void RtspTestServer::AcceptLoop() {
  int index = 0;
  while (!stopping_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, 10) <= 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    Serve(fd, index++);
    ::close(fd);
  }
}

// Sends in pieces until everything is written. MSG_NOSIGNAL turns a closed peer into a failed send
// instead of SIGPIPE. Returns false when stopping or when a send fails.
bool RtspTestServer::SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    pollfd p{fd, POLLOUT, 0};
    int r = ::poll(&p, 1, 10);
    if (stopping_) return false;
    if (r <= 0) continue;
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads one byte at a time up to the blank line, so nothing past the head is taken from the
// socket.
bool RtspTestServer::ReadRequest(int fd, int index, RtspRequest* out) {
  std::string head;
  while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
    if (stopping_ || head.size() > kMaxHead) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10) <= 0) continue;
    char c;
    if (::recv(fd, &c, 1, 0) != 1) return false;
    head += c;
  }
  out->connection = index;
  out->raw = head;
  size_t lineEnd = head.find("\r\n");
  std::string first = head.substr(0, lineEnd);
  size_t sp1 = first.find(' ');
  size_t sp2 = first.find(' ', sp1 + 1);
  out->method = first.substr(0, sp1);
  // With one space, sp2 is npos and the length npos - sp1 - 1 takes the rest of the line. With no
  // space, target stays empty.
  if (sp1 != std::string::npos) out->target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  // Splits "Name: value" lines and drops the spaces after the colon. Lines without a colon are
  // skipped, and the empty line ends the loop.
  for (size_t pos = lineEnd + 2; pos < head.size();) {
    size_t end = head.find("\r\n", pos);
    if (end == pos) break;
    std::string line = head.substr(pos, end - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      size_t v = line.find_first_not_of(' ', colon + 1);
      out->headers.emplace_back(line.substr(0, colon),
                                v == std::string::npos ? "" : line.substr(v));
    }
    pos = end + 2;
  }
  // Publishing under mu_ and then notifying is what wakes WaitForRequests.
  std::lock_guard<std::mutex> hold(mu_);
  requests_.push_back(*out);
  cv_.notify_all();
  return true;
}

void RtspTestServer::Serve(int fd, int index) {
  // The Session header goes on every answer after the first SETUP, or from the start when
  // sessionInOptions is set.
  bool sessionOpen = script_.sessionInOptions;
  bool firstSetup = true;
  for (;;) {
    RtspRequest r;
    if (!ReadRequest(fd, index, &r)) return;
    // A missing or non-numeric CSeq is answered as 0 plus cseqOffset.
    unsigned cseq = static_cast<unsigned>(std::atoi(r.Header("CSeq").value_or("0").c_str()));
    std::string status = "200 OK";
    std::string extra;
    std::string body;
    if (r.method == "OPTIONS") {
      extra += "Public: OPTIONS, DESCRIBE, ANNOUNCE, PLAY, SETUP, GET_PARAMETER, SET_PARAMETER, "
               "TEARDOWN\r\n";
      if (script_.sendChallenge) extra += "RealChallenge1: " + script_.challenge1 + "\r\n";
      if (script_.location) extra += "Location: " + *script_.location + "\r\n";
      extra += "StatsMask: 3\r\n";
    } else if (r.method == "DESCRIBE") {
      if (script_.location) {
        status = "302 Moved Temporarily";
      } else {
        extra += "Content-base: " + Url() + "/\r\n";
        extra += "Vary: User-Agent, ClientID\r\n";
        extra += "Content-type: application/sdp\r\n";
        extra += std::string("ETag: ") + kETag + "\r\n";
        extra += "Content-length: " + std::to_string(description_.size()) + "\r\n";
        body = description_;
      }
    } else if (r.method == "SETUP") {
      // Only the first SETUP on a connection is checked. A mismatch is recorded and answered 401,
      // yet the session still opens and the Transport line is still sent.
      if (firstSetup) {
        ChallengeResponse expected = RealChallengeResponse(script_.challenge1);
        std::string wanted = expected.response + ", sd=" + expected.checksum;
        if (r.Header("RealChallenge2").value_or("") != wanted) {
          std::lock_guard<std::mutex> hold(mu_);
          challengeMismatch_ = true;
          status = "401 Unauthorized";
        }
      }
      firstSetup = false;
      sessionOpen = true;
      extra += "Transport: x-real-rdt/tcp;interleaved=0\r\n";
    } else if (r.method == "SET_PARAMETER" || r.method == "PLAY") {
      if (r.method == "PLAY") extra += "RTP-Info: url=" + Url() + "/streamid=0;seq=0;rtptime=0\r\n";
    } else {
      status = "501 Not Implemented";
    }
    std::string answer = "RTSP/1.0 " + status + "\r\nCSeq: " +
                         std::to_string(cseq + script_.cseqOffset) + "\r\nDate: Thu, 01 Jan 2004 "
                         "00:00:00 GMT\r\n";
    if (!script_.serverName.empty()) answer += "Server: " + script_.serverName + "\r\n";
    if (sessionOpen) answer += std::string("Session: ") + kSession + "\r\n";
    answer += extra + "\r\n" + body;
    if (!SendAll(fd, answer)) return;
    // Only a 2xx PLAY starts the data. Serve then returns, so no further requests on that
    // connection are read.
    if (r.method == "PLAY" && status[0] == '2') {
      std::vector<size_t> starts = StartsFor(r.Header("Range").value_or(""));
      {
        std::lock_guard<std::mutex> hold(mu_);
        // plays_ counts PLAYs over the server's whole life, so resumeFromStart sends every later
        // PLAY, on any connection, from packet 0 for all streams.
        if (script_.resumeFromStart && plays_ > 0) starts.assign(starts.size(), 0);
      }
      Play(fd, index, starts, kSession);
      return;
    }
  }
}

// Gives each stream number the index of its first packet to send. The vector is sized by the
// highest stream number plus one, so Play can index it by any packet's stream. A zero time starts
// everything at 0.
std::vector<size_t> RtspTestServer::StartsFor(const std::string& range) const {
  const std::vector<RmPacket>& packets = sample_.packets;
  size_t streams = 0;
  for (const RmPacket& p : packets) streams = std::max<size_t>(streams, p.stream + 1u);
  std::vector<size_t> starts(streams, 0);
  const std::uint32_t t = NptStart(range);
  if (t == 0) return starts;
  // The first packet of the newest key frame not after t, of `stream` or of
  // any stream; the first packet when there is none.
  auto keyFrameStart = [&](std::optional<std::uint16_t> stream) -> size_t {
    // With key frames at 0 and 1000 ms and t = 1500, key becomes 1000 and the first key packet
    // stamped 1000 is returned. A frame split over several packets therefore starts at its first
    // piece.
    std::optional<std::uint32_t> key;
    for (const RmPacket& p : packets) {
      if (stream && p.stream != *stream) continue;
      if (p.key && p.timestamp <= t && (!key || p.timestamp > *key)) key = p.timestamp;
    }
    for (size_t i = 0; i < packets.size(); ++i) {
      if (stream && packets[i].stream != *stream) continue;
      if (!key || (packets[i].key && packets[i].timestamp == *key)) return i;
    }
    return 0;
  };
  if (!script_.restartPerStream) {
    // The whole-file mode uses the newest key frame of any stream, so every stream gets the same
    // start index.
    starts.assign(streams, keyFrameStart(std::nullopt));
    return starts;
  }
  for (std::uint16_t s = 0; s < streams; ++s) {
    starts[s] = keyFrameStart(s);
    if (script_.lateStream != s) continue;
    // A late stream with no key frame after t starts past the end, so none of its packets are
    // sent.
    starts[s] = packets.size();
    for (size_t i = 0; i < packets.size(); ++i) {
      if (packets[i].stream == s && packets[i].key && packets[i].timestamp > t) {
        starts[s] = i;
        break;
      }
    }
  }
  return starts;
}

std::string RtspTestServer::Frame(size_t i) const {
  const RmPacket& p = sample_.packets[i];
  // Index 0 counts as a multiple, so the first packet carries the report whenever the option is
  // on.
  bool leading = script_.leadingPacketEvery > 0 && i % script_.leadingPacketEvery == 0;
  std::string f = "$";
  // The frame is '$', channel 0, a 2-byte length, then the body. The length is a 10-byte data head
  // plus the payload, plus 9 for a report: a 100-byte payload gives 110, or 119 with the report.
  size_t size = 10 + p.payload.size() + (leading ? 9 : 0);
  f += static_cast<char>(0);
  Put16(f, static_cast<unsigned>(size));
  if (leading) {
    // A report packet (not a stream's end) ahead of the data packet.
    f += std::string("\x00\xFF\x03\x00", 4);
    f += std::string(5, '\x07');
  }
  // 0x40 combined with the stream's low bit at 0x02, so only streams 0 and 1 are told apart. Then
  // come the packet index as a 2-byte number wrapping at 65536, a zero byte, the timestamp, a zero
  // byte, and 0 for key packets or 1 for the rest.
  f += static_cast<char>(0x40 | ((p.stream & 1) << 1));
  Put16(f, static_cast<unsigned>(i & 0xFFFF));
  f += static_cast<char>(0);
  Put32(f, p.timestamp);
  f += static_cast<char>(0);
  f += static_cast<char>(p.key ? 0 : 1);
  f += p.payload;
  return f;
}

// Takes only what the client has already sent, without blocking. It stops at the first empty poll
// or failed receive and wakes waiters after each chunk.
void RtspTestServer::DrainInput(int fd, int index) {
  char buffer[1024];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) return;
    {
      std::lock_guard<std::mutex> hold(mu_);
      dataInput_[static_cast<size_t>(index)].append(buffer, static_cast<size_t>(n));
    }
    cv_.notify_all();
  }
}

void RtspTestServer::Play(int fd, int index, const std::vector<size_t>& starts,
                          const std::string& session) {
  // Sending starts at the smallest start index, and the check below skips each stream's packets
  // before its own start.
  const size_t first = *std::min_element(starts.begin(), starts.end());
  bool firstPlay;
  {
    std::lock_guard<std::mutex> hold(mu_);
    // firstPlay is per server, not per connection, so cutAtPacket and requestBeforePacket take
    // effect on one PLAY only.
    firstPlay = plays_++ == 0;
    // Grown to cover this connection's index before DrainInput writes into it.
    if (dataInput_.size() <= static_cast<size_t>(index)) dataInput_.resize(index + 1);
    playStarts_.push_back(first);
    packetsSent_.push_back(0);
  }
  // Counts into this PLAY's entry and only for frames sent whole. A cut frame is not counted.
  auto sent = [&] {
    std::lock_guard<std::mutex> hold(mu_);
    packetsSent_.back() += 1;
  };
  size_t sentHere = 0;
  for (size_t i = first; i < sample_.packets.size(); ++i) {
    if (i < starts[sample_.packets[i].stream]) continue;
    if (script_.packetGap.count() > 0) {
      // Waits on the connection, so that a client that goes away ends the wait.
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(script_.packetGap.count()));
      if (stopping_) return;
    }
    DrainInput(fd, index);
    // The request goes out ahead of packet i on the same socket. Its 12-byte body is "Ping: Pong"
    // plus CRLF.
    if (firstPlay && script_.requestBeforePacket == i) {
      std::string request = "SET_PARAMETER " + Url() + " RTSP/1.0\r\nCSeq: 42\r\nSession: " +
                            session + "\r\nContent-type: text/parameters\r\n"
                            "Content-length: 12\r\n\r\nPing: Pong\r\n";
      if (!SendAll(fd, request)) return;
    }
    std::string frame = Frame(i);
    // sentHere counts the frames this PLAY has reached, so cutEveryPlayAt = 0 cuts the first one.
    // A cut sends half the frame and shuts the socket both ways.
    if ((firstPlay && script_.cutAtPacket == i) || script_.cutEveryPlayAt == sentHere++) {
      SendAll(fd, std::string_view(frame).substr(0, frame.size() / 2));
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
    if (!SendAll(fd, frame)) return;
    sent();
  }
  // Once the packets are done, each stream gets a 10-byte body carrying its number in the fourth
  // byte, followed by zero bytes.
  for (const RmStream& s : sample_.streams) {
    std::string end = "$";
    end += static_cast<char>(0);
    Put16(end, 10);
    end += std::string("\x00\xFF\x06", 3);
    end += static_cast<char>(s.number);
    end += std::string(6, '\0');
    if (!SendAll(fd, end)) return;
  }
  // Without awaitClose, Serve returns and the socket closes right after the end frames.
  if (!script_.awaitClose) return;
  // The client closes once every stream has ended.
  while (!stopping_) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10) <= 0) continue;
    char buffer[1024];
    // Bytes sent while the client closes still count as data-phase input. A zero read means the
    // client has closed.
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    {
      std::lock_guard<std::mutex> hold(mu_);
      dataInput_[static_cast<size_t>(index)].append(buffer, static_cast<size_t>(n));
    }
    cv_.notify_all();
  }
}

}  // namespace zorvane::testing
