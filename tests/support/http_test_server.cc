/*
 * Runs a loopback HTTP/1.1 test server. An accept thread starts one thread per connection, which
 * reads each request head and any Content-Length body, records the parsed Request, asks the
 * handler for a Response and writes it out. Response fields let a test send the head in timed
 * pieces, pace the body, or close, reset or stall after some body bytes. ServeFile and Redirect
 * build common answers. State shared with test threads sits under mu_, cv_ wakes waiters for
 * requests, connections, bytes and client closes, and the wake pipe with shutdown ends blocking
 * calls at Stop.
 */
#include "support/http_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <system_error>
#include "support/loopback.h"

namespace zorvane::testing {
namespace {

// A head larger than this is junk; the connection is dropped.
constexpr size_t kMaxHead = 1 << 20;

// Header names are compared without case; the unsigned char cast keeps tolower defined for bytes
// above 127.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Strips only spaces and tabs; an all-blank value gives an empty string.
std::string Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

// Digits only, so "", " 5" and "+5" all give nullopt.
std::optional<uint64_t> ParseDecimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v;
}

// The request line is split at its first two spaces: "GET /a HTTP/1.1" gives method GET, target /a
// and version HTTP/1.1.
void ParseHead(Request& r) {
  std::string_view head(r.raw);
  size_t lineEnd = head.find("\r\n");
  std::string_view first = head.substr(0, lineEnd);
  size_t sp1 = first.find(' ');
  size_t sp2 = sp1 == std::string_view::npos ? sp1 : first.find(' ', sp1 + 1);
  r.method = std::string(first.substr(0, sp1));
  if (sp1 != std::string_view::npos) {
    r.target = std::string(first.substr(sp1 + 1, sp2 == std::string_view::npos ? sp2 : sp2 - sp1 - 1));
    if (sp2 != std::string_view::npos) r.version = std::string(first.substr(sp2 + 1));
  }
  size_t pos = lineEnd + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    // The blank line ending the head stops the loop; lines without a colon are skipped, and
    // repeated headers are all kept in order.
    if (end == std::string_view::npos || end == pos) break;
    std::string_view line = head.substr(pos, end - pos);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      r.headers.emplace_back(std::string(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    }
    pos = end + 2;
  }
  // "bytes=2-9" gives start 2 and end 9, and "bytes=5-" gives start 5 with no end. In "bytes=-5"
  // the empty start parses to nullopt, so ServeFile sends the whole file.
  if (auto range = r.Header("Range"); range && range->rfind("bytes=", 0) == 0) {
    std::string_view positions = std::string_view(*range).substr(6);
    const size_t dash = positions.find('-');
    r.rangeStart = ParseDecimal(positions.substr(0, dash));
    if (dash != std::string_view::npos && dash + 1 < positions.size()) {
      r.rangeEnd = ParseDecimal(positions.substr(dash + 1));
    }
  }
}

const char* RedirectReason(int status) {
  switch (status) {
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    default: return "Redirect";
  }
}

}  // namespace

// Returns the first header with a matching name when there are several.
std::optional<std::string> Request::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (EqualsIgnoreCase(n, name)) return v;
  }
  return std::nullopt;
}

