// TLS client sessions over a connected socket of the socket layer, for https.
// The handshake and every read and send go through the socket in its
// non-blocking mode, so waits keep the layer's 10 ms slices, its time-outs and
// its stop checks. The certificate chain is checked against the system's trust
// store and the host name or address of the server.
#pragma once

#include <memory>
#include <string>

#include "net/socket.h"

namespace zorvane {

// Why a server's certificate was refused.
enum class CertificateProblem {
  kNone,
  kExpired,
  kNotYetValid,
  kWrongHost,
  kSelfSigned,
  kUntrustedIssuer,
  kOther,
};

// The log text of a certificate problem; the log line is
// kCertificateFailurePrefix followed by it (and a detail for kOther).
const char* CertificateProblemText(CertificateProblem problem);
inline constexpr const char* kCertificateFailurePrefix = "证书验证失败: ";

struct TlsSettings {
  bool verify = true;             // false: no chain or host check at all
  std::string extraAnchorsFile;   // PEM trust anchors beside the system's; empty: none
  // The context keeps the latest session of each server (by the key its
  // sessions are started with) and offers it on the next connection there;
  // TLS 1.3 tickets, which come after the handshake, replace it as they come.
  bool resumeSessions = false;
};

// Trust store and protocol settings, loaded once and shared by the
// connections of a task; safe to use from several threads.
class TlsContext {
 public:
  virtual ~TlsContext() = default;
};

// Null with a reason in *error when TLS cannot be set up (an unreadable
// anchors file, or no TLS on this platform).
std::shared_ptr<TlsContext> CreateTlsContext(const TlsSettings& settings, std::string* error);
// False where this build has no TLS at all (every https connection fails).
bool TlsAvailable();

enum class HandshakeOutcome {
  kDone,
  kStopped,             // the stop check said so between two slices
  kTimedOut,            // the server sent nothing (or took nothing) for the time-out
  kCertificateRefused,  // final: a new attempt meets the same certificate
  kFailed,              // the connection or the protocol failed; worth a retry
};

struct HandshakeResult {
  HandshakeOutcome outcome = HandshakeOutcome::kFailed;
  CertificateProblem problem = CertificateProblem::kNone;
  SocketStatus status = SocketStatus::kOk;  // of a failed connection, kOk when none
  std::string detail;  // the TLS library's words, for the log
};

// One client session over a connected socket. The session switches the socket
// to non-blocking mode and leaves it so; the owner closes the socket after the
// session is gone.
class TlsSession : public ByteStream {
 public:

  // Runs the handshake. Waits for the server in 10 ms slices; replyTimeoutMs
  // bounds the empty slices in a row while a reply is awaited, sendTimeoutMs
  // a wait to send, both counted as the socket layer counts them. The stop is
  // looked at after each empty slice.
  virtual HandshakeResult Handshake(int sendTimeoutMs, int replyTimeoutMs,
                                    const StopFlag& stop) = 0;

  // As the socket layer's non-blocking read: bytes (> 0), 0 when the server
  // closed the session, socket_platform::kWouldBlock when nothing is there,
  // or a negative status.
  int ReadNow(char* buffer, int n) override = 0;
  // Up to timeoutMs for something to read: 1 ready, 0 not yet, -1 the wait failed.
  int WaitReadable(int timeoutMs) override = 0;
  // As SendWithTimeout: one bounded wait, then bytes sent or a negative status.
  int Send(int timeoutMs, int length, const char* data) override = 0;

  // True once a read met the end of the connection without the server's
  // close_notify: whoever can cut the connection on the way can have ended
  // it there, so a body that only the close delimits may be cut short.
  virtual bool EndedWithoutCloseNotify() const { return false; }

  // True when the handshake took up a session the context kept instead of
  // making a full one.
  virtual bool Resumed() const { return false; }
};

// A session for the server `host` (a name, sent as SNI, or an IP address) over
// the connected socket s. With the context's resumeSessions, serverKey names
// the server whose kept session is offered (its host and port); sessions are
// never offered under another key.
std::unique_ptr<TlsSession> StartTlsSession(const std::shared_ptr<TlsContext>& context, int s,
                                            const std::string& host,
                                            const std::string& serverKey = {});

}  // namespace zorvane
