#include "http/http_connection.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "engine/block_table.h"
#include "engine/control_file.h"
#include "engine/events.h"
#include "engine/file_names.h"
#include "engine/local_file.h"
#include "engine/task.h"
#include "engine/worker_socket.h"
#include "http/basic_auth.h"
#include "http/chunked_decoder.h"
#include "http/content_range.h"
#include "http/cookie_jar.h"
#include "http/disposition.h"
#include "http/header_fields.h"
#include "http/http_state.h"
#include "http/location.h"
#include "http/retry_after.h"
#include "http/http_tls.h"
#include "net/socket.h"
#include "net/url.h"

namespace zorvane {

namespace {

constexpr const char* kFileChanged = "服务器上的文件已改变, 放弃下载";
constexpr const char* kCredentialsRefused = "服务器拒绝了用户名或密码";
constexpr const char* kRangesRefused = "服务器不支持分段下载, 改为单连接下载";
constexpr const char* kValidatorsPerConnection =
    "服务器对不同的连接给出了不同的文件标识(ETag/Last-Modified), 放弃下载";
constexpr const char* kLengthsDiffer = "返回的文件长度不一致, 放弃下载";
constexpr const char* kMultipleRanges = "服务器返回了多个数据范围, 放弃下载";
constexpr const char* kMultipleRangesText =
    "the server answered with multiple ranges (multipart/byteranges) where one was asked for";
constexpr const char* kLengthsDifferText =
    "the server sent Content-Length fields with different values";

// Transfer codings other than chunked (gzip, deflate, compress) are not
// decoded here: an answer in one is refused, never saved as the file.
bool OnlyChunkedCoding(std::string_view head) {
  for (const std::string& field : FindHeaderFields(head, "Transfer-Encoding")) {
    std::string_view value = field;
    while (!value.empty()) {
      const std::size_t comma = value.find(',');
      std::string_view item = value.substr(0, comma);
      item = item.substr(0, item.find(';'));
      while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
      while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
      if (!item.empty() && !SameLetters(item, "chunked") && !SameLetters(item, "identity")) {
        return false;
      }
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  }
  return true;
}

// Ready, or give up with the reason logged when the answer's body is in a
// transfer coding the engine does not decode.
DriverResult CheckTransferCoding(Worker* worker, std::string_view head) {
  if (OnlyChunkedCoding(head)) return DriverResult::kReady;
  RecordFailure(worker, {.code = FailureCode::kProtocolError,
                         .detail = "the server sent the file in a transfer coding that is not "
                                   "decoded here (" +
                                   FindHeaderFields(head, "Transfer-Encoding").front() + ")"});
  Logf(worker, LOG_ERROR, "不支持的传输编码[%s], 放弃下载",
       FindHeaderFields(head, "Transfer-Encoding").front().c_str());
  return DriverResult::kGiveUp;
}

// A 206 whose body is a multipart/byteranges message: several parts, each
// with its own range, where one plain range was asked for (or none).
bool MultipleRanges(std::string_view head) {
  std::optional<std::string> type = FindHeaderField(head, "Content-Type");
  constexpr std::string_view kMultipart = "multipart/byteranges";
  return type && type->size() >= kMultipart.size() &&
         SameLetters(std::string_view(*type).substr(0, kMultipart.size()), kMultipart);
}

// A 206 to the first request, which asked for no range: the server sent part
// of the file on its own. Its Content-Range gives the file's size; a part
// from the file's start is the first bytes of block 0, the rest is asked for
// as usual. Any other part is refused. Ready with *total set, or give up
// with the reason logged.
DriverResult UnaskedPartial(Worker* worker, std::string_view head, std::int64_t* total) {
  if (MultipleRanges(head)) {
    RecordFailure(worker, {.code = FailureCode::kProtocolError, .detail = kMultipleRangesText});
    Log(worker, kMultipleRanges, LOG_ERROR);
    return DriverResult::kGiveUp;
  }
  std::optional<std::string> value = FindHeaderField(head, "Content-Range");
  std::optional<ContentRange> got = value ? ParseContentRange(*value) : std::nullopt;
  if (!got || got->first != HttpTask(worker->task).askedFrom || got->total < 0) {
    RecordFailure(worker, {.code = FailureCode::kWrongRange,
                           .detail = "a part (Content-Range: " + value.value_or("") +
                                     ") where none was asked for"});
    Logf(worker, LOG_ERROR, "未请求分段却返回了数据范围[%s], 放弃下载",
         value ? value->c_str() : "");
    return DriverResult::kGiveUp;
  }
  Logf(worker, LOG_INFO, "服务器只返回了文件的开头部分[%s]", value->c_str());
  *total = got->total;
  return DriverResult::kReady;
}

// The bytes the first request asks for as a closed range from the file's
// start; 0: the whole file. Beside a control file (a download to be
// continued) one byte tells the size, and nothing the file holds already is
// fetched again.
std::int64_t FirstRangeLength(const DownloadTask* task) {
  if (!HttpTask(task).modernHttp || task->settings.firstRange <= 0) return 0;
  const bool continued =
      task->resume.enabled && ControlFileExists(ControlFilePath(CompletedLocalPath(task)));
  if (continued) return 1;
  return task->settings.firstRange;
}

// A partial answer to the first request's closed range of `asked` bytes: one
// part from the file's start, no longer than asked, with the file's size. The
// end of the bytes it holds, or -1 for any other answer.
std::int64_t FirstRangeAnswered(std::string_view head, const HttpResponseInfo& response,
                                std::int64_t asked, bool chunked) {
  if (MultipleRanges(head)) return -1;
  std::optional<std::string> value = FindHeaderField(head, "Content-Range");
  std::optional<ContentRange> got = value ? ParseContentRange(*value) : std::nullopt;
  if (!got || got->first != 0 || got->total <= 0) return -1;
  if (got->last + 1 > std::min(asked, got->total)) return -1;
  if (!chunked && response.contentLength >= 0 && response.contentLength != got->length()) return -1;
  return got->last + 1;
}

// A body in the chunked coding gets a decoder, which decodes the bytes that
// came with the head in place; any other body none. Give up, logged, when
// the coding is broken.
DriverResult StartBody(Worker* worker, bool chunked, char* body, int* bodyCount) {
  HttpWorker(worker).chunked.reset();
  if (!chunked) return DriverResult::kReady;
  HttpWorker(worker).chunked = std::make_shared<ChunkedDecoder>();
  std::size_t data = 0;
  if (HttpWorker(worker).chunked->Decode(body, static_cast<std::size_t>(*bodyCount), &data) ==
      ChunkedDecoder::Result::kError) {
    RecordFailure(worker, {.code = FailureCode::kProtocolError,
                           .detail = "the chunked coding of the answer is broken"});
    Log(worker, "分块传输编码错误", LOG_ERROR);
    return DriverResult::kGiveUp;
  }
  *bodyCount = static_cast<int>(data);
  return DriverResult::kReady;
}

bool ChunkedBody(std::string_view head) {
  std::optional<std::string> coding = FindHeaderField(head, "Transfer-Encoding");
  return coding && HeaderListHas(*coding, "chunked");
}

bool StopAsked(const Worker* worker) {
  return worker->state.load() == WorkerState::kStopAsked || worker->task->stopRequested.load() == 1;
}

// Connects the worker's data socket to the task's server address and port,
// and for https starts TLS over it; the connect texts are logged here. The
// first request's connection makes the address that accepted the one later
// connections try first. A failure ends as StartHttpTls's do.
DriverResult Connect(Worker* worker, const char* successFormat, bool firstRequest) {
  HttpWorker(worker).tls.reset();
  std::string connected;
  if (ConnectToTaskServer(worker, worker->dataSocket, &connected) != SocketStatus::kOk) return DriverResult::kRetry;
  DownloadTask* task = worker->task;
  if (firstRequest) task->serverAddress = connected;
  Logf(worker, LOG_INFO, successFormat, AddressForText(connected).c_str(),
       static_cast<int>(task->serverPort));
  return StartHttpTls(worker);
}

// A new socket for the next request of HttpOpen; false when none was made.
bool FreshConnection(Worker* worker) {
  HttpWorker(worker).tls.reset();
  CloseSocket(worker->dataSocket);
  worker->dataSocket = CreateSocket();
  HttpWorker(worker).response = HttpResponseInfo{};
  return worker->dataSocket >= 0;
}

// Credentials go only to the host and scheme the address named, and only
// after that server asked for them.
bool AuthorizesHere(const DownloadTask* task) {
  const HttpTaskState& http = HttpTask(task);
  return http.httpUser && http.authorize.load() == 1 && http.hostText == http.authHost &&
         http.useTls == http.authTls;
}

// Host (lower case, no brackets) and port of a host text; the scheme's port
// when it names none.
std::pair<std::string, int> HostAndPort(const std::string& hostText, bool tls) {
  std::string_view text = hostText;
  const std::size_t at = text.rfind('@');
  if (at != std::string_view::npos) text.remove_prefix(at + 1);
  const std::size_t bracket = text.rfind(']');
  const std::size_t colon = text.find(':', bracket == std::string_view::npos ? 0 : bracket);
  int port = tls ? 443 : 80;
  if (colon != std::string_view::npos && colon + 1 < text.size()) {
    port = AtoiRule(std::string(text.substr(colon + 1)).c_str());
  }
  return {CookieHost(hostText), port};
}

// The request goes to the address's own scheme, host and port.
bool AtOrigin(const DownloadTask* task) {
  const HttpTaskState& http = HttpTask(task);
  return http.useTls == http.originTls &&
         HostAndPort(http.hostText, http.useTls) == HostAndPort(http.originHost, http.originTls);
}

// Header lines that carry the caller's secrets.
bool IsSecretLine(std::string_view line) {
  const std::string_view name = line.substr(0, line.find(':'));
  return SameLetters(name, "Authorization") || SameLetters(name, "Cookie") ||
         SameLetters(name, "Proxy-Authorization");
}

// Whether the caller's secret lines may go with the next request: to the
// address's own origin, or anywhere a redirect leads when the caller trusts
// it, but never in clear once the address was https.
bool SecretsGoHere(const DownloadTask* task) {
  const HttpTaskState& http = HttpTask(task);
  if (AtOrigin(task)) return true;
  return http.locationTrusted && !(http.originTls && !http.useTls);
}

// The caller's own header lines for the next request: all of them, or all
// but the secret ones where those may not go.
std::string OwnHeaders(const DownloadTask* task) {
  const std::string& lines = HttpTask(task).extraHeaders;
  if (SecretsGoHere(task)) return lines;
  std::string kept;
  std::size_t begin = 0;
  while (begin < lines.size()) {
    std::size_t end = lines.find("\r\n", begin);
    end = end == std::string::npos ? lines.size() : end + 2;
    const std::string_view line = std::string_view(lines).substr(begin, end - begin);
    if (!IsSecretLine(line)) kept += line;
    begin = end;
  }
  return kept;
}

// Requests go to a proxy in its form only without TLS: through a tunnel they
// have the direct form.
bool ProxyForm(const DownloadTask* task) {
  return HttpTask(task).proxyText && !HttpTask(task).useTls;
}

// Builds, logs and sends a request; a failure with the reason logged.
DriverResult SendRequest(Worker* worker, const std::optional<std::string>& extraLine) {
  DownloadTask* task = worker->task;
  const HttpTaskState& http = HttpTask(task);
  std::string headers = OwnHeaders(task);
  if (AuthorizesHere(task)) headers += BasicAuthorizationLine(*http.httpUser, http.httpPassword);
  if (ProxyForm(task)) headers += http.proxyAuthorization;
  if (http.sharedCookies) {
    // RFC 6265 decides where each goes: its host or domain, its path, and
    // for a Secure one a request over TLS.
    const std::string cookies = http.sharedCookies->CookiesFor(
        CookieHost(http.hostText), TargetPath(http.requestTarget), http.useTls,
        static_cast<std::int64_t>(std::time(nullptr)));
    if (!cookies.empty()) headers += "Cookie: " + cookies + "\r\n";
  }
  std::string request =
      BuildHttpRequest(ProxyForm(task) ? http.proxyText : std::nullopt, http.requestTarget,
                       http.hostText, http.sendReferer ? http.refererText : std::nullopt,
                       http.userAgent, extraLine, headers, http.userAgentThroughProxy);
  if (request.size() > static_cast<size_t>(kMaxHttpRequest)) {
    RecordFailure(worker, {.code = FailureCode::kRequestTooLong});
    Logf(worker, LOG_ERROR, "请求过长(%zu字节), 放弃下载", request.size());
    return DriverResult::kGiveUp;
  }
  Log(worker, MaskRequestForLog(request).c_str(), LOG_SENT);
  if (!RequestSent(SendHttpData(worker, request, task->sendTimeout))) {
    RecordFailure(worker, {.code = FailureCode::kNetworkError, .detail = "the request could not be sent"});
    Log(worker, "发送请求失败", LOG_ERROR);
    return DriverResult::kRetry;
  }
  return DriverResult::kReady;
}

// Reads until a whole head is in `head`, logs it and parses it; ready with
// *held, *span and *response set, retry on a failure or a stop (its status
// logged), give up when the head does not fit. Each read asks for at most kHttpHeadBuffer
// bytes, so that the body bytes read with the head fit a body buffer.
DriverResult ReadHead(Worker* worker, std::string* head, int* held, HeadSpan* span,
             HttpResponseInfo* response) {
  DownloadTask* task = worker->task;
  const bool modern = HttpTask(task).modernHttp;
  const int limit = modern ? kModernHttpHeadLimit : kHttpHeadBuffer;
  head->resize(static_cast<size_t>(limit));
  *held = 0;
  int interim = 0;
  int interimBytes = 0;
  for (;;) {
    int room = std::min(limit - *held, kHttpHeadBuffer);
    int readsLeft = 1;
    int r = ReceiveHttpData(worker, room, room, task->replyTimeout, head->data() + *held,
                            &readsLeft, nullptr);
    if (r < 0 || StopAsked(worker)) {
      ReportSocketStatus(worker, r < 0 ? StatusOf(r) : SocketStatus::kOther);
      return DriverResult::kRetry;
    }
    *held += r;
    for (;;) {
      // Today's servers may end lines with a bare LF (RFC 9112, 2.2); such a
      // head is read as if CR LF ended its lines.
      *span = modern ? FindResponseHeadAnyLineEnd(std::string_view(head->data(), *held))
                     : FindResponseHead(std::string_view(head->data(), *held));
      if (!span->found()) break;
      if (modern) *held = WithCrLfLineEnds(head, *held, span);
      const std::string_view text(head->data() + span->start, *held - span->start);
      Log(worker, MaskRequestForLog(std::string(text.substr(0, span->length))).c_str(),
          LOG_RECEIVED);
      HttpWorker(worker).statusLine =
          std::string(text.substr(0, std::min(text.find_first_of("\r\n"), text.size())));
      *response = ParseResponseHead(text);
      if (modern) CompleteResponseHead(text.substr(0, span->length), response);
      if (const HttpTaskState& http = HttpTask(task); http.sharedCookies) {
        // Every answer's cookies, from the host that was asked, under the path asked for.
        std::vector<std::string> setCookies = response->setCookies;
        if (setCookies.empty() && response->setCookie) setCookies.push_back(*response->setCookie);
        const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
        for (const std::string& cookie : setCookies) {
          http.sharedCookies->Take(cookie, CookieHost(http.hostText),
                                   TargetPath(http.requestTarget), now);
        }
      }
      // 1xx answers are interim (RFC 9110, 15.2): the final one follows on
      // the same connection. 101 would switch protocols, which was not asked.
      const bool interimAnswer = response->status >= 100 && response->status < 200 &&
                                 response->status != 101;
      if (!modern || !interimAnswer) return DriverResult::kReady;
      interimBytes += span->bodyStart;
      if (++interim > kMaxInterimAnswers || interimBytes > limit) {
        RecordFailure(worker, {.code = FailureCode::kProtocolError,
                               .detail = "the server sent too many interim (1xx) answers"});
        Log(worker, "临时应答过多, 放弃下载", LOG_ERROR);
        return DriverResult::kGiveUp;
      }
      head->erase(0, static_cast<size_t>(span->bodyStart));
      *held -= span->bodyStart;
      head->resize(static_cast<size_t>(limit));
    }
    if (*held >= limit) {
      RecordFailure(worker, {.code = FailureCode::kHeadTooLong, .status = limit});
      Log(worker, "HTTP返回头部信息过长", LOG_ERROR);
      return DriverResult::kGiveUp;
    }
  }
}

// The head of an answer, from its status line through the blank line.
std::string_view HeadText(const std::string& head, const HeadSpan& span) {
  return std::string_view(head).substr(span.start, span.length);
}

// 503 and 429 ask the client to come back later: the wait the server names
// (capped), else the engine's retry wait. Always a retry.
DriverResult RetryLater(Worker* worker, int status, std::string_view head) {
  std::optional<std::string> value = FindHeaderField(head, "Retry-After");
  std::optional<std::int64_t> seconds =
      value ? ParseRetryAfter(*value, static_cast<std::int64_t>(std::time(nullptr)))
            : std::nullopt;
  if (seconds) {
    worker->serverRetryWaitMs =
        static_cast<int>(std::min<std::int64_t>(*seconds, kMaxServerRetryWaitMs / 1000) * 1000);
  }
  RecordFailure(worker, {.code = FailureCode::kServerBusy,
                         .status = status,
                         .detail = HttpWorker(worker).statusLine});
  Logf(worker, LOG_ERROR, "服务器暂时无法处理请求, 返回号[%d]", status);
  return DriverResult::kRetry;
}

// A validator of a block answer against the probe's: another value means
// another version of the file.
bool SameValidator(const std::string& probe, std::string_view head, const char* name) {
  if (probe.empty()) return true;
  std::optional<std::string> answer = FindHeaderField(head, name);
  return !answer || *answer == probe;
}

// The end of an answer whose status the download cannot use; always gives up.
DriverResult RefuseStatus(Worker* worker, int status) {
  RecordFailure(worker, {.code = FailureCode::kHttpStatus,
                         .status = status,
                         .detail = HttpWorker(worker).statusLine});
  if (status == 400 || status == 403 || status == 404) {
    Log(worker, "出现错误", LOG_ERROR);
  } else {
    Logf(worker, LOG_ERROR, "暂时不支持的返回, 返回号[%d]", status);
  }
  return DriverResult::kGiveUp;
}

// Hands the body bytes that came with the head to the caller.
void CopyBody(const std::string& head, int held, const HeadSpan& span, char* body,
              int* bodyCount) {
  int n = held - span.bodyStart;
  if (n > 0) std::memcpy(body, head.data() + span.bodyStart, static_cast<size_t>(n));
  *bodyCount = n > 0 ? n : 0;
}

// Sets the task's server addresses to those `name` resolves to; a retry,
// with the failure logged with failedText, when it resolves to nothing.
DriverResult ResolveServer(Worker* worker, const std::string& name, const char* resolvingFormat,
                  const char* failedFormat, const std::string& failedText, FailureCode kind) {
  DownloadTask* task = worker->task;
  Logf(worker, LOG_INFO, resolvingFormat, name.c_str());
  std::vector<std::string> addresses = ResolveHostAddresses(name.c_str(), task->addressFamily);
  if (addresses.empty()) {
    RecordFailure(worker, {.code = kind, .host = failedText});
    Logf(worker, LOG_ERROR, failedFormat, failedText.c_str());
    return DriverResult::kRetry;
  }
  task->serverAddress = addresses.front();
  task->serverAddresses = std::move(addresses);
  return DriverResult::kReady;
}

// The server's address for the first request: the proxy's, or the host's; a
// retry with the reason logged when there is none.
DriverResult FindServer(Worker* worker) {
  DownloadTask* task = worker->task;
  task->serverAddresses.clear();
  if (HttpTask(task).proxyText) {
    const std::string& proxy = *HttpTask(task).proxyText;
    std::string host = proxy;
    task->serverPort = 80;
    size_t colon = proxy.rfind(':');
    size_t bracket = proxy.rfind(']');
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
      host = proxy.substr(0, colon);
      task->serverPort = static_cast<std::uint16_t>(AtoiRule(proxy.c_str() + colon + 1));
    }
    if (std::optional<std::string> v6 = BracketedAddress(host)) host = *v6;
    if (IsDottedIPv4(host.c_str()) || IsIPv6Literal(host)) {
      task->serverAddress = host;
      return DriverResult::kReady;
    }
    return ResolveServer(worker, host, "正在代理服务器解析域名 [%s]", "解析代理服务器域名 [%s]出错",
                         proxy, FailureCode::kProxyNameNotResolved);
  }
  if (IsDottedIPv4(HttpTask(task).hostText.c_str())) {
    task->serverAddress = HttpTask(task).hostText;
    return DriverResult::kReady;
  }
  // The port of an IPv6 address was read with the address.
  if (std::optional<std::string> v6 = BracketedAddress(HttpTask(task).hostText)) {
    task->serverAddress = *v6;
    return DriverResult::kReady;
  }
  std::string name = HttpTask(task).hostText;
  size_t colon = name.find(':');
  if (colon != std::string::npos) {
    task->serverPort = static_cast<std::uint16_t>(AtoiRule(name.c_str() + colon + 1));
    name.resize(colon);
  }
  return ResolveServer(worker, name, "正在解析域名 [%s]", "解析域名 [%s]出错", name,
                       FailureCode::kNameNotResolved);
}

// The scheme and host text of the task's server, as an address begins.
std::string Origin(const DownloadTask* task) {
  return (HttpTask(task).useTls ? "https://" : "http://") + HttpTask(task).hostText;
}

bool HasOtherScheme(const std::string& location) {
  size_t colon = location.find("://");
  if (colon == std::string::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    char c = location[i];
    bool schemeChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!schemeChar) return false;
  }
  return true;
}

}  // namespace

