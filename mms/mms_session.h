// One MMS conversation over TCP, owned by one worker: the connection, the
// messages in both directions, and the handshake that opens a file and asks
// the server to stream its packets from a given packet on.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mms/asf_header.h"
#include "mms/mms_address.h"

namespace zorvane {

struct Worker;

inline constexpr int kMmsPort = 1755;
inline constexpr int kMmsMessageHead = 48;
inline constexpr int kMmsBodyArea = 1024;
inline constexpr int kMmsIncomingSize = 102400;
// Marks a command message; anything else that arrives is a media packet.
inline constexpr std::uint32_t kMmsCommandMarker = 0xB00BFACE;
inline constexpr std::uint32_t kMmsFromStart = 0xFFFFFFFF;

// What MmsReadPacketHeader found.
enum MmsMessageKind : int {
  MMS_NO_MESSAGE = 0,
  MMS_COMMAND = 1,
  MMS_HEADER_PACKET = 2,
  MMS_DATA_PACKET = 3,
};

// From the server's answer to the open-file command.
struct MmsFileInfo {
  std::uint32_t packetLength = 0;
  std::uint32_t packetCount = 0;
  std::uint32_t bitRate = 0;
  std::uint32_t headerLength = 0;
};

struct MmsSession {
  MmsSession();
  ~MmsSession();
  MmsSession(const MmsSession&) = delete;
  MmsSession& operator=(const MmsSession&) = delete;

  int socket = -1;
  std::string address;      // dotted IPv4 connected to
  std::string addressText;  // the mms:// address
  MmsAddress parts;
  int port = kMmsPort;
  std::array<std::uint8_t, kMmsMessageHead + kMmsBodyArea> outgoing{};
  std::uint32_t sequence = 0;

  // The latest command message, or the current data packet.
  std::vector<std::uint8_t> incoming;
  int commandLength = 0;  // bytes of the latest command message
  int packetSize = 0;
  int packetRead = 0;

  std::array<std::uint8_t, kAsfHeaderLimit> asfHeader{};
  int headerLength = 0;
  int headerDelivered = 0;
  AsfStreamTable streams;
  std::uint32_t asfPacketLength = 0;
  bool endOfStream = false;

  MmsFileInfo fileInfo;
  Worker* worker = nullptr;
  int connectTimeout = 0;
  int replyTimeout = 0;
  int sendTimeout = 0;

  std::uint8_t* body() { return outgoing.data() + kMmsMessageHead; }
};

// A session with a fresh socket; null when no socket can be had.
std::shared_ptr<MmsSession> MmsCreateSession(const std::string& addressText, Worker* worker,
                                             int connectTimeout, int replyTimeout,
                                             int sendTimeout);
// Closes the connection and lets the session go.
void MmsFreeSession(std::shared_ptr<MmsSession>& session);

// Sends command with its two arguments and bodyLength bytes of body() under
// the next sequence number; true when the whole message went out.
bool MmsSendCommand(MmsSession& session, std::uint32_t command, std::uint32_t argument1,
                    std::uint32_t argument2, int bodyLength);
// Reads the start of the next message: its kind, and the bytes still to read
// (payloadLength), the packet sequence number and flags of a media packet.
int MmsReadPacketHeader(MmsSession& session, int* payloadLength, std::uint32_t* packetSequence,
                        int* flags);
// Reads the rest of a command message; its command number, or 0.
int MmsReadCommand(MmsSession& session, int payloadLength);
// Argument 1 of the latest command message.
std::uint32_t MmsCommandArgument(const MmsSession& session);
// The number of the next command message, answering the server's pings on the
// way; 0 when none came.
int MmsGetAnswer(MmsSession& session);
// Exactly n bytes from the connection; false on a time-out, a close or a stop.
bool MmsReceiveExact(MmsSession& session, std::uint8_t* destination, int n);
// True when the owning worker is asked to stop.
bool MmsStopAsked(const MmsSession& session);

// A client identifier: 36 random hexadecimal digits in the 8-4-4-4-12 pattern.
std::string MmsMakeGuid();
// Connects, opens the file, reads its header, chooses the streams and asks
// for the packets from firstPacket on (-1: from the start).
bool MmsOpen(MmsSession& session, int firstPacket);

}  // namespace zorvane
