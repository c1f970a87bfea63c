// A small HTTP/1.1 file server on loopback for the offline demo and the tests:
// fixed paths only, GET and HEAD, byte ranges, one request per connection and
// an optional rate limit per connection.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zorvane::demo {

// The offline demo's made-up share link and the clip address derived from it.
inline constexpr const char* kDemoShareLinkPath = "/v/e/1/zorvane-demo.swf";
inline constexpr const char* kDemoClipPath = "/v/e/6/zorvane-demo.mp4";

class DemoServer {
 public:
  DemoServer();
  ~DemoServer();
  DemoServer(const DemoServer&) = delete;
  DemoServer& operator=(const DemoServer&) = delete;

  // Serves `body` at exactly `path`. "/" answers with a small page unless set.
  void AddFile(const std::string& path, std::string body);
  // Bytes per second per connection; 0 sends as fast as it can.
  void SetRate(int bytesPerSecond) { rate_ = bytesPerSecond; }

  // Listens on 127.0.0.1, on `port` or on a free one when it is 0.
  bool Start(std::uint16_t port = 0);
  void Stop();

  std::uint16_t port() const { return port_; }
  std::string Url(const std::string& path) const;
  // Requests seen so far that carried a Range header.
  int RangedRequests() const { return rangedRequests_; }
  int Requests() const { return requests_; }

 private:
  void AcceptLoop();
  void Serve(int fd);
  bool SendAll(int fd, const char* data, std::size_t size, bool limited);
  bool Stopping() const { return stopping_; }

  std::map<std::string, std::string> files_;
  std::atomic<int> rate_{0};
  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> rangedRequests_{0};
  std::atomic<int> requests_{0};
  std::thread acceptThread_;
  std::mutex lock_;  // openFds_, threads_; the rate limit waits on it
  std::condition_variable stopWake_;
  std::set<int> openFds_;
  std::vector<std::thread> threads_;
};

// The parsed value of a "Range: bytes=..." header for a body of `size` bytes.
struct ByteRange {
  bool valid = false;
  std::int64_t first = 0;
  std::int64_t last = 0;  // inclusive
};
ByteRange ParseByteRange(const std::string& value, std::int64_t size);

}  // namespace zorvane::demo
