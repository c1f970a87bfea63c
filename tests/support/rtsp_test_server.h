// A scripted RTSP server of the RealMedia family on 127.0.0.1 for tests. It
// answers OPTIONS (with RealChallenge1), DESCRIBE (a stream description made
// from a real .rm sample), SETUP (checking the client's RealChallenge2),
// SET_PARAMETER and PLAY (from the requested time), and then sends the
// sample's packets interleaved on the connection. A resumed PLAY goes back to
// one key frame for the whole file, or to each stream's own. Faults: cuts in
// the middle of the data, a stream that resumes too late, a SET_PARAMETER
// request of its own between packets, a redirect, another server family, and
// any description the test gives.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/rm_sample.h"

namespace zorvane::testing {

struct RtspScript {
  // The Server line of every answer; empty sends none.
  std::string serverName = "Helix Server Version 9.0.9.1 (linux-2.2-libc6-i586-server)";
  bool sendChallenge = true;  // RealChallenge1 in the OPTIONS answer
  std::string challenge1 = "0123456789abcdef0123456789abcdef";
  bool sessionInOptions = false;
  // Location of the OPTIONS answer; DESCRIBE is then refused with 302.
  std::optional<std::string> location;
  // Sent instead of the description made from the sample.
  std::optional<std::string> description;
  // Answers carry the request's CSeq plus this.
  unsigned cseqOffset = 0;
  // First PLAY only: the connection is cut halfway into this packet.
  std::optional<size_t> cutAtPacket;
  // Every PLAY: the connection is cut halfway into its n-th packet (from 0).
  std::optional<size_t> cutEveryPlayAt;
  // A SET_PARAMETER request of the server's own, with a small body, before
  // this packet of the first PLAY.
  std::optional<size_t> requestBeforePacket;
  // Every PLAY after the first starts at the first packet, whatever its range.
  bool resumeFromStart = false;
  // A PLAY from a time starts each stream at its own newest key frame not
  // after that time (instead of the whole file at the newest of any stream),
  // and sends the packets from there in file order.
  bool restartPerStream = false;
  // With restartPerStream: this stream starts at its first key frame after
  // the time instead, leaving out what lies between.
  std::optional<std::uint16_t> lateStream;
  // Pause between packets, so that a test can act in the middle of the data.
  std::chrono::milliseconds packetGap{0};
  // Every n-th packet comes behind a 9-byte report packet in the same frame.
  size_t leadingPacketEvery = 0;
  // The video stream's codec data goes into an MLTI table of three rules.
  bool multiRateVideo = false;
  // Wait for the client to close instead of closing after the last packet.
  bool awaitClose = true;
};

struct RtspRequest {
  int connection = 0;
  std::string raw;  // the head as received
  std::string method, target;
  std::vector<std::pair<std::string, std::string>> headers;

  std::optional<std::string> Header(std::string_view name) const;
};

class RtspTestServer {
 public:
  // Serves `sample` (its packets as they stand) on a free port.
  RtspTestServer(RmFile sample, RtspScript script = {});
  ~RtspTestServer();
  RtspTestServer(const RtspTestServer&) = delete;
  RtspTestServer& operator=(const RtspTestServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "rtsp://127.0.0.1:<port>/" followed by path.
  std::string Url(std::string_view path = "sample.rm") const;

  // The description DESCRIBE answers with, and its ETag.
  std::string Description() const;
  static constexpr const char* kETag = "\"zorvane-sample-etag\"";

  std::vector<RtspRequest> Requests() const;
  // What the client sent after PLAY, per connection that got that far.
  std::vector<std::string> DataPhaseInput() const;
  // Waits until the client's bytes in the data phase reach `bytes` in all.
  bool WaitForDataPhaseInput(size_t bytes, std::chrono::milliseconds bound) const;
  // Packets sent whole on each connection's PLAY.
  std::vector<size_t> PacketsSent() const;
  // Index of the first packet each PLAY started at.
  std::vector<size_t> PlayStarts() const;
  // Whether every SETUP carried the expected RealChallenge2.
  bool ChallengeMismatch() const;

  bool WaitForRequests(size_t n, std::chrono::milliseconds bound) const;

  void Stop();

 private:
  void AcceptLoop();
  void Serve(int fd, int index);
  bool ReadRequest(int fd, int index, RtspRequest* out);
  bool SendAll(int fd, std::string_view data);
  // Sends packet i when i >= starts[its stream].
  void Play(int fd, int index, const std::vector<size_t>& starts, const std::string& session);
  std::vector<size_t> StartsFor(const std::string& range) const;
  std::string Frame(size_t i) const;
  void DrainInput(int fd, int index);

  RmFile sample_;
  RtspScript script_;
  std::string description_;
  std::uint16_t port_ = 0;
  int listenFd_ = -1;
  std::atomic<bool> stopping_{false};

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<RtspRequest> requests_;
  std::vector<std::string> dataInput_;
  std::vector<size_t> packetsSent_;
  std::vector<size_t> playStarts_;
  bool challengeMismatch_ = false;
  int plays_ = 0;
  std::thread thread_;
};

// "rtsp://..."-free description pieces, for tests that write their own.
std::string EncodeBase64(std::string_view data);

}  // namespace zorvane::testing
