/*
 * Plays the server side of the MMS exchange for tests. The accept thread gives each connection a
 * session number and a thread running Connection::Serve. Serve reads framed client messages,
 * records each through Record under mu_, and answers by command number, streaming the file's
 * header and data packets as the script directs. Tests read the record through Messages or
 * WaitFor, which cv_ wakes. Stop sets the atomic stopping_ flag that every 10 ms polling loop
 * checks, shuts the connections down and joins all threads.
 */
#include "support/mms_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include "support/loopback.h"

namespace zorvane::testing {

namespace {

// Checked at offset 4 of every client message and written at offset 4 of every server command.
constexpr std::uint32_t kMarker = 0xB00BFACE;
// Client messages larger than this are taken for garbage.
constexpr std::uint32_t kLargestClientMessage = 65536;

// Little-endian read of four bytes: 01 02 03 04 gives 0x04030201. The caller must ensure that at +
// 4 is within s.
std::uint32_t Word(const std::string& s, size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

std::string Le32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// Only the low 16 bits are kept.
std::string Le16(std::uint32_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}

// Each byte is followed by a zero byte, so "AB" becomes 'A',0,'B',0.
std::string Wide(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    out += '\0';
  }
  return out;
}

}  // namespace

// Keeps the low byte of each two-byte unit and stops at a 0,0 pair or when fewer than two bytes
// remain.
std::string MmsClientMessage::WideText(size_t offset) const {
  std::string text;
  for (size_t i = offset; i + 1 < body.size(); i += 2) {
    if (body[i] == '\0' && body[i + 1] == '\0') break;
    text += body[i];
  }
  return text;
}

// Gives 0 when the four bytes would run past the body.
std::uint32_t MmsClientMessage::BodyWord(size_t offset) const {
  return offset + 4 <= body.size() ? Word(body, offset) : 0;
}

std::string MmsTestServer::Command(std::uint32_t command, std::uint32_t argument1,
                                   std::uint32_t argument2, const std::string& body,
                                   std::uint32_t sequence) {
  // Builds a 48-byte head and then the body. The length at offset 8 is n + 32, the total minus 16.
  // The two fields in 8-byte units for a 24-byte body are (24+7)/8 + 4 = 7 and 5. Readers mask the
  // command word with 0xFFFF.
  const std::uint32_t n = static_cast<std::uint32_t>(body.size());
  return Le32(1) + Le32(kMarker) + Le32(n + 32) + "MMS " + Le32((n + 7) / 8 + 4) +
         Le32(sequence) + std::string(8, '\0') + Le32((n + 7) / 8 + 2) +
         Le32(command | 0x00040000) + Le32(argument1) + Le32(argument2) + body;
}

std::string MmsTestServer::MediaPacket(std::uint32_t sequence, int kind, int flags,
                                       const std::string& payload) {
  // An 8-byte head: sequence, kind byte, flags byte, then a 16-bit length that counts the payload
  // plus those 8 bytes.
  return Le32(sequence) + static_cast<char>(kind) + static_cast<char>(flags) +
         Le16(static_cast<std::uint32_t>(payload.size() + 8)) + payload;
}

// One client connection, served on its own thread.
class MmsTestServer::Connection {
 public:
  Connection(MmsTestServer* server, int fd, int session)
      : server_(server), fd_(fd), session_(session) {}

  // Runs until a read fails or Handle returns false; the thread that calls it then deregisters and
  // closes the fd.
  void Serve() {
    for (;;) {
      std::optional<MmsClientMessage> message = ReadMessage();
      if (!message || !Handle(*message)) return;
    }
  }

 private:
  bool Stopping() const { return server_->stopping_.load(); }

  bool ReadExact(char* out, size_t n) {
    size_t got = 0;
    while (got < n) {
      if (Stopping()) return false;
      pollfd p{fd_, POLLIN, 0};
      // The 10 ms poll keeps Stop noticed while idle. Timeouts and EINTR loop again, and recv
      // giving 0 (peer closed) or an error ends the read.
      int r = poll(&p, 1, 10);
      if (r < 0 && errno != EINTR) return false;
      if (r <= 0) continue;
      ssize_t k = recv(fd_, out + got, n - got, 0);
      if (k <= 0) return false;
      got += static_cast<size_t>(k);
    }
    return true;
  }

