// A TCP relay on 127.0.0.1 that forwards every connection to a target port and
// cuts chosen connections after a number of bytes from the target, so that a
// real server's transfers can be broken in the middle.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zorvane::testing {

class CuttingRelay {
 public:
  // cutAfter(connection index): bytes from the target after which that
  // connection is closed on both sides; 0 never cuts.
  CuttingRelay(uint16_t targetPort, std::function<size_t(int connection)> cutAfter);
  ~CuttingRelay();
  CuttingRelay(const CuttingRelay&) = delete;
  CuttingRelay& operator=(const CuttingRelay&) = delete;

  uint16_t port() const { return port_; }
  int Cuts() const { return cuts_.load(); }
  void Stop();

 private:
  void AcceptLoop();
  void Relay(int client, int index);

  uint16_t targetPort_;
  std::function<size_t(int)> cutAfter_;
  uint16_t port_ = 0;
  int listenFd_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<int> cuts_{0};
  std::mutex mu_;
  std::vector<std::thread> threads_;
  std::thread acceptThread_;
};

}  // namespace zorvane::testing
