/*
 * Builds download tasks from the caller's parameters and offers the start, poll and stop calls
 * over a Download's shared slot. NewTask strips CR and LF from every text it copies, refuses
 * addresses and logins that could end a command line or overflow fixed fields, picks a driver by
 * address kind, then fills the common fields and the FTP, MMS, RTSP or HTTP state. AddTask puts
 * the task in the slot under the slot's lock and runs RunManager on a detached thread. The queries
 * work on a shared_ptr copy taken under that lock, so a concurrent Destroy cannot free the task
 * under them.
 */
#include "download/download.h"

#include <algorithm>
#include <system_error>

#include "engine/control_file.h"
#include "engine/driver.h"
#include "engine/file_names.h"
#include "engine/manager.h"
#include "engine/task.h"
#include "ftp/ftp_download.h"
#include "ftp/ftp_state.h"
#include "ftp/ftp_task_setup.h"
#include "hls/hls_driver.h"
#include "http/basic_auth.h"
#include "http/http_driver.h"
#include "http/http_message.h"
#include "http/http_state.h"
#include "mms/mms_download.h"
#include "mms/mms_state.h"
#include "net/url.h"
#include "rtsp/rtsp_download.h"
#include "rtsp/rtsp_state.h"

namespace zorvane {

namespace {

// Drops every CR and LF and keeps the other bytes in order: "a\r\nb" becomes "ab".
std::string WithoutLineBreaks(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') out += c;
  }
  return out;
}

// An absent value stays absent; a present one, even an empty one, is stripped.
std::optional<std::string> WithoutLineBreaks(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return WithoutLineBreaks(*text);
}

// The address as the RTSP download keeps it: every byte outside letters,
// digits and "-_.:/" written as %xx, at most 1023 characters.
std::string EncodeRtspAddress(const std::string& url) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : url) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '_' || c == '.' || c == ':' || c == '/';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High nibble first, in lowercase: a space (0x20) becomes "%20".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  // The cut can fall inside a %xx triple.
  if (out.size() > 1023) out.resize(1023);
  return out;
}

// The caller's header lines as complete request lines. Line breaks go, as in
// every text the engine copies, so that a value cannot start a line of its own.
std::string HeaderLines(const std::vector<std::string>& headers) {
  std::string lines;
  for (const std::string& header : headers) {
    std::string line = WithoutLineBreaks(header);
    // A header made only of line breaks adds nothing, not an empty line, which in HTTP would end
    // the header block.
    if (!line.empty()) lines += line + "\r\n";
  }
  return lines;
}

// The copy is taken under the slot's lock and keeps the task alive even if Destroy empties the
// slot meanwhile.
std::shared_ptr<DownloadTask> HeldTask(const Download& download) { return download.Task(); }

}  // namespace

// Plain and TLS HTTP share URL_HTTP, and only there does the playlist flag pick the HLS driver;
// any other kind gets null, which NewTask turns into a refusal.
const Driver* DriverFor(int urlKind, bool playlist) {
  switch (urlKind) {
    case URL_HTTP: return playlist ? &HlsDriver() : &HttpDriver();
    case URL_FTP: return &FtpDriver();
    case URL_MMS: return &MmsDriver();
    case URL_RTSP: return &RtspDriver();
    default: return nullptr;
  }
}

// The slot is shared so that a task can hold it too, through ownerSlot.
Download::Download() : slot_(std::make_shared<DownloadSlot>()) {}

std::shared_ptr<DownloadTask> Download::Task() const {
  std::lock_guard<std::mutex> hold(slot_->lock);
  return slot_->task;
}