Response& Response::AddHeader(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

std::string Response::Head() const {
  // A raw head is sent exactly as given, with no blank line added.
  if (rawHead) return *rawHead;
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  for (const auto& [n, v] : headers) head += n + ": " + v + "\r\n";
  return head + "\r\n";
}

Response Response::Raw(std::string head, std::string body) {
  Response r;
  r.rawHead = std::move(head);
  r.body = std::move(body);
  return r;
}

Response Response::Text(int status, std::string reason, std::string body) {
  Response r;
  r.status = status;
  r.reason = std::move(reason);
  r.AddHeader("Content-Length", std::to_string(body.size()));
  r.body = std::move(body);
  return r;
}

// An empty head with stallAfter 0 makes Serve send nothing and hold the connection until the
// client closes it or Stop runs.
Response Response::Silence() {
  Response r = Raw("");
  r.stallAfter = 0;
  return r;
}

// closeAfter 0 makes Serve send nothing, shut down its write side and wait for the client to
// close.
Response Response::CloseWithoutAnswer() {
  Response r = Raw("");
  r.closeAfter = 0;
  return r;
}

// For 10 bytes and "bytes=2-5" this gives 206, Content-Range "bytes 2-5/10" and 4 bytes; an end of
// 50 is clamped to 9. A start at or past the size, or an end below the start, gives 416.
Response ServeFile(const Request& request, std::string_view data, bool honourRange) {
  Response r;
  if (!honourRange || !request.rangeStart) {
    r.AddHeader("Content-Length", std::to_string(data.size()));
    r.body = std::string(data);
    return r;
  }
  uint64_t start = *request.rangeStart;
  if (start >= data.size() || (request.rangeEnd && *request.rangeEnd < start)) {
    r.status = 416;
    r.reason = "Range Not Satisfiable";
    r.AddHeader("Content-Range", "bytes */" + std::to_string(data.size()));
    r.AddHeader("Content-Length", "0");
    return r;
  }
  uint64_t last = data.size() - 1;
  if (request.rangeEnd && *request.rangeEnd < last) last = *request.rangeEnd;
  r.status = 206;
  r.reason = "Partial Content";
  r.AddHeader("Content-Length", std::to_string(last - start + 1));
  r.AddHeader("Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(last) +
                                   "/" + std::to_string(data.size()));
  r.body = std::string(data.substr(start, last - start + 1));
  return r;
}

// Extra headers go between Location and the closing Content-Length of 0.
Response Redirect(int status, std::string location, HeaderList extraHeaders) {
  Response r;
  r.status = status;
  r.reason = RedirectReason(status);
  r.AddHeader("Location", std::move(location));
  for (auto& h : extraHeaders) r.headers.push_back(std::move(h));
  r.AddHeader("Content-Length", "0");
  return r;
}

HttpTestServer::HttpTestServer(Handler handler, std::string address)
    : address_(std::move(address)), handler_(std::move(handler)) {
  if (pipe2(wakePipe_, O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe2");
  }
  listenFd_ = ListenOn(address_, 0, 64, &port_);
  if (listenFd_ < 0) {
    int err = errno;
    // The accept thread is not yet joinable here, so Stop only closes the pipe.
    Stop();
    throw std::system_error(err, std::generic_category(), "test server listen");
  }
  acceptThread_ = std::thread(&HttpTestServer::AcceptLoop, this);
}

HttpTestServer::~HttpTestServer() { Stop(); }

std::string HttpTestServer::Url(std::string_view path) const {
  return "http://" + UrlHost(address_) + ":" + std::to_string(port_) + std::string(path);
}

void HttpTestServer::SetHandler(Handler handler) {
  std::lock_guard lock(mu_);
  handler_ = std::move(handler);
}

// The predicate is given the connection index; a refused connection is closed without anything
// being read from it.
void HttpTestServer::RefuseConnections(std::function<bool(int)> predicate) {
  std::lock_guard lock(mu_);
  refuse_ = std::move(predicate);
}

std::vector<std::string> HttpTestServer::Requests() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> raw;
  for (const auto& r : requests_) raw.push_back(r.raw);
  return raw;
}

std::vector<Request> HttpTestServer::ParsedRequests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

bool HttpTestServer::WaitForRequests(size_t n, std::chrono::milliseconds bound) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, bound, [&] { return requests_.size() >= n; });
}

int HttpTestServer::ConnectionsAccepted() const {
  std::lock_guard lock(mu_);
  return accepted_;
}

bool HttpTestServer::WaitForConnections(int n, std::chrono::milliseconds bound) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, bound, [&] { return accepted_ >= n; });
}

bool HttpTestServer::WaitForClientClose(int connection, std::chrono::milliseconds bound) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, bound, [&] { return clientClosed_.count(connection) > 0; });
}

