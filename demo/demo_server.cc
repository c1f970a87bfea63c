/*
 * Serves in-memory files over HTTP/1.1 on the loopback address, answering one request per
 * connection. Start launches AcceptLoop, which gives each accepted socket a Serve thread. Serve
 * reads the head, answers from files_ and sends bodies through SendAll, which can pace them. Stop
 * sets stopping_ under lock_, shuts down open sockets, wakes paced waits and the accept poll, then
 * joins every thread. Serve reads files_ without taking lock_, so AddFile calls come before Start.
 */
#include "demo/demo_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace zorvane::demo {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kChunk = 16384;
constexpr int kHeadWaitMs = 10000;
constexpr const char* kProbePage =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Zorvane demo</title></head>"
    "<body>Zorvane demo server</body></html>\n";

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The value of header `name` (lower case) in `head`, or empty.
std::string HeaderValue(const std::string& head, const std::string& name) {
  std::size_t start = head.find("\r\n");
  while (start != std::string::npos) {
    start += 2;
    const std::size_t end = head.find("\r\n", start);
    const std::string line = head.substr(start, end - start);
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos && Lower(line.substr(0, colon)) == name) {
      const std::size_t value = line.find_first_not_of(' ', colon + 1);
      return value == std::string::npos ? std::string() : line.substr(value);
    }
    start = end;
  }
  return {};
}

// Allowing at most 18 digits keeps the value below 10^18, inside int64_t, so strtoll cannot
// overflow; signs and spaces are refused.
bool ReadNumber(const std::string& text, std::int64_t& number) {
  if (text.empty() || text.size() > 18 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  number = std::strtoll(text.c_str(), nullptr, 10);
  return true;
}

}  // namespace

// Reads a single range against a body of `size` bytes; lists, other units and unreadable bounds
// return without setting valid. For size 1000, "bytes=-500" gives 500-999, "bytes=-5000" gives
// 0-999 and "bytes=100-5000" is cut to 100-999.
ByteRange ParseByteRange(const std::string& value, std::int64_t size) {
  ByteRange range;
  if (!value.starts_with("bytes=") || value.find(',') != std::string::npos) return range;
  const std::string bounds = value.substr(6);
  const std::size_t dash = bounds.find('-');
  if (dash == std::string::npos) return range;
  const std::string from = bounds.substr(0, dash);
  const std::string to = bounds.substr(dash + 1);
  std::int64_t a = 0;
  std::int64_t b = 0;
  if (from.empty()) {
    // The last b bytes.
    if (!ReadNumber(to, b) || b == 0 || size == 0) return range;
    range.first = std::max<std::int64_t>(0, size - b);
    range.last = size - 1;
  } else {
    if (!ReadNumber(from, a) || a >= size) return range;
    if (to.empty()) {
      b = size - 1;
    } else if (!ReadNumber(to, b) || b < a) {
      return range;
    }
    range.first = a;
    range.last = std::min(b, size - 1);
  }
  range.valid = true;
  return range;
}

DemoServer::DemoServer() { files_["/"] = kProbePage; }

DemoServer::~DemoServer() { Stop(); }

void DemoServer::AddFile(const std::string& path, std::string body) {
  files_[path] = std::move(body);
}

std::string DemoServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

bool DemoServer::Start(std::uint16_t port) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return false;
  const int yes = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  socklen_t length = sizeof address;
  // getsockname reads back the port actually bound, and the pipe lets Stop wake AcceptLoop's poll.
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listenFd_, 64) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(wakeFds_, O_CLOEXEC) != 0) {
    ::close(listenFd_);
    listenFd_ = -1;
    return false;
  }
  port_ = ntohs(address.sin_port);
  stopping_ = false;
  acceptThread_ = std::thread(&DemoServer::AcceptLoop, this);
  return true;
}

void DemoServer::Stop() {
  // A negative listenFd_ means not started or already stopped, so only the first call does the
  // work and the destructor may call Stop again.
  if (listenFd_ < 0) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
    // Shutting the sockets down makes blocked recv and send calls in Serve threads return.
    for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
  }
  stopWake_.notify_all();
  // A byte on the pipe makes the wake descriptor readable, which ends AcceptLoop's poll.
  [[maybe_unused]] const ssize_t woken = ::write(wakeFds_[1], "x", 1);
  // The accept thread is joined first because it is the only thread that adds to threads_; once it
  // has ended, the vector no longer changes.
  if (acceptThread_.joinable()) acceptThread_.join();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  ::close(listenFd_);
  ::close(wakeFds_[0]);
  ::close(wakeFds_[1]);
  listenFd_ = -1;
}