std::shared_ptr<DownloadTask> NewTask(const TaskParam& param) {
  const std::string url = WithoutLineBreaks(param.url);
  const std::string localPath = WithoutLineBreaks(param.localPath);
  std::optional<std::string> proxy = WithoutLineBreaks(param.proxy);
  // An empty proxy counts as none, so no proxy credentials are parsed and the request target keeps
  // its direct form.
  if (proxy && proxy->empty()) proxy.reset();
  const std::optional<std::string> referer = WithoutLineBreaks(param.referer);
  const std::string ftpUser = WithoutLineBreaks(param.ftpUser);
  const std::string ftpPassword = WithoutLineBreaks(param.ftpPassword);

  ParsedUrl parsed = ParseUrl(url.c_str());
  // Only an HTTP address that has a path can be a playlist; IsPlaylistAddress decides from the
  // parameters and that path.
  const bool playlist =
      parsed.kind == URL_HTTP && parsed.path && IsPlaylistAddress(param, *parsed.path);
  const Driver* driver = DriverFor(parsed.kind, playlist);
  if (driver == nullptr || !parsed.host) return nullptr;
  // FTP sends the decoded path, and MMS and RTSP servers decode theirs: a
  // line break or NUL in it, encoded or not, would end the command line and
  // start one of the address's choosing. An HTTP request target is sent as
  // written (its query may well hold %0A); only a NUL would cut it short.
  // Neither the login of an FTP session may hold a NUL.
  if (url.find('\0') != std::string::npos ||
      (parsed.kind != URL_HTTP && HasLineBreakOnceDecoded(url)) ||
      ftpUser.find('\0') != std::string::npos || ftpPassword.find('\0') != std::string::npos) {
    return nullptr;
  }
  // The limits are exclusive: a path of kPathLimit bytes or more is refused, as is an FTP user or
  // password of kFtpFieldSize bytes or more.
  if (localPath.size() >= static_cast<size_t>(kPathLimit)) return nullptr;
  if (ftpUser.size() >= static_cast<size_t>(kFtpFieldSize) ||
      ftpPassword.size() >= static_cast<size_t>(kFtpFieldSize)) {
    return nullptr;
  }

  auto task = std::make_shared<DownloadTask>();
  task->driver = driver;
  // GetDoneLength and GetSizeEstimate report nothing once alive is 0, and Destroy stops only a
  // task whose alive is 1.
  task->alive = 1;
  // An HLS task's state holds its HTTP fields and what its fetches are made of.
  if (playlist) task->protocol = NewHlsTaskState(param);
  task->localPath = localPath;
  if (parsed.kind == URL_FTP) FtpTask(task.get()).dataMode = 1;
  if (parsed.kind == URL_MMS) MmsTask(task.get()).mmsUrl = url;
  if (parsed.kind == URL_RTSP) RtspTask(task.get()).rtspUrl = EncodeRtspAddress(url);

  task->flags = param.mode | kTaskStartsWorkers;
  task->writeToFile = 1;
  task->connectTimeout = param.connectTimeout;
  // Only 4 and 6 pass through; any other value becomes 0.
  task->addressFamily = param.addressFamily == 4 || param.addressFamily == 6 ? param.addressFamily : 0;
  task->sendTimeout = param.sendTimeout;
  task->replyTimeout = param.replyTimeout;
  task->stopWait = param.stopWait;
  // A negative limit becomes 0, and each worker starts with the task's limit.
  task->speedLimit = param.speedLimit > 0 ? param.speedLimit : 0;
  task->workerSpeedLimit = task->speedLimit;
  task->settings = TaskSettings(param);
  // The table's split floor (TableBufferSize) follows this buffer size, and with a write batch its
  // splits count the holder's unwritten bytes as received.
  task->blockTable.bufferSize = task->settings.bufferSize;
  task->blockTable.gathersWrites = task->settings.writeBatch > 0;
  // A receive must ask for something: a chunk of 0 or less would never move
  // data.
  int chunk = param.readChunk > 0 ? param.readChunk : task->settings.bufferSize;
  // With readChunk 0 and a buffer size of 65536, both readChunk and receiveLimit become 65536.
  task->readChunk = chunk;
  task->receiveLimit = chunk;
  task->sendChunk = param.sendChunk;
  task->logCallback = param.logCallback;
  task->eventCallback = param.eventCallback;
  task->retryCallback = param.retryCallback;
  // A stream download has no block table to keep.
  task->resume.enabled = param.resume && !driver->IsStream() && !param.dataSink;
  task->dataSink = param.dataSink;
  // A negative block limit becomes 0.
  task->blockLimit = std::max<std::int64_t>(param.blockLimit, 0);
  task->resume.address = AddressWithoutPassword(url);

  if (parsed.kind == URL_FTP) {
    FtpTaskState& ftp = FtpTask(task.get());
    const std::string& host = *parsed.host;
    // When BracketedAddress gives a value it is used; otherwise the host is cut at its first
    // colon, so "files:2121" gives "files".
    ftp.ftpHost = BracketedAddress(host).value_or(host.substr(0, host.find(':')));
    // A path that fails to decode becomes empty.
    ftp.remotePath = PercentDecode(parsed.path->c_str()).value_or("");
    ftp.ftpUser = ftpUser;
    ftp.ftpPassword = ftpPassword;
    ParseFtpCredentials(url, &ftp.ftpUser, &ftp.ftpPassword, &ftp.ftpHost);
    ftp.binaryExtensions = WithoutLineBreaks(param.binaryExtensions);
    ftp.transferType = ChooseTransferType(url, param.transferType, ftp.binaryExtensions);
    ftp.modernFtp = param.modernHttp;
    task->emptyFileAllowed = param.modernHttp;
  }
  task->serverPort = parsed.port;
  if (parsed.kind == URL_HTTP) {
    HttpTaskState& http = HttpTask(task.get());
    // The fragment belongs to the client: it is neither sent nor part of a
    // referer or a file name.
    const std::string address = url.substr(0, url.find('#'));
    std::string path = *parsed.path;
    // With no '#', find returns npos and min keeps the whole path.
    path.resize(std::min(path.size(), path.find('#')));
    http.proxyText = proxy;
    if (proxy) {
      // "user:password@host:port": the credentials go to the proxy in a
      // Proxy-Authorization line and nowhere else, the log included.
      const std::size_t at = proxy->rfind('@');
      if (at != std::string::npos) {
        const std::string userInfo = proxy->substr(0, at);
        const std::size_t colon = userInfo.find(':');
        const std::string user = userInfo.substr(0, colon);
        // Without a colon the whole user info is the user and the password is empty.
        const std::string password =
            colon == std::string::npos ? std::string() : userInfo.substr(colon + 1);
        // Each part is percent-decoded; a part that fails to decode is used as written.
        http.proxyAuthorization =
            "Proxy-" + BasicAuthorizationLine(PercentDecode(user.c_str()).value_or(user),
                                              PercentDecode(password.c_str()).value_or(password));
        // The proxy address kept for the task is only what follows the '@'.
        http.proxyText = proxy->substr(at + 1);
      }
    }
    http.useTls = parsed.tls;
    http.tlsSettings.verify = param.verifyCertificates;
    http.tlsSettings.extraAnchorsFile = param.extraTrustAnchors;
    http.tlsSettings.resumeSessions = task->settings.tlsResume;
    // Through a proxy's tunnel a request has the direct form.
    http.requestTarget = proxy && !parsed.tls ? address : path;
    http.hostText = *parsed.host;
    // Without a given referer, the address cut at its last slash is used.
    http.refererText = referer ? referer : CutAtLastSlash(address);
    http.sendReferer = param.sendReferer;
    http.userAgent = WithoutLineBreaks(param.userAgent);
    http.userAgentThroughProxy = param.userAgentThroughProxy;
    http.extraHeaders = HeaderLines(param.extraHeaders);
    http.originTls = parsed.tls;
    http.originHost = *parsed.host;
    http.locationTrusted = param.locationTrusted;
    http.allowHttpsDowngrade = param.allowHttpsDowngrade;
    if (param.httpUser) {
      http.httpUser = WithoutLineBreaks(*param.httpUser);
      http.httpPassword = WithoutLineBreaks(param.httpPassword);
      http.authHost = *parsed.host;
      http.authTls = parsed.tls;
    }
    http.modernHttp = param.modernHttp;
    http.sharedCookies = param.cookieJar;
    if (param.ifModifiedSince) {
      // A given date becomes a complete header line with its CRLF; without one the field stays
      // empty.
      http.ifModifiedSinceLine =
          "If-Modified-Since: " + WithoutLineBreaks(*param.ifModifiedSince) + "\r\n";
    }
    task->emptyFileAllowed = param.modernHttp;
    http.resolveTries = param.resolveTries;
  }

  return task;
}