std::string MaskRequestForLog(const std::string& text) {
  // Cookie and authorization values are credentials: the log shows that one
  // was sent or received, never its value.
  std::string out;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find("\r\n", begin);
    size_t lineEnd = end == std::string::npos ? text.size() : end;
    std::string line = text.substr(begin, lineEnd - begin);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (name == "cookie" || name == "set-cookie" || name == "authorization" ||
          name == "proxy-authorization") {
        line = line.substr(0, colon + 1) + " ******";
      }
    }
    out += line;
    if (end == std::string::npos) break;
    out += "\r\n";
    begin = end + 2;
  }
  return out;
}

bool RequestSent(int sendResult) {
  return !IsStatus(sendResult, SocketStatus::kWait) && !IsStatus(sendResult, SocketStatus::kSend) &&
         !IsStatus(sendResult, SocketStatus::kNotReady);
}

bool SendHttpRequest(int socket, const std::string& request, int sendTimeoutMs) {
  return RequestSent(
      SendAll(socket, sendTimeoutMs, static_cast<int>(request.size()), request.data()));
}

bool FollowRedirect(DownloadTask* task, const HttpResponseInfo& response, bool proxyUsed) {
  std::vector<std::string> setCookies = response.setCookies;
  if (setCookies.empty() && response.setCookie) setCookies.push_back(*response.setCookie);
  for (const std::string& cookie : setCookies) {
    if (!MakeCookieLine(cookie)) return false;
  }
  // The cookies belong to the host that set them, under the path asked for.
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  {
    HttpTaskState& http = HttpTask(task);
    const std::string host = CookieHost(http.hostText);
    const std::string path = TargetPath(http.requestTarget);
    for (const std::string& cookie : setCookies) http.cookies.Take(cookie, host, path, now);
  }
  if (LocationProblem(*response.location)) return false;
  std::string location = *response.location;
  if (HttpTask(task).modernHttp) {
    // Resolved against the address asked, as every reference is (RFC 3986, 5).
    std::optional<std::string> resolved =
        ResolveLocation(Origin(task) + TargetPath(HttpTask(task).requestTarget), location);
    if (!resolved) return false;
    location = *resolved;
  }
  const bool absolute = location.rfind("http://", 0) == 0 || location.rfind("https://", 0) == 0;
  if (absolute) {
    ParsedUrl parsed = ParseUrl(location.c_str());
    if (parsed.kind != URL_HTTP || !parsed.host) return false;
    HttpTask(task).useTls = parsed.tls;
    HttpTask(task).hostText = *parsed.host;
    task->serverPort = parsed.port;
    HttpTask(task).requestTarget = proxyUsed && !parsed.tls ? location : parsed.path.value_or("/");
    HttpTask(task).refererText = CutAtLastSlash(location);
  } else if (HasOtherScheme(location)) {
    // ftp:// and the like: not followed by an HTTP worker.
    return false;
  } else if (!location.empty() && location[0] == '/') {
    // An absolute path replaces the whole path of the target.
    std::string origin = Origin(task);
    HttpTask(task).requestTarget =
        proxyUsed && !HttpTask(task).useTls ? origin + location : location;
    HttpTask(task).refererText = CutAtLastSlash(origin + location);
  } else {
    std::string& target = HttpTask(task).requestTarget;
    size_t slash = target.rfind('/');
    target = slash == std::string::npos ? location : target.substr(0, slash + 1) + location;
    HttpTask(task).refererText = CutAtLastSlash(Origin(task) + "/" + location);
  }
  // The next request carries the cookies that belong where it goes.
  HttpTaskState& http = HttpTask(task);
  if (http.sharedCookies) return true;  // sent from the task's jar by each request
  const std::string cookies = http.cookies.CookiesFor(
      CookieHost(http.hostText), TargetPath(http.requestTarget), http.useTls, now);
  std::lock_guard<std::mutex> hold(http.httpLock);
  if (cookies.empty()) {
    http.extraLine.reset();
  } else {
    http.extraLine = "Cookie: " + cookies + "\r\n";
  }
  return true;
}

