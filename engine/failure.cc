/*
 * Names failure codes, records the cause of a task's failure and turns socket statuses into
 * failures. RecordFailure keeps a worker's cause both as that worker's last failure and as the
 * task's cause; ReportRetry reads the worker's copy, and any later record replaces the task's.
 * MarkRetriesUsedUp then annotates the task's cause, and LastFailure reads it. Every one of them
 * takes the task's failureLock, so no reader sees a half-written Failure with its strings.
 */
#include "engine/failure.h"

#include <mutex>

#include "engine/task.h"

namespace zorvane {

const char* FailureCodeName(FailureCode code) {
  switch (code) {
    case FailureCode::kNone: return "none";
    case FailureCode::kNameNotResolved: return "name-not-resolved";
    case FailureCode::kProxyNameNotResolved: return "proxy-name-not-resolved";
    case FailureCode::kConnectionRefused: return "connection-refused";
    case FailureCode::kConnectTimedOut: return "connect-timed-out";
    case FailureCode::kTimedOut: return "timed-out";
    case FailureCode::kConnectionClosed: return "connection-closed";
    case FailureCode::kNetworkError: return "network-error";
    case FailureCode::kRequestTooLong: return "request-too-long";
    case FailureCode::kHeadTooLong: return "head-too-long";
    case FailureCode::kHttpStatus: return "http-status";
    case FailureCode::kServerBusy: return "server-busy";
    case FailureCode::kCredentialsRefused: return "credentials-refused";
    case FailureCode::kProxyRefused: return "proxy-refused";
    case FailureCode::kTlsUnavailable: return "tls-unavailable";
    case FailureCode::kTlsSetup: return "tls-setup";
    case FailureCode::kTlsHandshake: return "tls-handshake";
    case FailureCode::kCertificateRejected: return "certificate-rejected";
    case FailureCode::kRedirectInvalid: return "redirect-invalid";
    case FailureCode::kTooManyRedirects: return "too-many-redirects";
    case FailureCode::kRedirectUnsupported: return "redirect-unsupported";
    case FailureCode::kSizeUnknown: return "size-unknown";
    case FailureCode::kInvalidLength: return "invalid-length";
    case FailureCode::kWrongRange: return "wrong-range";
    case FailureCode::kFileChanged: return "file-changed";
    case FailureCode::kValidatorsDiffer: return "validators-differ";
    case FailureCode::kInsecureRedirect: return "insecure-redirect";
    case FailureCode::kRangesRefused: return "ranges-refused";
    case FailureCode::kFtpReply: return "ftp-reply";
    case FailureCode::kNoSuchFile: return "no-such-file";
    case FailureCode::kLoginFailed: return "login-failed";
    case FailureCode::kDataConnection: return "data-connection";
    case FailureCode::kTransferCut: return "transfer-cut";
    case FailureCode::kProtocolError: return "protocol-error";
    case FailureCode::kLocalFile: return "local-file";
    case FailureCode::kUnsafeLocalPath: return "unsafe-local-path";
    case FailureCode::kDiskFull: return "disk-full";
    case FailureCode::kNameClash: return "name-clash";
    case FailureCode::kStopped: return "stopped";
    case FailureCode::kIncomplete: return "incomplete";
    case FailureCode::kPlaylistInvalid: return "playlist-invalid";
    case FailureCode::kStreamRefused: return "stream-refused";
    case FailureCode::kRemuxFailed: return "remux-failed";
  }
  // Reached only for a value outside the enumeration, such as a cast int, since every enumerator
  // returns above.
  return "unknown";
}

void RecordFailure(Worker* worker, Failure failure) {
  if (worker == nullptr || worker->task == nullptr) return;
  DownloadTask* task = worker->task;
  std::lock_guard<std::mutex> hold(task->failureLock);
  // Copied to the worker before the move below; the other order would leave the worker a
  // moved-from value. The task keeps whichever cause any worker recorded last.
  worker->lastFailure = failure;
  task->failure = std::move(failure);
}

void RecordFailure(DownloadTask* task, Failure failure) {
  if (task == nullptr) return;
  std::lock_guard<std::mutex> hold(task->failureLock);
  task->failure = std::move(failure);
}

void MarkRetriesUsedUp(DownloadTask* task, int retries) {
  // Zero or fewer retries means no retry was made, so nothing is marked.
  if (task == nullptr || retries <= 0) return;
  std::lock_guard<std::mutex> hold(task->failureLock);
  // Without a recorded cause there is nothing to annotate, and the task stays at kNone.
  if (task->failure.code == FailureCode::kNone) return;
  task->failure.retriesUsedUp = true;
  // The first attempt plus each retry: retries = 3 gives tries = 4.
  task->failure.tries = retries + 1;
}

Failure LastFailure(const DownloadTask* task) {
  if (task == nullptr) return {};
  std::lock_guard<std::mutex> hold(task->failureLock);
  // Returned as a copy taken under the lock, so the caller can read it while workers keep
  // recording.
  return task->failure;
}

Failure SocketFailure(SocketStatus status) {
  Failure f;
  switch (status) {
    // A wait and a receive that ran out both count as the server no longer answering; only a
    // connect time-out keeps its own code.
    case SocketStatus::kWaitTimeout:
    case SocketStatus::kReceiveTimeout:
      f.code = FailureCode::kTimedOut;
      break;
    case SocketStatus::kConnectTimeout:
      f.code = FailureCode::kConnectTimedOut;
      break;
    case SocketStatus::kPeerClosed:
      f.code = FailureCode::kConnectionClosed;
      break;
    case SocketStatus::kTls:
      f.code = FailureCode::kNetworkError;
      f.detail = "the TLS session failed";
      break;
    case SocketStatus::kSend:
      f.code = FailureCode::kNetworkError;
      f.detail = "sending failed";
      break;
    case SocketStatus::kReceive:
      f.code = FailureCode::kNetworkError;
      f.detail = "receiving failed";
      break;
    case SocketStatus::kBadData:
      f.code = FailureCode::kProtocolError;
      f.detail = "the data does not decode";
      break;
    default: {
      // Any status not named above is a socket error number as its negation: -10060 gives 10060
      // and kTimedOut. Three numbers count as a closed connection. The rest become a network error
      // with the number in the detail, so -111 gives "socket error 111".
      const int number = -static_cast<int>(status);
      if (number == 10054 || number == 10053 || number == 10058) {
        f.code = FailureCode::kConnectionClosed;
      } else if (number == 10060) {
        f.code = FailureCode::kTimedOut;
      } else {
        f.code = FailureCode::kNetworkError;
        f.detail = "socket error " + std::to_string(number);
      }
      break;
    }
  }
  return f;
}

}  // namespace zorvane