bool AddTask(Download& download, const TaskParam& param) {
  ApplyLibraryDefaults();
  std::shared_ptr<DownloadSlot> slot = download.slot();
  std::lock_guard<std::mutex> hold(slot->lock);
  // A Download holds one task at a time: AddTask fails while the slot holds one, until Destroy
  // clears it.
  if (slot->task) return false;

  std::shared_ptr<DownloadTask> task = NewTask(param);
  if (!task) return false;
  task->ownerSlot = slot;
  slot->task = task;
  OpenTaskQueue(task.get());
  const int threadCount = param.threadCount;
  TaskBecameLive();
  // If the thread cannot start, slot and task are unlinked and TaskReleased balances
  // TaskBecameLive, so the object can take another AddTask.
  try {
    // The manager receives its own shared_ptr, so the task lives while it runs even after Destroy
    // empties the slot.
    std::thread(RunManager, task, threadCount).detach();
  } catch (const std::system_error&) {
    slot->task.reset();
    task->ownerSlot.reset();
    TaskReleased();
    return false;
  }
  return true;
}

std::int64_t GetSpeed(const Download& download) {
  std::shared_ptr<DownloadTask> task = HeldTask(download);
  if (!task) return 0;
  std::lock_guard<std::mutex> hold(task->counterLock);
  // Read and zeroed in one locked step, so each call gets the bytes counted since the previous
  // call by any caller.
  std::int64_t speed = task->speedCounter;
  task->speedCounter = 0;
  return speed;
}