void DemoServer::AcceptLoop() {
  pollfd watched[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
  while (!Stopping()) {
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (watched[1].revents) return;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> hold(lock_);
    // Rechecked under lock_ because a socket accepted while Stop runs would miss its shutdown; it
    // is closed here instead of getting a thread.
    if (stopping_) {
      ::close(fd);
      return;
    }
    openFds_.insert(fd);
    threads_.emplace_back(&DemoServer::Serve, this, fd);
  }
}

bool DemoServer::SendAll(int fd, const char* data, std::size_t size, bool limited) {
  const Clock::time_point start = Clock::now();
  std::size_t sent = 0;
  // A limited connection sends about eight pieces a second, so that the rate
  // looks even to a client that shows its speed every second.
  const int rate = limited ? rate_.load() : 0;
  // Pieces are an eighth of the rate, kept between 512 and kChunk bytes; a rate of 0 or an
  // unlimited send uses kChunk. At 6144 bytes a second, pieces are 768 bytes.
  const std::size_t chunk = rate > 0 ? std::clamp(rate / 8, 512, kChunk) : kChunk;
  while (sent < size) {
    const std::size_t piece = std::min(chunk, size - sent);
    const ssize_t n = ::send(fd, data + sent, piece, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
    if (rate > 0 && sent < size) {
      // Wait until the bytes sent fit the rate; Stop cuts the wait short.
      const auto due = start + std::chrono::microseconds(
                                   static_cast<std::int64_t>(sent) * 1000000 / rate);
      // The deadline counts from the start of the call, not from the last piece: after 768 bytes
      // at 6144 bytes a second it falls 125 ms after start, so slow sends are made up by shorter
      // waits. wait_until returns true only when Stopping() holds.
      std::unique_lock<std::mutex> hold(lock_);
      if (stopWake_.wait_until(hold, due, [this] { return Stopping(); })) return false;
    }
  }
  return true;
}

void DemoServer::Serve(int fd) {
  std::string head;
  char buffer[4096];
  // One deadline covers the whole head, however many reads it takes; reading also ends once 64 KiB
  // have arrived without a blank line.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kHeadWaitMs);
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd entry{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&entry, 1, static_cast<int>(left)) <= 0) break;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    head.append(buffer, static_cast<std::size_t>(n));
  }

  std::string method;
  std::string path;
  // Without a complete head, or with fewer than two spaces in the request line, method stays empty
  // and the connection closes with no answer.
  if (const std::size_t end = head.find("\r\n\r\n"); end != std::string::npos) {
    const std::string line = head.substr(0, head.find("\r\n"));
    const std::size_t first = line.find(' ');
    const std::size_t second = line.find(' ', first + 1);
    if (first != std::string::npos && second != std::string::npos) {
      method = line.substr(0, first);
      path = line.substr(first + 1, second - first - 1);
    }
  }

  if (!method.empty()) {
    ++requests_;
    std::string answer;
    const std::string* body = nullptr;
    std::int64_t first = 0;
    std::int64_t count = 0;
    // The request target is looked up as an exact key, so a query string makes it not found.
    const auto file = files_.find(path);
    const std::string range = HeaderValue(head, "range");
    if (!range.empty()) ++rangedRequests_;

    if (method != "GET" && method != "HEAD") {
      answer = "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n";
    } else if (file == files_.end()) {
      answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n";
    } else {
      body = &file->second;
      const auto size = static_cast<std::int64_t>(body->size());
      const std::string type = path.ends_with(".mp4") ? "video/mp4" : "text/html; charset=utf-8";
      if (range.empty()) {
        count = size;
        answer = "HTTP/1.1 200 OK\r\nContent-Type: " + type +
                 "\r\nAccept-Ranges: bytes\r\nContent-Length: " + std::to_string(size) + "\r\n";
      } else if (const ByteRange byteRange = ParseByteRange(range, size); byteRange.valid) {
        first = byteRange.first;
        count = byteRange.last - byteRange.first + 1;
        answer = "HTTP/1.1 206 Partial Content\r\nContent-Type: " + type +
                 "\r\nAccept-Ranges: bytes\r\nContent-Range: bytes " + std::to_string(first) +
                 "-" + std::to_string(byteRange.last) + "/" + std::to_string(size) +
                 "\r\nContent-Length: " + std::to_string(count) + "\r\n";
      } else {
        body = nullptr;
        answer = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                 std::to_string(size) + "\r\nContent-Length: 0\r\n";
      }
    }
    answer += "Connection: close\r\n\r\n";
    // HEAD gets the same headers as GET but no body. Headers are sent unpaced, and only the body
    // is limited.
    if (SendAll(fd, answer.data(), answer.size(), false) && body && method == "GET") {
      SendAll(fd, body->data() + first, static_cast<std::size_t>(count), true);
    }
  }

  // fd leaves openFds_ under lock_ before it is closed, so Stop never shuts down a descriptor
  // number the system may already have reused.
  std::lock_guard<std::mutex> hold(lock_);
  openFds_.erase(fd);
  ::close(fd);
}

}  // namespace zorvane::demo
