// One RTSP/1.0 connection to a RealMedia-family server: the requests with
// their queued header lines, the answers, the data read from the same
// connection (with a server's own SET_PARAMETER requests answered on the way),
// and the connection set-up with OPTIONS.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/socket.h"

namespace zorvane {

struct Worker;

inline constexpr int kRtspDefaultPort = 554;
// A server's SET_PARAMETER request where an answer was expected.
inline constexpr int RTSP_SERVER_REQUEST = 10;
inline constexpr size_t kRtspMaxHeaderLines = 256;
inline constexpr size_t kRtspMaxLine = 2047;

struct RtspAddress {
  std::string host;
  int port = kRtspDefaultPort;
  std::string path;  // after the first "/" of the part behind "rtsp://"
};

// Host up to the first ":" or "/", port 554 unless a decimal port 0 to 65535
// follows ":", path after the first "/". False without "rtsp://".
bool ParseRtspAddress(std::string_view address, RtspAddress* out);

struct RtspConnection {
  RtspConnection() = default;
  ~RtspConnection() { CloseSocket(socket); }
  RtspConnection(const RtspConnection&) = delete;
  RtspConnection& operator=(const RtspConnection&) = delete;

  int socket = -1;
  std::string host;
  int port = kRtspDefaultPort;
  std::string path;
  std::string address;  // the whole rtsp:// address
  unsigned sequence = 0;
  std::string session;
  std::string server;
  std::vector<std::string> queued;         // header lines for the next request
  std::vector<std::string> answerHeaders;  // of the last answer
  int streamsPlaying = 0;
  int sendTimeout = 0;
  int replyTimeout = 0;

  // Value of the last answer's header of that name (any case), without blanks
  // after the colon.
  std::optional<std::string> AnswerHeader(std::string_view name) const;
  void Queue(std::string line);
};

// Why RtspConnect gave no connection: a failure worth a retry (the host did
// not resolve or the connect failed) or one that is not.
enum class RtspConnectFailure { kNone, kRetry, kFatal };

// Sends "METHOD target RTSP/1.0", the queued lines and an empty line, logging
// each line; the queue is emptied. False when the send failed.
bool RtspSendRequest(Worker* worker, RtspConnection* c, std::string_view method,
                     std::string_view target);

// Reads one answer: the status (RTSP_SERVER_REQUEST for a server's
// SET_PARAMETER, 0 for an unreadable status line or a failed read). Takes over
// CSeq, Server and Session, then queues "Cseq: n+1" and the session line.
int RtspReadAnswer(Worker* worker, RtspConnection* c);

// Reads exactly length bytes; a SET_PARAMETER request of the server that
// stands where data was expected is answered with 451 first. The bytes read,
// fewer on a failure or a stop.
int RtspReadData(Worker* worker, RtspConnection* c, char* buffer, int length);

// Exactly length bytes from inside a packet, where no server request can
// stand; fewer on a failure or a stop.
int RtspReadExact(Worker* worker, RtspConnection* c, char* buffer, int length);

// Connects to the address and sends OPTIONS with the player's introduction;
// null on failure, with the kind in *failure.
std::unique_ptr<RtspConnection> RtspConnect(Worker* worker, const std::string& address,
                                            RtspConnectFailure* failure);

}  // namespace zorvane
