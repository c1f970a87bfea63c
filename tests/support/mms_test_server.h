// An MMS-over-TCP server for tests, written from the message layout: the
// greeting (0x01), timing (0x18), transport (0x02), open file (0x05 answered
// by 0x06 with the file information), header request (0x15 answered by 0x11
// and the header packets), stream switch (0x33 answered by 0x21) and start
// (0x07 answered by 0x05 and the data packets from the requested packet on),
// with pings (0x1B), the end of the stream (0x1E) and a new header (0x20).
// It listens on port 1755 of one loopback address, records every message a
// client sends and can be scripted to misbehave.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/asf_samples.h"

namespace zorvane::testing {

struct MmsClientMessage {
  int session = 0;  // 0 for the first accepted connection, and so on
  std::uint32_t command = 0;
  std::uint32_t argument1 = 0;
  std::uint32_t argument2 = 0;
  std::uint32_t sequence = 0;
  std::string raw;   // the whole message
  std::string body;  // after the 48-byte head

  // Text of a UTF-16LE body from `offset` up to the first NUL character.
  std::string WideText(size_t offset) const;
  // 32-bit value of the body at offset.
  std::uint32_t BodyWord(size_t offset) const;
};

// What the server does in place of, or before, data packet `packet`.
enum class MmsPacketFault {
  kNone,
  kPing,         // a ping (0x1B) first, then the packet
  kCut,          // close the connection instead
  kEndOfStream,  // 0x1E with argument 0 instead, and stop streaming
  kNewHeader,    // 0x20, the header packets again, then wait for 0x33 and 0x07
};

struct MmsServerScript {
  int headerPieces = 1;               // header packets the header is cut into
  bool pingDuringHeader = false;      // a ping between the 0x11 and the header
  bool trimPadding = false;           // send data packets without their trailing zeros
  bool endOfStream = true;            // 0x1E after the last packet
  std::chrono::milliseconds packetGap{0};  // pause between data packets
  std::optional<std::uint32_t> transportAnswer;  // sent for 0x02 instead of 0x02
  std::optional<std::uint32_t> openAnswer;       // sent for 0x05 instead of 0x06
  // Consulted before each data packet.
  std::function<MmsPacketFault(int session, std::uint32_t packet)> beforePacket;
  // When it gives bytes, they are sent in place of the server's own answer.
  std::function<std::optional<std::string>(const MmsClientMessage&)> answerInstead;
};

class MmsTestServer {
 public:
  // Listens on address:1755. Throws std::system_error when it cannot.
  MmsTestServer(std::string address, MmsServedFile file, MmsServerScript script = {});
  ~MmsTestServer();
  MmsTestServer(const MmsTestServer&) = delete;
  MmsTestServer& operator=(const MmsTestServer&) = delete;

  // mms://address/path
  std::string Url(const std::string& path, const std::string& scheme = "mms") const;
  const std::string& address() const { return address_; }

  std::vector<MmsClientMessage> Messages() const;
  std::vector<MmsClientMessage> MessagesOf(std::uint32_t command) const;
  // First packets asked for by the start commands, in arrival order.
  std::vector<std::uint32_t> StartPackets() const;
  int Sessions() const;
  // Waits until `done` holds for the messages so far.
  bool WaitFor(const std::function<bool(const std::vector<MmsClientMessage>&)>& done,
               std::chrono::milliseconds bound);
  // Stops listening, ends every connection and joins the threads.
  void Stop();

  // Bytes of a command message from the server.
  static std::string Command(std::uint32_t command, std::uint32_t argument1,
                             std::uint32_t argument2, const std::string& body,
                             std::uint32_t sequence = 0);
  // Bytes of a media packet: kind 2 = header, anything else = data.
  static std::string MediaPacket(std::uint32_t sequence, int kind, int flags,
                                 const std::string& payload);

 private:
  class Connection;
  void AcceptLoop();
  void Record(MmsClientMessage message);

  std::string address_;
  MmsServedFile file_;
  MmsServerScript script_;
  int listenFd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<MmsClientMessage> messages_;
  std::vector<std::thread> threads_;
  std::vector<int> connectionFds_;
  int sessions_ = 0;
};

}  // namespace zorvane::testing
