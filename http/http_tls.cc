/*
 * Sets up https on a worker's freshly connected HTTP socket and routes that connection's later
 * reads and sends. StartHttpTls first drops any session the worker still holds, makes the task's
 * TLS context when none exists yet, asks the proxy for a CONNECT tunnel when one is set, and then
 * runs the handshake. On success it stores the session in the worker's state. ReceiveHttpData and
 * SendHttpData go through that stored session and otherwise straight to dataSocket, so
 * StartHttpTls has to run after the connect and before the request is sent.
 */
#include "http/http_tls.h"

#include "engine/events.h"
#include "engine/task.h"
#include "engine/worker_socket.h"
#include "http/http_connection.h"
#include "http/http_message.h"
#include "http/http_state.h"
#include "net/socket.h"
#include "net/tls.h"
#include "net/url.h"

namespace zorvane {

namespace {

// The proxy's answer to CONNECT: ready with the tunnel open, else give up or
// retry with the reason logged. Nothing follows the head until the handshake starts, so
// reading up to its end takes nothing of the server's.
DriverResult ReadTunnelAnswer(Worker* worker) {
  DownloadTask* task = worker->task;
  char head[kHttpHeadBuffer];
  int held = 0;
  for (;;) {
    // Each pass asks for no more than the free room, so the buffer cannot overflow, and the head
    // is looked for again after every read.
    int room = kHttpHeadBuffer - held;
    int readsLeft = 1;
    int r = ReceiveWithTimeout(worker->dataSocket, WorkerStop(worker), room, room,
                               task->replyTimeout, head + held, &readsLeft, nullptr);
    // A raised stop with a successful read has no socket status of its own, so it is reported as
    // kOther.
    if (r < 0 || WorkerStop(worker).Raised()) {
      ReportSocketStatus(worker, r < 0 ? StatusOf(r) : SocketStatus::kOther);
      return DriverResult::kRetry;
    }
    held += r;
    HeadSpan span = FindResponseHead(std::string_view(head, held));
    if (span.found()) {
      std::string text(head + span.start, span.length);
      Log(worker, MaskRequestForLog(text).c_str(), LOG_RECEIVED);
      int status = ParseResponseHead(text).status;
      // Any 2xx status means the tunnel is open and the handshake may start.
      if (status >= 200 && status < 300) return DriverResult::kReady;
      RecordFailure(worker, {.code = FailureCode::kProxyRefused,
                             .status = status,
                             .detail = text.substr(0, text.find_first_of("\r\n"))});
      Logf(worker, LOG_ERROR, "代理服务器拒绝建立隧道, 返回号[%d]", status);
      // A proxy that forbids the tunnel or wants credentials says the same next time.
      return status >= 400 && status < 500 ? DriverResult::kGiveUp : DriverResult::kRetry;
    }
    // A full buffer with no complete head gives up, recording the buffer size in the status field.
    if (held >= kHttpHeadBuffer) {
      RecordFailure(worker, {.code = FailureCode::kHeadTooLong, .status = kHttpHeadBuffer});
      Log(worker, "HTTP返回头部信息过长", LOG_ERROR);
      return DriverResult::kGiveUp;
    }
  }
}

DriverResult OpenTunnel(Worker* worker) {
  const HttpTaskState& http = HttpTask(worker->task);
  std::string request = BuildConnectRequest(
      http.hostText, http.userAgentThroughProxy ? http.userAgent : std::nullopt);
  const std::string& credentials = http.proxyAuthorization;
  // Inserting before the final CR LF puts the line inside the head, e.g. "Host: h\r\n\r\n" becomes
  // "Host: h\r\nProxy-Authorization: ...\r\n\r\n"; this needs the built request to end with the
  // blank line.
  if (!credentials.empty()) request.insert(request.size() - 2, credentials);
  Log(worker, MaskRequestForLog(request).c_str(), LOG_SENT);
  if (!SendHttpRequest(worker->dataSocket, request, worker->task->sendTimeout)) {
    RecordFailure(worker, {.code = FailureCode::kNetworkError, .detail = "the request could not be sent"});
    Log(worker, "发送请求失败", LOG_ERROR);
    return DriverResult::kRetry;
  }
  return ReadTunnelAnswer(worker);
}

// The name or address the certificate must name: the host text without its
// port (and an IPv6 address without its brackets).
std::string ServerName(const std::string& hostText) {
  // Without brackets the port is cut at the first colon, e.g. "example.org:8443" gives
  // "example.org"; with no colon, find yields npos and the whole text is kept.
  return BracketedAddress(hostText).value_or(hostText.substr(0, hostText.find(':')));
}

}  // namespace

DriverResult StartHttpTls(Worker* worker) {
  DownloadTask* task = worker->task;
  // Cleared first so that neither a failed setup nor a plain http connection can read or send
  // through a session left from an earlier connection.
  HttpWorker(worker).tls.reset();
  if (!HttpTask(task).useTls) return DriverResult::kReady;
  // The context is made once per task and kept for every later connection; its failure is told
  // apart by whether TLS is available at all.
  if (!HttpTask(task).tlsContext) {
    std::string error;
    HttpTask(task).tlsContext = CreateTlsContext(HttpTask(task).tlsSettings, &error);
    if (!HttpTask(task).tlsContext) {
      RecordFailure(worker, {.code = TlsAvailable() ? FailureCode::kTlsSetup
                                                    : FailureCode::kTlsUnavailable,
                             .detail = error});
      Logf(worker, LOG_ERROR, "TLS初始化失败: %s", error.c_str());
      return DriverResult::kGiveUp;
    }
  }
  // The tunnel has to stand before the handshake so that the TLS bytes reach the server through
  // the proxy.
  if (HttpTask(task).proxyText) {
    const DriverResult r = OpenTunnel(worker);
    if (r != DriverResult::kReady) return r;
  }
  const std::string name = ServerName(HttpTask(task).hostText);
  // Sessions are kept per server: its host text names it and its port (the
  // connection's port may be a proxy's).
  const std::string serverKey = HttpTask(task).hostText;
  std::unique_ptr<TlsSession> session =
      StartTlsSession(HttpTask(task).tlsContext, worker->dataSocket, name, serverKey);
  if (!session) {
    RecordFailure(worker, {.code = FailureCode::kTlsSetup, .host = name});
    Logf(worker, LOG_ERROR, "TLS初始化失败: %s", name.c_str());
    return DriverResult::kGiveUp;
  }
  HandshakeResult result =
      session->Handshake(task->sendTimeout, task->replyTimeout, WorkerStop(worker));
  switch (result.outcome) {
    case HandshakeOutcome::kDone:
      Logf(worker, LOG_INFO, "TLS握手成功 [%s]", name.c_str());
      if (session->Resumed()) Logf(worker, LOG_INFO, "TLS会话已恢复 [%s]", name.c_str());
      // Only a finished handshake stores the session, and from then on ReceiveHttpData and
      // SendHttpData use it.
      HttpWorker(worker).tls = std::move(session);
      return DriverResult::kReady;
    case HandshakeOutcome::kStopped:
      // A stop is retried with nothing recorded or logged.
      return DriverResult::kRetry;
    case HandshakeOutcome::kTimedOut:
      ReportSocketStatus(worker, result.status);
      return DriverResult::kRetry;
    case HandshakeOutcome::kCertificateRefused:
      // The same server shows the same certificate on every attempt.
      RecordFailure(worker, {.code = FailureCode::kCertificateRejected,
                             .host = name,
                             .detail = result.detail,
                             .certificateProblem = static_cast<int>(result.problem)});
      Logf(worker, LOG_ERROR, "%s%s [%s] (%s)", kCertificateFailurePrefix,
           CertificateProblemText(result.problem), name.c_str(), result.detail.c_str());
      return DriverResult::kGiveUp;
    case HandshakeOutcome::kFailed:
      RecordFailure(worker, {.code = FailureCode::kTlsHandshake,
                             .host = name,
                             .detail = result.detail});
      // With no detail from the TLS layer, the socket status text names the cause.
      if (result.detail.empty()) {
        Logf(worker, LOG_ERROR, "TLS握手失败: %s", StatusText(result.status));
      } else {
        Logf(worker, LOG_ERROR, "TLS握手失败: %s", result.detail.c_str());
      }
      return DriverResult::kRetry;
  }
  // Reached only for an outcome outside the cases above, which is treated as retryable.
  return DriverResult::kRetry;
}

int ReceiveHttpData(Worker* worker, int wanted, int largestRead, int timeoutMs, char* buffer,
                    int* readsLeft, int* receivedSoFar) {
  if (HttpWorker(worker).tls) {
    return ReceiveFromStream(*HttpWorker(worker).tls, WorkerStop(worker), wanted, largestRead,
                             timeoutMs, buffer, readsLeft, receivedSoFar);
  }
  return ReceiveWithTimeout(worker->dataSocket, WorkerStop(worker), wanted, largestRead,
                            timeoutMs, buffer, readsLeft, receivedSoFar);
}

int SendHttpData(Worker* worker, const std::string& data, int sendTimeoutMs) {
  const int length = static_cast<int>(data.size());
  if (HttpWorker(worker).tls)
    return SendAllOnStream(*HttpWorker(worker).tls, sendTimeoutMs, length, data.data());
  return SendAll(worker->dataSocket, sendTimeoutMs, length, data.data());
}

}  // namespace zorvane
