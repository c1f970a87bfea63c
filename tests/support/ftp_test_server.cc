/*
 * Runs a scripted FTP server on a loopback address. A background accept thread gives each control
 * connection its own thread, which splits the input into CR LF lines, answers each through Answer
 * and records every received byte in that connection's transcript. Per-connection state (restart
 * marker, TYPE, passive listener, PORT address) lives in a Session owned by the serving thread.
 * Files, overrides, cuts, rates and counters are shared under mu_, and cv_ wakes waiters and paced
 * sends. RETR gets its data connection by accepting on the listener made by PASV or EPSV, or by
 * connecting to the PORT address. Stop shuts down every tracked descriptor, wakes the accept
 * thread through the pipe and joins all threads.
 */
#include "support/ftp_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include "support/loopback.h"

namespace zorvane::testing {

namespace {

// How long a RETR waits for the client's passive connection.
constexpr int kDataWaitMs = 5000;
// File bytes go out in pieces of this size, so the stopping check, pacing and DataBytesSent all
// advance between pieces.
constexpr std::size_t kDataChunk = 4096;

// Everything after the first space; "RETR a b" gives "a b", and a command without a space gives an
// empty argument.
std::string Argument(const std::string& command) {
  std::size_t space = command.find(' ');
  return space == std::string::npos ? std::string() : command.substr(space + 1);
}

// The text before the first space, uppercased in ASCII, so "retr x" and "RETR x" are answered
// alike; with no space, npos makes substr keep the whole command.
std::string Verb(const std::string& command) {
  std::string verb = command.substr(0, command.find(' '));
  for (char& c : verb) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return verb;
}

// "a,b,c,d,p1,p2" as an address; false when it is not six numbers.
bool ParsePort(const std::string& text, sockaddr_in* out) {
  unsigned n[6];
  char extra = 0;
  // The trailing %c only matches when text follows the sixth number, making the count 7, so
  // "1,2,3,4,5,6x" is rejected like a short list.
  if (std::sscanf(text.c_str(), "%u,%u,%u,%u,%u,%u%c", &n[0], &n[1], &n[2], &n[3], &n[4], &n[5],
                  &extra) != 6) {
    return false;
  }
  for (unsigned v : n) {
    if (v > 255) return false;
  }
  *out = sockaddr_in{};
  out->sin_family = AF_INET;
  out->sin_addr.s_addr = htonl((n[0] << 24) | (n[1] << 16) | (n[2] << 8) | n[3]);
  out->sin_port = htons(static_cast<uint16_t>(n[4] * 256 + n[5]));
  return true;
}

}  // namespace

// Owned by one Serve thread and never shared, so its fields are used without the lock; marker is
// the REST offset that the next RETR consumes, and passiveListener is -1 when there is none.
struct FtpTestServer::Session {
  int index = 0;
  int control = -1;
  std::size_t marker = 0;
  bool binary = false;  // TYPE I was the last TYPE
  int passiveListener = -1;
  std::optional<sockaddr_in> portAddress;
};

// The pipe exists before anything can fail, so Stop always has it to write to; port 0 lets
// ListenOn pick a free port and store it in port_.
FtpTestServer::FtpTestServer(std::string address) : address_(std::move(address)) {
  if (pipe2(wakePipe_, O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe2");
  }
  listenFd_ = ListenOn(address_, 0, 64, &port_);
  if (listenFd_ < 0) {
    int err = errno;
    // The destructor does not run when the constructor throws, so the pipe is closed here.
    close(wakePipe_[0]);
    close(wakePipe_[1]);
    throw std::system_error(err, std::generic_category(), "FTP test server listen");
  }
  // Started last, once every member the loop reads is set.
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

FtpTestServer::~FtpTestServer() { Stop(); }

std::string FtpTestServer::Url(std::string_view path) const {
  return "ftp://" + UrlHost(address_) + ":" + std::to_string(port_) + std::string(path);
}

std::string FtpTestServer::UrlWithLogin(std::string_view authority, std::string_view path) const {
  return "ftp://" + std::string(authority) + "@" + UrlHost(address_) + ":" +
         std::to_string(port_) + std::string(path);
}

void FtpTestServer::AddFile(std::string name, std::string data) {
  std::lock_guard lock(mu_);
  files_[std::move(name)] = std::move(data);
}

void FtpTestServer::SetWelcome(std::string text) {
  std::lock_guard lock(mu_);
  welcome_ = std::move(text);
}

void FtpTestServer::SetOverride(Override answer) {
  std::lock_guard lock(mu_);
  override_ = std::move(answer);
}

void FtpTestServer::SetCut(Cut cut) {
  std::lock_guard lock(mu_);
  cut_ = std::move(cut);
}

void FtpTestServer::SetSizeAnswer(SizeAnswer answer) {
  std::lock_guard lock(mu_);
  sizeAnswer_ = answer;
}

void FtpTestServer::SetDataRate(std::size_t bytesPerSecond) {
  std::lock_guard lock(mu_);
  dataRate_ = bytesPerSecond;
}

void FtpTestServer::SetPassiveAddress(std::string numbers) {
  std::lock_guard lock(mu_);
  passiveAddress_ = std::move(numbers);
}

std::vector<std::string> FtpTestServer::Transcripts() const {
  std::lock_guard lock(mu_);
  return transcripts_;
}

int FtpTestServer::ConnectionsAccepted() const {
  std::lock_guard lock(mu_);
  return accepted_;
}

bool FtpTestServer::WaitForConnections(int n, std::chrono::milliseconds bound) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, bound, [&] { return accepted_ >= n; });
}

int FtpTestServer::ActiveConnectionsMade() const {
  std::lock_guard lock(mu_);
  return activeConnections_;
}

bool FtpTestServer::Stopping() const {
  std::lock_guard lock(mu_);
  return stopping_;
}

// A descriptor opened after Stop has begun is shut down at once, so a blocking call on it returns
// instead of holding up the joins.
void FtpTestServer::Track(int fd) {
  std::lock_guard lock(mu_);
  openFds_.insert(fd);
  if (stopping_) shutdown(fd, SHUT_RDWR);
}

void FtpTestServer::Untrack(int fd) {
  std::lock_guard lock(mu_);
  openFds_.erase(fd);
}

// A second call, as from the destructor after an explicit Stop, finds nothing left to do: the
// descriptors are -1, the accept thread is no longer joinable and the thread list is empty.
void FtpTestServer::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    // Shutting the sockets down also ends sends to a client that does not read.
    for (int fd : openFds_) shutdown(fd, SHUT_RDWR);
  }
  // Wakes paced SendData waits and any test blocked in a Wait method.
  cv_.notify_all();
  if (wakePipe_[1] >= 0) {
    char c = 'x';
    (void)!write(wakePipe_[1], &c, 1);
  }
  // The accept thread is joined before the swap, so no connection thread can be added after the
  // list is taken.
  if (acceptThread_.joinable()) acceptThread_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    threads.swap(connectionThreads_);
  }
  for (auto& t : threads) t.join();
  for (int* fd : {&listenFd_, &wakePipe_[0], &wakePipe_[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

void FtpTestServer::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The pipe byte is never read, so once written it keeps ending every later poll too.
    if (fds[1].revents != 0) return;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Checking stopping_ under the same lock that Stop sets it under means each accepted
    // descriptor is either shut down by Stop's pass or closed here.
    std::lock_guard lock(mu_);
    if (stopping_) {
      close(fd);
      return;
    }
    int index = accepted_++;
    // The transcript slot exists before the thread starts, so Serve can index it with its own
    // number.
    transcripts_.emplace_back();
    openFds_.insert(fd);
    connectionThreads_.emplace_back([this, fd, index] { Serve(fd, index); });
    cv_.notify_all();
  }
}

// Loops over partial sends; MSG_NOSIGNAL turns a closed peer into an error rather than SIGPIPE,
// and an error or a zero-byte send gives false.
bool FtpTestServer::SendText(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::uint64_t FtpTestServer::DataBytesSent() const {
  std::lock_guard lock(mu_);
  return dataBytesSent_;
}

bool FtpTestServer::WaitForDataBytesSent(std::uint64_t n, std::chrono::milliseconds bound) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, bound, [&] { return dataBytesSent_ >= n; });
}