DriverResult HttpOpen(Worker* worker, char* body, int* bodyCount) {
  if (worker == nullptr || body == nullptr || bodyCount == nullptr) return DriverResult::kRetry;
  DownloadTask* task = worker->task;
  *bodyCount = 0;
  // Cleared when the server's answer to the closed range cannot be used: the
  // request is sent again for the whole file.
  bool askRange = true;
  for (int redirects = 0;; ++redirects) {
    HttpWorker(worker).firstRangeEnd = -1;
    // Never cut: a target that is too long is refused whole when the request
    // is built.
    HttpTask(task).requestTarget = EscapeSpaces(HttpTask(task).requestTarget, kMaxHttpRequest + 1);
    if (FindServer(worker) != DriverResult::kReady) {
      // A name that does not resolve seldom starts to within a retry wait.
      const bool enough = HttpTask(task).resolveTries > 0 &&
                          ++HttpWorker(worker).resolveFailures >= HttpTask(task).resolveTries;
      return enough ? DriverResult::kGiveUp : DriverResult::kRetry;
    }
    Logf(worker, LOG_INFO,
         HttpTask(task).proxyText ? "正在连接代理服务器 [%s:%d]" : "正在连接 [%s:%d]",
         AddressForText(task->serverAddress).c_str(), static_cast<int>(task->serverPort));
    if (DriverResult c = Connect(worker, "连接 [%s:%d]成功", true); c != DriverResult::kReady) {
      return c;
    }

    std::optional<std::string> extraLine;
    {
      std::lock_guard<std::mutex> hold(HttpTask(task).httpLock);
      extraLine = HttpTask(task).extraLine;
    }
    if (const auto& line = HttpTask(task).ifModifiedSinceLine; line) {
      extraLine = extraLine.value_or("") + *line;
    }
    const std::int64_t asked = askRange ? FirstRangeLength(task) : 0;
    if (asked > 0) {
      extraLine = "Range: bytes=0-" + std::to_string(asked - 1) + "\r\n" + extraLine.value_or("");
    }
    const DriverResult sent = SendRequest(worker, extraLine);
    if (sent != DriverResult::kReady) return sent;

    std::string head;
    int held = 0;
    HeadSpan span;
    const DriverResult r = ReadHead(worker, &head, &held, &span, &HttpWorker(worker).response);
    if (r != DriverResult::kReady) return r;
    const HttpResponseInfo& response = HttpWorker(worker).response;
    const std::string_view text = HeadText(head, span);
    std::int64_t rangeEnd = -1;
    if (asked > 0 && (response.status == 206 || response.status == 416)) {
      // An empty file has no byte to give (416), and an answer without the
      // size or with another part tells too little: the whole file is asked
      // for as the engine always has.
      if (response.status == 206) {
        rangeEnd = FirstRangeAnswered(text, response, asked, ChunkedBody(text));
      }
      if (rangeEnd < 0) {
        Logf(worker, LOG_INFO, "服务器未按请求返回文件开头的数据范围(返回号[%d]), 改为请求整个文件",
             response.status);
        askRange = false;
        if (!FreshConnection(worker)) return DriverResult::kGiveUp;
        continue;
      }
    }

    if (response.contentDisposition) {
      std::string path = GetTaskLocalPath(task);
      // filename* carries the name in UTF-8 (RFC 6266); filename is its
      // fallback for old clients.
      std::optional<std::string> offered =
          DispositionEncodedFileName(*response.contentDisposition);
      if (!offered) offered = DispositionFileName(*response.contentDisposition);
      // The server names the file at most once, and only as a plain name
      // inside the chosen folder.
      std::optional<std::string> name = offered ? SafeFileName(*offered) : std::nullopt;
      if (name && !path.empty() && path.back() == '/') {
        SetTaskLocalPath(task, AppendFileName(path, *name));
      }
    }

    const int status = response.status;
    const bool modern = HttpTask(task).modernHttp;
    if (status == 200 || status == 206 || (modern && status == 204)) {
      if (response.contentLengthConflict) {
        RecordFailure(worker, {.code = FailureCode::kInvalidLength, .detail = kLengthsDifferText});
        Log(worker, kLengthsDiffer, LOG_ERROR);
        return DriverResult::kGiveUp;
      }
      if (response.contentLengthInvalid) {
        RecordFailure(worker, {.code = FailureCode::kInvalidLength});
        Log(worker, "返回的文件长度无效", LOG_ERROR);
        return DriverResult::kGiveUp;
      }
      if (CheckTransferCoding(worker, text) != DriverResult::kReady) return DriverResult::kGiveUp;
      std::int64_t total = status == 204 ? 0 : response.contentLength;
      if (rangeEnd >= 0) {
        // The part asked for: the size is the one the part names, and the
        // server takes ranges, whatever its Accept-Ranges says.
        total = ParseContentRange(*FindHeaderField(text, "Content-Range"))->total;
        HttpWorker(worker).firstRangeEnd = rangeEnd;
        task->rangesConfirmed = 1;
      } else if (modern && status == 206 && UnaskedPartial(worker, text, &total) != DriverResult::kReady) {
        return DriverResult::kGiveUp;
      }
      task->totalSize = total;
      task->etag = FindHeaderField(text, "ETag").value_or("");
      task->lastModified = FindHeaderField(text, "Last-Modified").value_or("");
      if (modern) {
        std::optional<std::string> ranges = FindHeaderField(text, "Accept-Ranges");
        if (ranges && HeaderListHas(*ranges, "none")) task->rangesRefused = 1;
        HttpTask(task).rangesOffered = ranges && HeaderListHas(*ranges, "bytes");
        if (rangeEnd >= 0) {
          task->rangesRefused = 0;
          HttpTask(task).rangesOffered = true;
        } else if (asked > 0 && status == 200 && task->rangesRefused.exchange(1) == 0) {
          // The whole file where a part was asked for: the server ignores Range.
          Log(worker, kRangesRefused, LOG_INFO);
        }
      }
      if (status != 204) CopyBody(head, held, span, body, bodyCount);
      const bool chunked = modern && (status == 200 || rangeEnd >= 0) && ChunkedBody(text);
      // The length of a chunked whole-file answer is the decoder's to find; a
      // Content-Length beside it is no length of the file (RFC 9112, 6.3).
      if (chunked && rangeEnd < 0) task->totalSize = -1;
      return StartBody(worker, chunked, body, bodyCount);
    }
    const bool redirect = status == 301 || status == 302 ||
                          (modern && (status == 303 || status == 307 || status == 308));
    if (redirect) {
      if (!response.location) {
        RecordFailure(worker, {.code = FailureCode::kRedirectInvalid, .status = status});
        Log(worker, "获得重定向信息错误", LOG_ERROR);
        return DriverResult::kGiveUp;
      }
      if (std::optional<std::string> problem = LocationProblem(*response.location)) {
        const bool lineBreak = response.location->find_first_of("\r\n") != std::string::npos;
        RecordFailure(worker, {.code = FailureCode::kRedirectInvalid,
                               .status = status,
                               .detail = lineBreak ? "a redirect whose Location holds a line break "
                                                     "(refused)"
                                                   : "a redirect to a port outside 1..65535"});
        Log(worker, problem->c_str(), LOG_ERROR);
        return DriverResult::kGiveUp;
      }
      Logf(worker, LOG_ERROR, "重定向到 [%s]", response.location->c_str());
      if (redirects + 1 > kMaxRedirects) {
        RecordFailure(worker, {.code = FailureCode::kTooManyRedirects, .status = kMaxRedirects});
        Logf(worker, LOG_ERROR, "重定向次数超过%d次, 放弃下载", kMaxRedirects);
        return DriverResult::kGiveUp;
      }
      const bool wasTls = HttpTask(task).useTls;
      if (!FollowRedirect(task, response, HttpTask(task).proxyText.has_value())) {
        RecordFailure(worker, {.code = FailureCode::kRedirectUnsupported,
                               .detail = *response.location});
        Log(worker, "COOKIE过长或获得重定向信息错误或不支持的协议", LOG_ERROR);
        return DriverResult::kGiveUp;
      }
      if (wasTls && !HttpTask(task).useTls) {
        // What follows would go in clear, readable and changeable on the way.
        if (HttpTask(task).allowHttpsDowngrade) {
          {
            std::lock_guard<std::mutex> hold(HttpTask(task).httpLock);
            HttpTask(task).downgradedTo = *response.location;
          }
          Logf(worker, LOG_INFO, "从https重定向到http, 之后的数据以明文传送 [%s]",
               response.location->c_str());
        } else if (modern) {
          RecordFailure(worker, {.code = FailureCode::kInsecureRedirect,
                                 .detail = *response.location});
          Logf(worker, LOG_ERROR, "拒绝从https重定向到http [%s]", response.location->c_str());
          return DriverResult::kGiveUp;
        }
      }
      if (!HttpTask(task).extraHeaders.empty() && !SecretsGoHere(task) &&
          OwnHeaders(task).size() != HttpTask(task).extraHeaders.size()) {
        Logf(worker, LOG_INFO, "用户给出的身份信息头不发送到 [%s]", HttpTask(task).hostText.c_str());
      }
      if (!FreshConnection(worker)) return DriverResult::kGiveUp;
      continue;
    }
    if (status == 401 && HttpTask(task).httpUser && ChallengesBasic(text) &&
        HttpTask(task).hostText == HttpTask(task).authHost &&
        HttpTask(task).useTls == HttpTask(task).authTls) {
      if (HttpTask(task).authorize.exchange(1) == 1) {
        RecordFailure(worker, {.code = FailureCode::kCredentialsRefused, .status = status});
        Log(worker, kCredentialsRefused, LOG_ERROR);
        return DriverResult::kGiveUp;
      }
      Log(worker, "服务器要求身份验证, 发送用户名和密码", LOG_INFO);
      if (!FreshConnection(worker)) return DriverResult::kGiveUp;
      continue;
    }
    if (modern && (status == 503 || status == 429)) return RetryLater(worker, status, text);
    return RefuseStatus(worker, status);
  }
}