  bool Send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE.
      ssize_t k = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (k <= 0) return false;
      sent += static_cast<size_t>(k);
    }
    return true;
  }

  bool SendCommand(std::uint32_t command, std::uint32_t argument1 = 0,
                   std::uint32_t argument2 = 0, const std::string& body = {}) {
    // Commands on one connection are numbered 0, 1, 2 and so on.
    return Send(Command(command, argument1, argument2, body, commandSequence_++));
  }

  std::optional<MmsClientMessage> ReadMessage() {
    std::string head(12, '\0');
    if (!ReadExact(head.data(), head.size())) return std::nullopt;
    const std::uint32_t length = Word(head, 8);
    // The head is 48 bytes, so a length below 32 cannot hold it, and lengths above the cap are
    // refused. Offset 8 counts everything after byte 16: rest is length + 4 after the first 12.
    if (Word(head, 4) != kMarker || length < 32 || length > kLargestClientMessage) {
      return std::nullopt;
    }
    std::string rest(length + 4, '\0');
    if (!ReadExact(rest.data(), rest.size())) return std::nullopt;
    MmsClientMessage m;
    m.session = session_;
    m.raw = head + rest;
    m.sequence = Word(m.raw, 20);
    m.command = Word(m.raw, 36) & 0xFFFF;
    m.argument1 = Word(m.raw, 40);
    m.argument2 = Word(m.raw, 44);
    m.body = m.raw.substr(48);
    // Recorded before being answered, so a message whose answer ends the connection is still kept.
    server_->Record(m);
    return m;
  }

  std::string FileInformation() const {
    const MmsServedFile& f = server_->file_;
    std::string body(80, '\0');
    auto put = [&](size_t messageOffset, std::uint32_t v) {
      // put takes offsets within the whole message, and the body starts at 48: offset 92 lands at
      // body byte 44. The last put, at 108, fills body bytes 60 to 63 of 80.
      body.replace(messageOffset - 48, 4, Le32(v));
    };
    put(48, 1);  // file id
    put(92, f.packetLength);
    put(96, f.PacketCount());
    put(104, f.bitRate);
    put(108, f.HeaderLength());
    return body;
  }

  bool SendHeader() {
    const std::string& header = server_->file_.header;
    const int pieces = std::max(1, server_->script_.headerPieces);
    // Rounded-up piece size: 100 bytes in 3 pieces gives 34, 34 and 32, with the last piece taking
    // the rest. start is clamped, so more pieces than bytes yields empty trailing pieces.
    const size_t piece = (header.size() + pieces - 1) / pieces;
    for (int i = 0; i < pieces; ++i) {
      const size_t start = std::min(header.size(), piece * i);
      const size_t length = i == pieces - 1 ? header.size() - start
                                            : std::min(piece, header.size() - start);
      // A lone piece gets 0x0C, which is 0x04 | 0x08. Otherwise the first gets 0x04, the last 0x08
      // and middle ones 0.
      int flags = pieces == 1 ? 0x0C : (i == 0 ? 0x04 : (i == pieces - 1 ? 0x08 : 0x00));
      if (!Send(MediaPacket(packetSequence_++, 2, flags, header.substr(start, length)))) {
        return false;
      }
      if (i == 0 && server_->script_.pingDuringHeader && pieces > 1 && !SendCommand(0x1B)) {
        return false;
      }
    }
    return true;
  }

  // Takes in what the client sends while packets flow (ping answers, mostly),
  // waiting up to `wait` for it. False when the connection is gone.
  bool Listen(std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    // A do-while, so even a zero gap reads input already waiting, with a poll timeout of 0. Every
    // readable message is read and recorded.
    do {
      if (Stopping()) return false;
      pollfd p{fd_, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      int r = poll(&p, 1, static_cast<int>(std::clamp<long long>(left.count(), 0, 10)));
      if (r < 0 && errno != EINTR) return false;
      if (r > 0 && !ReadMessage()) return false;
    } while (std::chrono::steady_clock::now() < until);
    return true;
  }

  // Streams from `first` on. False when the connection is to end.
  bool Stream(std::uint32_t first) {
    const MmsServedFile& f = server_->file_;
    const MmsServerScript& script = server_->script_;
    // The 0x05 command goes out before the first data packet.
    if (!SendCommand(0x05)) return false;
    for (std::uint32_t k = first; k < f.packets.size(); ++k) {
      const MmsPacketFault fault =
          script.beforePacket ? script.beforePacket(session_, k) : MmsPacketFault::kNone;
      switch (fault) {
        case MmsPacketFault::kPing:
          if (!SendCommand(0x1B)) return false;
          break;
        case MmsPacketFault::kCut: return false;
        case MmsPacketFault::kEndOfStream: return SendCommand(0x1E, 0);
        // Streaming ends here. Serve keeps reading, so the client's next 0x33 and 0x07 start a new
        // stream.
        case MmsPacketFault::kNewHeader: return SendCommand(0x20) && SendHeader();
        case MmsPacketFault::kNone: break;
      }
      std::string payload = f.packets[k];
      if (script.trimPadding) {
        const size_t last = payload.find_last_not_of('\0');
        // Trailing zero bytes are dropped: "ab\0\0" becomes "ab", and an all-zero payload keeps
        // one byte.
        payload.resize(last == std::string::npos ? 1 : last + 1);
      }
      if (!Send(MediaPacket(packetSequence_++, dataKind_, 0, payload))) return false;
      if (!Listen(script.packetGap)) return false;
    }
    return !script.endOfStream || SendCommand(0x1E, 0);
  }

  bool Handle(const MmsClientMessage& m) {
    const MmsServerScript& script = server_->script_;
    if (script.answerInstead) {
      // A nullopt falls through to the normal answer. Returned bytes replace it entirely.
      if (std::optional<std::string> bytes = script.answerInstead(m)) return Send(*bytes);
    }
    switch (m.command) {
      case 0x01: return SendCommand(0x01, 0, 0x0004000B, Wide("TestServer/1.0") + Le16(0));
      case 0x18: return SendCommand(0x15, 0, 0, std::string(24, '\0'));
      case 0x02: return SendCommand(script.transportAnswer.value_or(0x02));
      case 0x05:
        if (script.openAnswer) return SendCommand(*script.openAnswer);
        return SendCommand(0x06, 0, 1, FileInformation());
      case 0x15: return SendCommand(0x11, 0, 1, std::string(40, '\0')) && SendHeader();
      case 0x33: return SendCommand(0x21);
      case 0x07: {
        // The packet kind comes from the low byte of body word 20, and the first packet from body
        // word 12, where 0xFFFFFFFF means 0.
        dataKind_ = static_cast<int>(m.BodyWord(20) & 0xFF);
        const std::uint32_t first = m.BodyWord(12);
        return Stream(first == 0xFFFFFFFF ? 0 : first);
      }
      default: return true;  // ping answers, the client's goodbye
    }
  }

  MmsTestServer* server_;
  int fd_;
  int session_;
  std::uint32_t commandSequence_ = 0;
  std::uint32_t packetSequence_ = 0;
  int dataKind_ = 4;
};

