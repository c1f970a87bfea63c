// A TCP relay on 127.0.0.1 that forwards every connection to a target port and
// cuts chosen connections after a number of bytes from the target, so that a
// real server's transfers can be broken in the middle. As a proxy it first
// takes each client's CONNECT head and answers 200, then relays as before.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zorvane::testing {

class CuttingRelay {
 public:
  // cutAfter(connection index): bytes from the target after which that
  // connection is closed on both sides; 0 never cuts.
  enum class Mode { kRelay, kConnectProxy };
  CuttingRelay(uint16_t targetPort, std::function<size_t(int connection)> cutAfter,
               Mode mode = Mode::kRelay);
  ~CuttingRelay();
  CuttingRelay(const CuttingRelay&) = delete;
  CuttingRelay& operator=(const CuttingRelay&) = delete;

  uint16_t port() const { return port_; }
  int Cuts() const { return cuts_.load(); }
  // Bytes read from the target on all connections so far, heads included.
  uint64_t BytesFromTarget() const { return bytesFromTarget_.load(); }
  // The CONNECT heads received as a proxy, in order of arrival.
  std::vector<std::string> ConnectHeads() const;
  void Stop();

 private:
  void AcceptLoop();
  void Relay(int client, int index);
  bool TakeConnectHead(int client);

  uint16_t targetPort_;
  std::function<size_t(int)> cutAfter_;
  Mode mode_;
  uint16_t port_ = 0;
  int listenFd_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<int> cuts_{0};
  std::atomic<uint64_t> bytesFromTarget_{0};
  mutable std::mutex mu_;
  std::vector<std::thread> threads_;
  std::vector<std::string> connectHeads_;
  std::thread acceptThread_;
};

}  // namespace zorvane::testing