// The same shutdown order as the FTP server: flag and shut down under the lock, wake the accept
// thread through the pipe, join it, then join the connection threads and close the descriptors.
void HttpTestServer::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    // Shutting the sockets down also ends sends blocked on a client that does not read.
    for (int fd : openFds_) shutdown(fd, SHUT_RDWR);
  }
  cv_.notify_all();
  if (wakePipe_[1] >= 0) {
    char c = 'x';
    (void)!write(wakePipe_[1], &c, 1);
  }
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

void HttpTestServer::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    // Forms a byte-accurate head for headPieces together with Send.
    if (fd < 0) continue;
    int one = 1;
    // Each send goes out at once, so a head sent in pieces arrives in pieces.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    {
      std::lock_guard lock(mu_);
      if (stopping_) {
        close(fd);
        return;
      }
      int index = accepted_++;
      openFds_.insert(fd);
      connectionThreads_.emplace_back(&HttpTestServer::Serve, this, fd, index);
    }
    cv_.notify_all();
  }
}

// True when the whole time passed, false as soon as Stop sets stopping_.
bool HttpTestServer::SleepUnlessStopping(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  return !cv_.wait_for(lock, d, [&] { return stopping_; });
}

bool HttpTestServer::Send(int fd, std::string_view data, size_t bytesPerSecond) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  // Paced sends go in pieces of a twentieth of the rate: at 1000 bytes per second, pieces are 50
  // bytes, and after 100 bytes the due time is 100 ms after start.
  const size_t chunk = bytesPerSecond == 0 ? data.size() : std::max<size_t>(1, bytesPerSecond / 20);
  size_t sent = 0;
  while (sent < data.size()) {
    size_t n = std::min(chunk, data.size() - sent);
    ssize_t r = send(fd, data.data() + sent, n, MSG_NOSIGNAL);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    sent += static_cast<size_t>(r);
    {
      std::lock_guard lock(mu_);
      // Head bytes pass through here too, so BytesSent counts heads as well as bodies.
      bytesSent_ += static_cast<uint64_t>(r);
    }
    cv_.notify_all();
    if (bytesPerSecond != 0 && sent < data.size()) {
      auto due = start + std::chrono::microseconds(sent * 1000000 / bytesPerSecond);
      // Rounded up to whole milliseconds, so the sleep never ends before the due time.
      auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now());
      if (wait.count() > 0 && !SleepUnlessStopping(wait)) return false;
    }
  }
  return true;
}

uint64_t HttpTestServer::BytesSent() const {
  std::lock_guard lock(mu_);
  return bytesSent_;
}

bool HttpTestServer::WaitForBytesSent(uint64_t n, std::chrono::milliseconds bound) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, bound, [&] { return bytesSent_ >= n; });
}

void HttpTestServer::MarkClientClosed(int index) {
  {
    std::lock_guard lock(mu_);
    // During Stop the server itself shut the socket down, so the closure is not counted as the
    // client's.
    if (stopping_) return;  // the server closed it, not the client
    clientClosed_.insert(index);
  }
  cv_.notify_all();
}

// Reads and discards input until end of stream or an error, which marks a client close; the wake
// pipe ends the wait without marking.
void HttpTestServer::AwaitClientClose(int fd, int index) {
  char buf[4096];
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    ssize_t r = recv(fd, buf, sizeof buf, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      MarkClientClosed(index);
      return;
    }
  }
}