int HttpReceiveBody(Worker* worker, int ask, int largestRead, int timeoutMs, char* destination,
                    int* receivedBeforeFailure) {
  DownloadTask* task = worker->task;
  int got = 0;
  int n = ReceiveHttpData(worker, ask, largestRead, timeoutMs, destination, nullptr, &got);
  int arrived = n >= 0 ? n : got;
  if (ChunkedDecoder* chunked = HttpWorker(worker).chunked.get()) {
    std::size_t data = 0;
    ChunkedDecoder::Result result =
        arrived > 0 ? chunked->Decode(destination, static_cast<std::size_t>(arrived), &data)
                    : ChunkedDecoder::Result::kMore;
    arrived = static_cast<int>(data);
    if (result == ChunkedDecoder::Result::kError) {
      RecordFailure(worker, {.code = FailureCode::kProtocolError,
                             .detail = "the chunked coding of the answer is broken"});
      Log(worker, "分块传输编码错误", LOG_ERROR);
      n = AsResult(SocketStatus::kBadData);
    } else if (chunked->ended()) {
      n = AsResult(SocketStatus::kPeerClosed);
    } else if (IsStatus(n, SocketStatus::kPeerClosed)) {
      // Closed before the last chunk: the body is cut.
      RecordFailure(worker, {.code = FailureCode::kTransferCut});
      n = AsResult(SocketStatus::kBadData);
    } else if (n >= 0) {
      n = arrived;
    }
    got = arrived;
  }
  if (arrived > 0) CountReceived(task, worker, arrived);
  if (n < 0 && receivedBeforeFailure != nullptr) *receivedBeforeFailure = got;
  return n;
}