bool FtpTestServer::SendData(int fd, std::string_view data) {
  std::size_t rate;
  {
    std::lock_guard lock(mu_);
    // The rate is read once, so a change during a transfer applies only to later ones.
    rate = dataRate_;
  }
  const auto begin = std::chrono::steady_clock::now();
  std::size_t sent = 0;
  while (sent < data.size()) {
    if (Stopping()) return false;
    std::size_t piece = std::min(kDataChunk, data.size() - sent);
    if (!SendText(fd, data.substr(sent, piece))) return false;
    sent += piece;
    {
      std::lock_guard lock(mu_);
      dataBytesSent_ += piece;
    }
    cv_.notify_all();
    if (rate == 0) continue;
    // Paces the data: the server is slow, not the test.
    const auto due = begin + std::chrono::microseconds(sent * 1000000 / rate);
    std::unique_lock lock(mu_);
    if (cv_.wait_until(lock, due, [&] { return stopping_; })) return false;
  }
  return true;
}

void FtpTestServer::Serve(int fd, int index) {
  Session session;
  session.index = index;
  session.control = fd;
  std::string welcome;
  {
    std::lock_guard lock(mu_);
    welcome = welcome_;
  }
  // The welcome goes out before any command is read; a failed send skips the loop and goes
  // straight to cleanup.
  bool open = SendText(fd, welcome);
  std::string pending;
  char chunk[1024];
  while (open) {
    // More is read only when no complete line is buffered, so several commands arriving together
    // are answered one by one.
    std::size_t end = pending.find("\r\n");
    if (end == std::string::npos) {
      ssize_t r = recv(fd, chunk, sizeof chunk, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      {
        std::lock_guard lock(mu_);
        // The raw bytes, CR LF included, are recorded before any parsing, so the transcript also
        // shows partial or malformed lines.
        transcripts_[static_cast<std::size_t>(index)].append(chunk, static_cast<std::size_t>(r));
      }
      pending.append(chunk, static_cast<std::size_t>(r));
      continue;
    }
    const std::string command = pending.substr(0, end);
    pending.erase(0, end + 2);
    std::string reply = Answer(session, command);
    // An empty reply, which only an override can give, sends nothing and keeps the connection
    // open.
    if (!reply.empty() && !SendText(fd, reply)) break;
    // The connection ends only when QUIT is answered with 221, so an override giving another reply
    // keeps it open.
    if (Verb(command) == "QUIT" && reply.starts_with("221")) break;
  }
  if (session.passiveListener >= 0) {
    Untrack(session.passiveListener);
    close(session.passiveListener);
  }
  Untrack(fd);
  close(fd);
}

// The override is copied under the lock and called unlocked; a nullopt result falls through to the
// built-in answers.
std::string FtpTestServer::Answer(Session& session, const std::string& command) {
  const std::string verb = Verb(command);
  const std::string argument = Argument(command);
  Override answer;
  {
    std::lock_guard lock(mu_);
    answer = override_;
  }
  if (answer) {
    if (std::optional<std::string> reply = answer(command, session.index)) {
      if (verb == "REST" && reply->starts_with("350")) {
        // strtoull gives 0 for a non-numeric argument, which restarts from the beginning.
        session.marker = std::strtoull(argument.c_str(), nullptr, 10);
      }
      return *reply;
    }
  }
  if (verb == "USER") return "331 Password required for " + argument + ".\r\n";
  if (verb == "PASS") return "230 Logged in.\r\n";
  if (verb == "TYPE") {
    // Any TYPE argument other than exactly "I" counts as non-binary.
    session.binary = argument == "I";
    return "200 Type set to " + argument + ".\r\n";
  }
  if (verb == "QUIT") return "221 Goodbye.\r\n";
  if (verb == "REST") {
    session.marker = std::strtoull(argument.c_str(), nullptr, 10);
    return "350 Restarting at " + argument + ". Send RETR to start.\r\n";
  }
  if (verb == "SIZE") {
    std::lock_guard lock(mu_);
    auto file = files_.find(argument);
    // The checks run in this order, so kNotImplemented answers 502 even for a missing file, and
    // kBinaryOnly answers 550 only for a file that exists.
    if (sizeAnswer_ == SizeAnswer::kNotImplemented) return "502 SIZE not implemented.\r\n";
    if (file == files_.end()) return "550 " + argument + ": No such file.\r\n";
    if (sizeAnswer_ == SizeAnswer::kBinaryOnly && !session.binary) {
      return "550 SIZE not allowed in ASCII mode.\r\n";
    }
    return "213 " + std::to_string(file->second.size()) + "\r\n";
  }
  if (verb == "PASV") return Passive(session);
  if (verb == "EPSV") return ExtendedPassive(session);
  if (verb == "PORT") {
    sockaddr_in addr;
    if (!ParsePort(argument, &addr)) return "501 Bad PORT.\r\n";
    session.portAddress = addr;
    return "200 PORT command successful.\r\n";
  }
  if (verb == "RETR") return Retrieve(session, argument);
  return "502 " + verb + " not implemented.\r\n";
}

// Closes any earlier listener first; backlog 1 is enough for the one data connection. Clearing the
// PORT address means a later RETR waits on this listener.
uint16_t FtpTestServer::OpenPassiveListener(Session& session) {
  if (session.passiveListener >= 0) {
    Untrack(session.passiveListener);
    close(session.passiveListener);
  }
  uint16_t port = 0;
  session.passiveListener = ListenOn(address_, 0, 1, &port);
  if (session.passiveListener < 0) return 0;
  Track(session.passiveListener);
  session.portAddress.reset();
  return port;
}

std::string FtpTestServer::ExtendedPassive(Session& session) {
  const uint16_t port = OpenPassiveListener(session);
  if (port == 0) return "425 Cannot open passive connection.\r\n";
  return "229 Entering Extended Passive Mode (|||" + std::to_string(port) + "|)\r\n";
}

std::string FtpTestServer::Passive(Session& session) {
  const uint16_t port = OpenPassiveListener(session);
  if (port == 0) return "425 Cannot open passive connection.\r\n";
  std::string numbers;
  {
    std::lock_guard lock(mu_);
    numbers = passiveAddress_;
  }
  // The port is split into its high and low bytes: 5001 gives "19,137".
  return "227 Entering Passive Mode (" + numbers + "," + std::to_string(port / 256) + "," +
         std::to_string(port % 256) + ").\r\n";
}

int FtpTestServer::OpenDataConnection(Session& session) {
  if (session.passiveListener >= 0) {
    const int listener = session.passiveListener;
    // Polling in 10 ms steps lets Stop end the wait within about 10 ms; after kDataWaitMs without
    // a connection the result is -1.
    for (int waited = 0; waited < kDataWaitMs && !Stopping(); waited += 10) {
      pollfd p{listener, POLLIN, 0};
      if (poll(&p, 1, 10) > 0) {
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return fd;
      }
    }
    return -1;
  }
  // Without a passive listener or a PORT address there is nothing to connect, and Retrieve answers
  // 425.
  if (!session.portAddress) return -1;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&*session.portAddress),
              sizeof *session.portAddress) != 0) {
    close(fd);
    return -1;
  }
  std::lock_guard lock(mu_);
  // Counts only successful connects to PORT addresses.
  ++activeConnections_;
  return fd;
}

