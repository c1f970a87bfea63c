#include "hls/fetch.h"

#include <algorithm>
#include <memory>

#include "download/download.h"
#include "engine/events.h"
#include "engine/platform.h"
#include "engine/worker_socket.h"
#include "engine/task.h"
#include "hls/hls_state.h"
#include "http/http_connection.h"
#include "http/http_driver.h"
#include "http/http_state.h"
#include "net/socket.h"

namespace zorvane {

namespace {

bool TaskStopped(const Worker* worker) {
  return worker->state.load() == WorkerState::kStopAsked ||
         worker->task->stopRequested.load() == 1;
}

// The fetch's task, known to the stream's task while it runs.
class FetchTask {
 public:
  FetchTask(DownloadTask* owner, std::shared_ptr<DownloadTask> task)
      : owner_(owner), task_(std::move(task)) {
    HlsTaskState& hls = HlsTask(owner_);
    std::lock_guard<std::mutex> hold(hls.lock);
    if (hls.stopping) task_->stopRequested = 1;
    hls.fetches.push_back(task_.get());
  }
  ~FetchTask() {
    HlsTaskState& hls = HlsTask(owner_);
    std::lock_guard<std::mutex> hold(hls.lock);
    std::erase(hls.fetches, task_.get());
  }
  FetchTask(const FetchTask&) = delete;
  FetchTask& operator=(const FetchTask&) = delete;
  DownloadTask* get() const { return task_.get(); }