DriverResult HttpOpenRange(Worker* worker, char* body, int* bodyCount) {
  if (worker == nullptr || body == nullptr || bodyCount == nullptr) return DriverResult::kRetry;
  DownloadTask* task = worker->task;
  *bodyCount = 0;
  Logf(worker, LOG_INFO, "正在连接 [%s:%d]", AddressForText(task->serverAddress).c_str(),
       static_cast<int>(task->serverPort));
  if (DriverResult c = Connect(worker, "连接[%s:%d]成功", false); c != DriverResult::kReady) {
    return c;
  }

  BlockEntry entry = GetBlock(task->blockTable, worker->blockIndex);
  const std::int64_t position = entry.start + entry.done;
  const std::int64_t end = entry.start + entry.length;
  std::string range = "Range: bytes=" + std::to_string(position) + "-";
  // A closed range ends the answer at the block's end; an open one leaves the
  // rest of the file queued for a connection that is closed at that end.
  const bool closed = task->settings.tailSplit && end > position;
  if (closed) range += std::to_string(end - 1);
  worker->answerEndsAtBlock = false;
  range += "\r\n";
  {
    // Block requests never carry the Cookie line, and after the first one no
    // request of the task does.
    std::lock_guard<std::mutex> hold(HttpTask(task).httpLock);
    HttpTask(task).extraLine.reset();
  }
  const DriverResult sent = SendRequest(worker, range);
  if (sent != DriverResult::kReady) return sent;

  // The head is read as for the first request, one read at a time until it
  // is complete: a block near the end of the file may be shorter than the
  // head buffer, and the server closes right after it.
  std::string head;
  int held = 0;
  HeadSpan span;
  HttpResponseInfo response;
  const DriverResult r = ReadHead(worker, &head, &held, &span, &response);
  if (r != DriverResult::kReady) return r;
  const std::string_view text = HeadText(head, span);
  const std::int64_t total = task->totalSize.load();
  const bool modern = HttpTask(task).modernHttp;

  if (response.status == 200 || response.status == 206) {
    if (response.status == 206 && MultipleRanges(text)) {
      RecordFailure(worker, {.code = FailureCode::kProtocolError, .detail = kMultipleRangesText});
      Log(worker, kMultipleRanges, LOG_ERROR);
      return DriverResult::kGiveUp;
    }
    if (ContentLengthsDiffer(text)) {
      RecordFailure(worker, {.code = FailureCode::kInvalidLength, .detail = kLengthsDifferText});
      Log(worker, kLengthsDiffer, LOG_ERROR);
      return DriverResult::kGiveUp;
    }
    if (CheckTransferCoding(worker, text) != DriverResult::kReady) return DriverResult::kGiveUp;
  }
  if ((response.status == 200 || response.status == 206) &&
      (!SameValidator(task->etag, text, "ETag") ||
       !SameValidator(task->lastModified, text, "Last-Modified"))) {
    if (modern) {
      // One other version answers every request alike once the file has
      // changed; a server that names a version per connection answers the
      // next request with yet another one. The first odd answer is asked
      // again to tell the two apart.
      const std::string seen = FindHeaderField(text, "ETag").value_or("") + "\n" +
                               FindHeaderField(text, "Last-Modified").value_or("");
      std::lock_guard<std::mutex> hold(HttpTask(task).httpLock);
      std::string& other = HttpTask(task).otherValidators;
      if (other.empty()) {
        other = seen;
        RecordFailure(worker, {.code = FailureCode::kFileChanged});
        Log(worker, "服务器给出了另一个文件标识, 重新请求", LOG_INFO);
        return DriverResult::kRetry;
      }
      if (seen != other) {
        task->fileChanged = 1;
        RecordFailure(worker, {.code = FailureCode::kValidatorsDiffer});
        Log(worker, kValidatorsPerConnection, LOG_ERROR);
        return DriverResult::kGiveUp;
      }
    }
    task->fileChanged = 1;
    RecordFailure(worker, {.code = FailureCode::kFileChanged});
    Log(worker, kFileChanged, LOG_ERROR);
    return DriverResult::kGiveUp;
  }
  if (response.status == 206) {
    // Nothing of the answer is written unless it is the block asked for.
    std::optional<std::string> value = FindHeaderField(text, "Content-Range");
    std::optional<ContentRange> got = value ? ParseContentRange(*value) : std::nullopt;
    if (!got || got->first < 0) {
      RecordFailure(worker, {.code = FailureCode::kWrongRange,
                             .detail = "Content-Range: " + value.value_or("")});
      Log(worker, "返回的数据范围无效", LOG_ERROR);
      return DriverResult::kRetry;
    }
    if (got->total >= 0 && got->total != total) {
      task->fileChanged = 1;
      RecordFailure(worker, {.code = FailureCode::kFileChanged});
      Log(worker, kFileChanged, LOG_ERROR);
      return DriverResult::kGiveUp;
    }
    std::optional<std::string> length = FindHeaderField(text, "Content-Length");
    if (got->first != position || got->last >= total ||
        (length && *length != std::to_string(got->length()))) {
      RecordFailure(worker, {.code = FailureCode::kWrongRange,
                             .detail = "Content-Range: " + *value + " for a request from byte " +
                                       std::to_string(position)});
      Logf(worker, LOG_ERROR, "返回的数据范围[%s]与请求的位置[%lld]不符", value->c_str(),
           static_cast<long long>(position));
      return DriverResult::kRetry;
    }
    task->rangesConfirmed = 1;
    worker->answerEndsAtBlock = closed;
    CopyBody(head, held, span, body, bodyCount);
    return StartBody(worker, modern && ChunkedBody(text), body, bodyCount);
  }
  if (modern && response.status == 200) {
    if (response.contentLength >= 0 && response.contentLength != total) {
      task->fileChanged = 1;
      RecordFailure(worker, {.code = FailureCode::kFileChanged});
      Log(worker, kFileChanged, LOG_ERROR);
      return DriverResult::kGiveUp;
    }
    if (position == 0) {  // the whole file is this block's answer
      CopyBody(head, held, span, body, bodyCount);
      return StartBody(worker, ChunkedBody(text), body, bodyCount);
    }
    if (task->rangesRefused.exchange(1) == 0) Log(worker, kRangesRefused, LOG_INFO);
    return DriverResult::kRangesRefused;
  }
  if (modern && (response.status == 503 || response.status == 429)) {
    return RetryLater(worker, response.status, text);
  }

  // A server that ignores the Range line answers with the whole file.
  if (response.contentLength == total || (response.status == 200 && position > 0)) {
    RecordFailure(worker, {.code = FailureCode::kRangesRefused});
    Log(worker, "出现错误", LOG_ERROR);
    return DriverResult::kGiveUp;
  }
  if (response.status != 200) return RefuseStatus(worker, response.status);
  CopyBody(head, held, span, body, bodyCount);
  return StartBody(worker, false, body, bodyCount);
}

}  // namespace zorvane