// The file is copied and the cut callback taken under the lock; both are used unlocked while data
// is sent.
std::string FtpTestServer::Retrieve(Session& session, const std::string& name) {
  std::string data;
  Cut cut;
  {
    std::lock_guard lock(mu_);
    auto file = files_.find(name);
    if (file == files_.end()) return "550 " + name + ": No such file.\r\n";
    data = file->second;
    cut = cut_;
  }
  // The marker is clamped to the file size and cleared, so it applies only to this RETR; a marker
  // past the end sends nothing.
  const std::size_t marker = std::min(session.marker, data.size());
  session.marker = 0;
  int fd = OpenDataConnection(session);
  // The listener serves one RETR whether or not a client connected, so each transfer needs its own
  // PASV or EPSV.
  if (session.passiveListener >= 0) {
    Untrack(session.passiveListener);
    close(session.passiveListener);
    session.passiveListener = -1;
  }
  if (fd < 0) return "425 Cannot open data connection.\r\n";
  Track(fd);
  std::string_view rest = std::string_view(data).substr(marker);
  std::optional<std::size_t> cutAfter = cut ? cut(session.index) : std::nullopt;
  // For a 10-byte file with REST 4 and a cut of 3, bytes 4 to 6 are sent and the reply is 426.
  if (cutAfter) rest = rest.substr(0, std::min(*cutAfter, rest.size()));
  // The 150 line gives the size of the whole file, not of the part after the marker.
  bool whole = SendText(session.control, "150 Opening BINARY mode data connection for " + name +
                                             " (" + std::to_string(data.size()) + " bytes).\r\n") &&
               SendData(fd, rest);
  Untrack(fd);
  close(fd);
  if (!whole) return "426 Connection closed; transfer aborted.\r\n";
  // Any cut value, even one larger than the rest of the file, ends with 426.
  if (cutAfter) return "426 Data connection cut.\r\n";
  return "226 Transfer complete.\r\n";
}

}  // namespace zorvane::testing