 private:
  DownloadTask* owner_;
  std::shared_ptr<DownloadTask> task_;
};

// Where the answer came from: the address the last redirect led to.
std::string AddressOf(const DownloadTask* task) {
  const HttpTaskState& http = HttpTask(task);
  const std::string& target = http.requestTarget;
  if (target.rfind("http://", 0) == 0 || target.rfind("https://", 0) == 0) return target;
  return std::string(http.useTls ? "https://" : "http://") + http.hostText + target;
}

enum class FetchResult { kDone, kRetry, kGiveUp };

bool StoppedOrFailed(Worker* worker);

void SleepUnlessStopped(Worker* worker, int ms) {
  const std::int64_t until = TickCount() + ms;
  while (!StoppedOrFailed(worker)) {
    const std::int64_t left = until - TickCount();
    if (left <= 0) break;
    SleepMs(static_cast<int>(std::min<std::int64_t>(left, kSliceMs)));
  }
}

// Under the task's speed limit: n bytes that arrived since `noted` take their
// part of a second of the worker's share (a whole share takes a second).
void KeepToShare(Worker* worker, std::int64_t n, std::int64_t noted) {
  const DownloadTask* task = worker->task;
  if (task->speedLimit == 0 || n <= 0) return;
  const std::int64_t share = std::max(task->workerSpeedLimit.load(), 1);
  const std::int64_t due = n * 1000 / share;
  const std::int64_t spent = TickCount() - noted;
  if (spent < due) {
    SleepUnlessStopped(worker, static_cast<int>(std::min<std::int64_t>(due - spent, 1 << 30)));
  }
}

FetchResult FetchOnce(Worker* worker, const std::string& url, const HlsRange& range,
                      const FetchSink& sink, std::string* finalUrl, std::int64_t* received) {
  DownloadTask* owner = worker->task;
  HlsTaskState& hls = HlsTask(owner);
  TaskParam param = hls.param;
  param.url = url;
  std::shared_ptr<DownloadTask> made = NewTask(param);
  if (!made) {
    RecordFailure(worker, {.code = FailureCode::kPlaylistInvalid,
                           .detail = "an address the playlist names cannot be fetched: " + url});
    Logf(worker, LOG_ERROR, "无法下载播放列表中的地址 [%s]", url.c_str());
    return FetchResult::kGiveUp;
  }
  made->logTarget = owner;
  // The caller's credentials and secret header lines go to the stream's own
  // address only, never to a host that a playlist names.
  HttpTaskState& http = HttpTask(made.get());
  const HttpTaskState& own = HttpTask(static_cast<const DownloadTask*>(owner));
  http.originHost = own.originHost;
  http.originTls = own.originTls;
  http.authHost = own.authHost;
  http.authTls = own.authTls;
  if (range.length >= 0) {
    http.extraLine = "Range: bytes=" + std::to_string(range.offset) + "-" +
                     std::to_string(range.offset + std::max<std::int64_t>(range.length, 1) - 1) +
                     "\r\n";
    http.askedFrom = range.offset;
  }
  FetchTask fetch(owner, made);

  Worker w;
  w.task = fetch.get();
  w.threadId = worker->threadId;
  w.state = WorkerState::kRunning;
  const int bufferSize = std::max(owner->settings.bufferSize, kHttpHeadBuffer);
  w.buffer.reset(new char[bufferSize]);
  std::int64_t counted = 0;
  auto endFetch = [&](FetchResult result) {
    HttpWorker(&w).tls.reset();
    CloseSocket(w.dataSocket);
    if (result != FetchResult::kDone && counted > 0) UncountDone(owner, counted);
    if (result != FetchResult::kDone) {
      std::lock_guard<std::mutex> hold(owner->failureLock);
      if (w.lastFailure.code != FailureCode::kNone) {
        worker->lastFailure = w.lastFailure;
        owner->failure = w.lastFailure;
      }
    }
    return result;
  };

  w.dataSocket = CreateSocket();
  if (w.dataSocket < 0) return endFetch(FetchResult::kRetry);
  int carry = 0;
  const std::int64_t opening = TickCount();
  const DriverResult opened = HttpOpen(&w, w.buffer.get(), &carry);
  if (opened != DriverResult::kReady) {
    return endFetch(opened == DriverResult::kGiveUp ? FetchResult::kGiveUp : FetchResult::kRetry);
  }
  if (finalUrl != nullptr) *finalUrl = AddressOf(fetch.get());

  const HttpResponseInfo& response = HttpWorker(&w).response;
  // A server that ignores Range sends the whole resource: the part is cut
  // out of it.
  std::int64_t skip = 0;
  std::int64_t take = -1;
  if (range.length >= 0) {
    take = range.length;
    if (response.status != 206) skip = range.offset;
  }
  // The body's end: its length, or where the server ends it.
  const std::int64_t bodyLength = response.status == 204 ? 0 : response.contentLength;
  std::int64_t bodyRead = 0;
  std::int64_t taken = 0;
  auto consume = [&](const char* data, int n) {
    bodyRead += n;
    if (skip > 0) {
      const int drop = static_cast<int>(std::min<std::int64_t>(skip, n));
      skip -= drop;
      data += drop;
      n -= drop;
    }
    if (take >= 0) n = static_cast<int>(std::min<std::int64_t>(n, take - taken));
    if (n <= 0) return true;
    taken += n;
    return sink(data, n);
  };
  auto finished = [&] {
    return (take >= 0 && taken >= take) || (bodyLength >= 0 && bodyRead >= bodyLength);
  };
  if (carry > 0) {
    CountReceived(owner, worker, carry);
    counted += carry;
    RaiseEvent(owner, EVENT_DATA_RECEIVED, reinterpret_cast<std::intptr_t>(worker), carry, 0);
    if (!consume(w.buffer.get(), carry)) return endFetch(FetchResult::kGiveUp);
    KeepToShare(worker, carry, opening);
  }
  SetNonBlocking(w.dataSocket);
  while (!finished()) {
    if (TaskStopped(worker)) return endFetch(FetchResult::kGiveUp);
    // Under a speed limit one receive takes at most the worker's share.
    const int chunk = owner->speedLimit != 0 ? std::max(owner->workerSpeedLimit.load(), 1)
                      : owner->readChunk > 0 ? owner->readChunk
                                             : bufferSize;
    int ask = std::min(chunk, bufferSize);
    if (bodyLength >= 0) ask = static_cast<int>(std::min<std::int64_t>(ask, bodyLength - bodyRead));
    int got = 0;
    const std::int64_t noted = TickCount();
    const int n =
        HttpReceiveBody(&w, ask, ask, owner->replyTimeout, w.buffer.get(), &got);
    const int arrived = n >= 0 ? n : got;
    if (arrived > 0) {
      CountReceived(owner, worker, arrived);
      counted += arrived;
      RaiseEvent(owner, EVENT_DATA_RECEIVED, reinterpret_cast<std::intptr_t>(worker), arrived, 0);
      if (!consume(w.buffer.get(), arrived)) return endFetch(FetchResult::kGiveUp);
      KeepToShare(worker, arrived, noted);
    }
    if (n >= 0) continue;
    const bool closed = IsStatus(n, SocketStatus::kPeerClosed);
    if (bodyLength < 0 && closed) {
      if (HttpDriver().EndOfUnsizedBody(&w, true) != DriverResult::kReady) {
        return endFetch(FetchResult::kGiveUp);
      }
      break;
    }
    if (finished()) break;
    if (w.lastFailure.code == FailureCode::kNone || closed) {
      RecordFailure(&w, closed ? Failure{.code = FailureCode::kTransferCut}
                               : SocketFailure(StatusOf(n)));
    }
    ReportSocketStatus(worker, StatusOf(n));
    return endFetch(TaskStopped(worker) ? FetchResult::kGiveUp : FetchResult::kRetry);
  }
  if (take >= 0 && taken < take) {
    RecordFailure(&w, {.code = FailureCode::kWrongRange,
                       .detail = "the resource ended before the byte range the playlist names"});
    Log(worker, "资源长度小于播放列表给出的范围", LOG_ERROR);
    return endFetch(FetchResult::kGiveUp);
  }
  if (received != nullptr) *received = counted;
  return endFetch(FetchResult::kDone);
}

bool StoppedOrFailed(Worker* worker) {
  if (TaskStopped(worker)) return true;
  HlsTaskState& hls = HlsTask(worker->task);
  std::lock_guard<std::mutex> hold(hls.lock);
  return hls.stopping || hls.failed;
}

}  // namespace

bool StreamStopped(Worker* worker) { return StoppedOrFailed(worker); }

bool FetchResource(Worker* worker, const std::string& url, const HlsRange& range,
                   const FetchSink& sink, const FetchReset& reset, std::string* finalUrl,
                   std::int64_t* received) {
  DownloadTask* task = worker->task;
  const int retries = task->settings.retryCount;
  for (int attempt = 1;; ++attempt) {
    const FetchResult r = FetchOnce(worker, url, range, sink, finalUrl, received);
    if (r == FetchResult::kDone) return true;
    if (StreamStopped(worker) || r == FetchResult::kGiveUp) return false;
    if (attempt > retries) {
      MarkRetriesUsedUp(task, retries);
      return false;
    }
    reset();
    const int wait = task->settings.retryWait;
    Logf(worker, LOG_INFO, "等待%d秒后重试", wait / 1000);
    ReportRetry(worker, wait, attempt);
    SleepUnlessStopped(worker, wait);
    if (StreamStopped(worker)) return false;
  }
}

bool FetchText(Worker* worker, const std::string& url, std::int64_t limit, std::string* text,
               std::string* finalUrl) {
  text->clear();
  return FetchResource(
      worker, url, HlsRange{},
      [&](const char* data, int n) {
        if (static_cast<std::int64_t>(text->size()) + n > limit) {
          RecordFailure(worker, {.code = FailureCode::kPlaylistInvalid,
                                 .detail = url + " is larger than " + std::to_string(limit) +
                                           " bytes"});
          Logf(worker, LOG_ERROR, "[%s]过大, 放弃下载", url.c_str());
          return false;
        }
        text->append(data, static_cast<std::size_t>(n));
        return true;
      },
      [&] { text->clear(); }, finalUrl);
}

}  // namespace zorvane
