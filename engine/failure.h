// Why a task did not complete, as one code and the values that go with it, so
// that a caller can say it in its own words without reading the log. The place
// that writes an error line also records its failure here; the last recorded
// cause is the task's.
#pragma once

#include <cstdint>
#include <string>

#include "net/socket.h"

namespace zorvane {

struct DownloadTask;
struct Worker;

enum class FailureCode {
  kNone,                  // complete, or nothing has failed
  kNameNotResolved,       // host: the server's name did not resolve
  kProxyNameNotResolved,  // host: the proxy's name did not resolve
  kConnectionRefused,     // host, port: the connection could not be made
  kConnectTimedOut,       // host, port: the connection was not made in time
  kTimedOut,              // the server stopped answering or taking data
  kConnectionClosed,      // the server closed or reset the connection
  kNetworkError,          // another failure of the connection; detail
  kRequestTooLong,        // the request would not fit the engine's limit
  kHeadTooLong,           // the answer's head passed the engine's limit
  kHttpStatus,            // status, detail (the status line): an answer that is no file
  kServerBusy,            // status: the server asked to come back later (503, 429)
  kCredentialsRefused,    // the user name or password was refused
  kProxyRefused,          // status: the proxy refused the tunnel
  kTlsUnavailable,        // detail: this build has no TLS, or its TLS library cannot be loaded
  kTlsSetup,              // detail: TLS could not be set up
  kTlsHandshake,          // detail: the handshake failed
  kCertificateRejected,   // certificateProblem, host, detail
  kRedirectInvalid,       // a redirect without a usable location
  kTooManyRedirects,      // status: the limit
  kRedirectUnsupported,   // detail: a redirect the engine cannot follow
  kSizeUnknown,           // the server did not give the file's size
  kInvalidLength,         // the server gave an invalid length
  kWrongRange,            // detail: the server sent other bytes than asked for
  kFileChanged,           // the file on the server changed during the download
  kValidatorsDiffer,      // the server named another version of the file on each connection
  kInsecureRedirect,      // detail (the location): a redirect from https to plain http, refused
  kRangesRefused,         // the server cannot start a transfer mid-file
  kFtpReply,              // status, detail (the reply line): a reply the download cannot use
  kNoSuchFile,            // the server has no such file
  kLoginFailed,           // the server did not let the user in
  kDataConnection,        // the data connection could not be made
  kTransferCut,           // the transfer ended before the file's end
  kProtocolError,         // detail: the server broke its protocol
  kPlaylistInvalid,       // detail: a stream's playlist could not be read
  kStreamRefused,         // detail: a stream this engine does not download (live, DRM)
  kRemuxFailed,           // detail: the segments could not be joined into the target
  kLocalFile,             // systemError, detail (the path): the local file could not be made or written
  kUnsafeLocalPath,       // detail (the path): a link or a special file stands at a name to write
  kDiskFull,              // need, have: not enough free space for the file
  kNameClash,             // no free name for the file
  kStopped,               // the caller stopped the task
  kIncomplete,            // the task ended before the file was complete, for no recorded cause
};

struct Failure {
  FailureCode code = FailureCode::kNone;
  int status = 0;          // HTTP status, FTP reply code, proxy status, a limit
  int systemError = 0;     // errno of a local failure
  std::string host;        // the server's or the proxy's name or address
  int port = 0;
  std::string detail;      // reason line, reply line, TLS or protocol detail, path
  int certificateProblem = 0;  // a CertificateProblem (net/tls.h), as an int
  std::int64_t need = 0;   // kDiskFull: bytes the file needs
  std::int64_t have = 0;   // kDiskFull: bytes free
  // A worker's last retry failed too; the code is the last cause.
  bool retriesUsedUp = false;
  int tries = 0;           // with retriesUsedUp: the attempts made
};

// A stable name of the code ("http-status", "connection-refused", ...), for
// scripts reading a front end's output.
const char* FailureCodeName(FailureCode code);

// Records the cause of a failure of the worker (or the task). Safe from any
// thread of the task.
void RecordFailure(Worker* worker, Failure failure);
void RecordFailure(DownloadTask* task, Failure failure);
// A worker's last retry failed as well: the task's cause says so, with the
// attempts made (retries + 1). Nothing changes when no retry was allowed or
// no cause was recorded.
void MarkRetriesUsedUp(DownloadTask* task, int retries);
// The task's last recorded cause; kNone when none.
Failure LastFailure(const DownloadTask* task);

// The failure of a socket status as the worker layer reports it.
Failure SocketFailure(SocketStatus status);

// What a worker tells before it waits to try again.
struct RetryReport {
  int waitMs = 0;
  int attempt = 0;   // 1 for the first retry of this worker
  Failure cause;     // what failed; kNone when no cause was recorded
};

}  // namespace zorvane