MmsTestServer::MmsTestServer(std::string address, MmsServedFile file, MmsServerScript script)
    : address_(std::move(address)), file_(std::move(file)), script_(std::move(script)) {
  // The port is fixed, so ListenOn sets SO_REUSEADDR. errno from ListenOn goes into the exception.
  listenFd_ = ListenOn(address_, 1755, 16);
  if (listenFd_ < 0) {
    throw std::system_error(errno, std::generic_category(), "MMS test server on " + address_);
  }
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

MmsTestServer::~MmsTestServer() { Stop(); }

std::string MmsTestServer::Url(const std::string& path, const std::string& scheme) const {
  // The address is inserted as given, without UrlHost brackets.
  return scheme + "://" + address_ + path;
}

void MmsTestServer::AcceptLoop() {
  while (!stopping_.load()) {
    pollfd p{listenFd_, POLLIN, 0};
    if (poll(&p, 1, 10) <= 0) continue;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> hold(mu_);
    // Rechecked under mu_ so no connection thread starts once Stop has begun.
    if (stopping_.load()) {
      close(fd);
      break;
    }
    const int session = sessions_++;
    connectionFds_.push_back(fd);
    threads_.emplace_back([this, fd, session] {
      Connection(this, fd, session).Serve();
      std::lock_guard<std::mutex> hold(mu_);
      // Removed and closed under mu_, so Stop's shutdown loop only sees descriptors that are still
      // open.
      connectionFds_.erase(std::find(connectionFds_.begin(), connectionFds_.end(), fd));
      close(fd);
      cv_.notify_all();
    });
  }
}

void MmsTestServer::Record(MmsClientMessage message) {
  std::lock_guard<std::mutex> hold(mu_);
  messages_.push_back(std::move(message));
  // Wakes WaitFor so its predicate is evaluated again.
  cv_.notify_all();
}

std::vector<MmsClientMessage> MmsTestServer::Messages() const {
  std::lock_guard<std::mutex> hold(mu_);
  return messages_;
}

std::vector<MmsClientMessage> MmsTestServer::MessagesOf(std::uint32_t command) const {
  std::vector<MmsClientMessage> out;
  for (const MmsClientMessage& m : Messages()) {
    if (m.command == command) out.push_back(m);
  }
  return out;
}

std::vector<std::uint32_t> MmsTestServer::StartPackets() const {
  std::vector<std::uint32_t> out;
  // Raw body words: 0xFFFFFFFF is kept here, whereas Stream treats it as 0.
  for (const MmsClientMessage& m : MessagesOf(0x07)) out.push_back(m.BodyWord(12));
  return out;
}

int MmsTestServer::Sessions() const {
  std::lock_guard<std::mutex> hold(mu_);
  // Counts every accepted connection, including closed ones.
  return sessions_;
}

bool MmsTestServer::WaitFor(
    const std::function<bool(const std::vector<MmsClientMessage>&)>& done,
    std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> hold(mu_);
  // done runs with mu_ held, so it must not call Messages() or anything else that locks mu_.
  return cv_.wait_for(hold, bound, [&] { return done(messages_); });
}

void MmsTestServer::Stop() {
  // The exchange makes a second call return at once.
  if (stopping_.exchange(true)) return;
  // The accept thread is joined first so no connection is added after the shutdown sweep.
  if (acceptThread_.joinable()) acceptThread_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> hold(mu_);
    // shutdown wakes connection threads blocked in recv or send. The threads are moved out and
    // joined outside the lock because each one takes mu_ to deregister.
    for (int fd : connectionFds_) shutdown(fd, SHUT_RDWR);
    threads.swap(threads_);
  }
  for (std::thread& t : threads) t.join();
  close(listenFd_);
  listenFd_ = -1;
}

}  // namespace zorvane::testing