void HttpTestServer::Serve(int fd, int index) {
  Handler handler;
  bool refuse = false;
  {
    std::lock_guard lock(mu_);
    // Decided once per connection, before anything is read.
    refuse = refuse_ && refuse_(index);
  }
  std::string buf;
  // Reads into buf until done() holds; false when the connection ends first.
  auto readUntil = [&](auto done) {
    char chunk[16384];
    while (!done()) {
      // The same bound applies while a body is awaited, so buf cannot grow past it before done()
      // holds.
      if (buf.size() > kMaxHead) return false;
      pollfd fds[2] = {{fd, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (fds[1].revents != 0) return false;
      ssize_t r = recv(fd, chunk, sizeof chunk, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        MarkClientClosed(index);
        return false;
      }
      buf.append(chunk, static_cast<size_t>(r));
    }
    return true;
  };

  enum class End { kClose, kReset };
  End end = End::kClose;
  while (!refuse) {
    if (!readUntil([&] { return buf.find("\r\n\r\n") != std::string::npos; })) break;
    Request req;
    // Anything after the head stays in buf for the body or a pipelined next request.
    size_t headEnd = buf.find("\r\n\r\n") + 4;
    req.raw = buf.substr(0, headEnd);
    buf.erase(0, headEnd);
    req.connection = index;
    ParseHead(req);
    if (auto cl = req.Header("Content-Length")) {
      // An unparsable Content-Length counts as 0, so no body is read.
      size_t want = ParseDecimal(*cl).value_or(0);
      if (!readUntil([&] { return buf.size() >= want; })) break;
      req.body = buf.substr(0, want);
      buf.erase(0, want);
    }
    int requestIndex;
    {
      std::lock_guard lock(mu_);
      // Request numbers run across all connections, not per connection.
      requestIndex = static_cast<int>(requests_.size());
      requests_.push_back(req);
      handler = handler_;
    }
    cv_.notify_all();
    Response resp = Response::Text(404, "Not Found", "");
    if (handler) {
      try {
        resp = handler(req, requestIndex);
      } catch (const std::exception& e) {
        // A throwing handler fails the current test and the client gets a 500.
        ADD_FAILURE() << "test server handler threw: " << e.what();
        resp = Response::Text(500, "Internal Server Error", "");
      }
    }

    std::string head = resp.Head();
    std::string_view rest(head);
    bool ok = true;
    // With pieces {5, 3} and a 20-byte head, 5 bytes go, then a gap, 3 bytes, another gap and the
    // last 12 bytes; no gap follows once the head is used up.
    for (size_t piece : resp.headPieces) {
      if (rest.empty()) break;
      size_t n = std::min(piece, rest.size());
      ok = Send(fd, rest.substr(0, n), 0);
      rest.remove_prefix(n);
      if (!ok || (!rest.empty() && !SleepUnlessStopping(resp.pieceGap))) {
        ok = false;
        break;
      }
    }
    ok = ok && Send(fd, rest, 0);

    size_t bodyBytes = resp.body.size();
    // The smallest limit that is set caps the body bytes sent.
    for (const auto& limit : {resp.closeAfter, resp.resetAfter, resp.stallAfter}) {
      if (limit) bodyBytes = std::min(bodyBytes, *limit);
    }
    ok = ok && Send(fd, std::string_view(resp.body).substr(0, bodyBytes), resp.bytesPerSecond);
    if (!ok) {
      // A failed send means the client went away, unless the server is stopping.
      MarkClientClosed(index);
      break;
    }
    if (resp.resetAfter) {
      end = End::kReset;
      break;
    }
    // Shutting down the write side sends end of stream first; the server then waits for the
    // client's close so the client sees the end before the socket goes.
    if (resp.closeAfter || resp.closeWhenDone) {
      shutdown(fd, SHUT_WR);
      AwaitClientClose(fd, index);
      break;
    }
    // Sends nothing more but keeps the connection open until the client closes it or Stop runs.
    if (resp.stallAfter) {
      AwaitClientClose(fd, index);
      break;
    }
  }

  std::lock_guard lock(mu_);
  if (end == End::kReset) {
    // Linger on with a zero timeout makes close reset the connection instead of ending it
    // normally.
    linger lg{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  }
  // Closed under the lock so that Stop() never shuts down a reused descriptor.
  openFds_.erase(fd);
  close(fd);
}

}  // namespace zorvane::testing