std::int64_t GetDoneLength(const Download& download) {
  std::shared_ptr<DownloadTask> task = HeldTask(download);
  // A task whose alive is 0 reports 0, whatever doneLength holds.
  if (!task || task->alive.load() == 0) return 0;
  std::lock_guard<std::mutex> hold(task->counterLock);
  return task->doneLength;
}

TaskNotes GetTaskNotes(const DownloadTask* task) {
  TaskNotes notes;
  if (task == nullptr) return notes;
  notes.rangesRefused = task->rangesRefused.load() == 1;
  notes.sizeUnknown = task->sizeUnknown.load() == 1;
  notes.lastModified = task->lastModified;
  // Only a protocol state that is an HttpTaskState adds downgradedTo, read under httpLock; the
  // const_cast lets that lock be taken through the const pointer.
  if (const auto* http = dynamic_cast<const HttpTaskState*>(task->protocol.get())) {
    std::lock_guard<std::mutex> hold(const_cast<HttpTaskState*>(http)->httpLock);
    notes.httpsDowngradedTo = http->downgradedTo;
  }
  return notes;
}

std::int64_t TaskDoneLength(const DownloadTask* task) {
  if (task == nullptr) return 0;
  std::lock_guard<std::mutex> hold(const_cast<DownloadTask*>(task)->counterLock);
  return task->doneLength;
}

SizeEstimate TaskSizeEstimate(const DownloadTask* task) {
  SizeEstimate estimate;
  if (task == nullptr || task->driver == nullptr || task->protocol == nullptr) return estimate;
  estimate.bytes = task->driver->EstimatedSize(task, &estimate.exact);
  // A negative answer from the driver resets both fields, to bytes -1 and exact false, so exact is
  // never reported without a figure.
  if (estimate.bytes < 0) estimate = SizeEstimate{};
  return estimate;
}

SizeEstimate GetSizeEstimate(const Download& download) {
  std::shared_ptr<DownloadTask> task = HeldTask(download);
  if (!task || task->alive.load() == 0) return {};
  return TaskSizeEstimate(task.get());
}

std::string GetLocalFilePath(const Download& download) {
  std::shared_ptr<DownloadTask> task = HeldTask(download);
  if (!task) return "";
  return GetTaskLocalPath(task.get());
}

void Destroy(Download& download) {
  ApplyLibraryDefaults();
  std::shared_ptr<DownloadTask> task = HeldTask(download);
  // The task is stopped before the slot's lock is taken.
  if (task && task->alive.load() == 1) StopTask(task.get());
  std::shared_ptr<DownloadSlot> slot = download.slot();
  std::lock_guard<std::mutex> hold(slot->lock);
  // The slot is cleared only if it still holds the task stopped above, so a task that AddTask put
  // into an empty slot meanwhile stays.
  if (slot->task == task) slot->task.reset();
}

}  // namespace zorvane
