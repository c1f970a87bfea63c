// What the HTTP driver keeps for a task and for each of its workers.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/protocol_state.h"
#include "engine/task.h"
#include "http/chunked_decoder.h"
#include "http/cookie_jar.h"
#include "http/http_message.h"
#include "net/tls.h"

namespace zorvane {

// Written by the first worker's HttpOpen before other workers exist;
// extraLine is dropped by the block requests under httpLock.
struct HttpTaskState : ProtocolState {
  std::optional<std::string> proxyText;  // host[:port], without credentials
  // "Proxy-Authorization: Basic ..." with its CR LF for the proxy's
  // credentials; empty: none.
  std::string proxyAuthorization;
  std::string requestTarget;
  std::string hostText;
  std::optional<std::string> refererText;
  bool sendReferer = true;  // false: no Referer line, whatever refererText holds
  std::optional<std::string> userAgent;
  bool userAgentThroughProxy = false;  // userAgent goes to the proxy as well
  std::string extraHeaders;  // complete lines, each with its CR LF; empty: none
  // The address's own scheme and host text: the caller's secret header lines
  // go there only, unless locationTrusted.
  bool originTls = false;
  std::string originHost;
  bool locationTrusted = false;      // TaskParam::locationTrusted
  bool allowHttpsDowngrade = false;  // TaskParam::allowHttpsDowngrade
  // Cookies the servers of the redirects set; the first worker's HttpOpen
  // alone uses it.
  CookieJar cookies;
  // TaskParam::cookieJar: in place of `cookies`, for every request and answer.
  std::shared_ptr<SharedCookieJar> sharedCookies;
  // Basic credentials for the address's host (authHost, authTls) only; sent
  // once a 401 of that host asked for them (authorize).
  std::optional<std::string> httpUser;
  std::string httpPassword;
  std::string authHost;
  bool authTls = false;
  std::atomic<int> authorize{0};
  std::mutex httpLock;
  std::optional<std::string> extraLine;
  // "If-Modified-Since: <date>\r\n" for the first request; absent: none.
  std::optional<std::string> ifModifiedSinceLine;
  // Under httpLock: the validators of the first block answer that named
  // another version of the file than the probe's; empty: none yet.
  std::string otherValidators;
  // Under httpLock: where a redirect from https to plain http led, when one
  // was followed (allowHttpsDowngrade); empty otherwise.
  std::string downgradedTo;
  // https: requests go over TLS (through a proxy's tunnel when there is a
  // proxy). The context is made by the first https connection, in HttpOpen.
  bool useTls = false;
  TlsSettings tlsSettings;
  std::shared_ptr<TlsContext> tlsContext;
  bool modernHttp = false;  // TaskParam::modernHttp
  int resolveTries = 0;     // TaskParam::resolveTries
  // The probe's answer offered byte ranges ("Accept-Ranges: bytes").
  bool rangesOffered = false;
  // The first byte that extraLine asks for with a Range line of its own (a
  // part of a resource fetched whole, as a byte range of a playlist): a 206
  // to the first request is taken when it starts there.
  std::int64_t askedFrom = 0;
};

struct HttpWorkerState : ProtocolState {
  HttpResponseInfo response;                // of the latest HttpOpen
  std::string statusLine;                   // of the latest answer read, without its line end
  int resolveFailures = 0;                  // lookups of the server's name that failed
  std::shared_ptr<ChunkedDecoder> chunked;  // the body comes in the chunked coding
  std::unique_ptr<TlsSession> tls;          // https: the session over dataSocket
  // The first request asked for a closed range from the file's start and its
  // answer holds bytes 0 up to here (the file's size at most); -1 otherwise.
  std::int64_t firstRangeEnd = -1;
};

inline HttpTaskState& HttpTask(DownloadTask* task) {
  return StateOf<HttpTaskState>(task->protocol);
}
inline const HttpTaskState& HttpTask(const DownloadTask* task) {
  return StateOf<HttpTaskState>(task->protocol);
}
inline HttpWorkerState& HttpWorker(Worker* worker) {
  return StateOf<HttpWorkerState>(worker->protocol);
}
inline const HttpWorkerState& HttpWorker(const Worker* worker) {
  return StateOf<HttpWorkerState>(worker->protocol);
}

}  // namespace zorvane
