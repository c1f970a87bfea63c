#include "rtsp/rtsp_download.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "engine/block_table.h"
#include "engine/events.h"
#include "engine/local_file.h"
#include "engine/platform.h"
#include "engine/stream_file.h"
#include "engine/task.h"
#include "engine/task_param.h"
#include "net/socket.h"
#include "rtsp/rtsp_connection.h"
#include "rtsp/rtsp_packet.h"
#include "rtsp/rtsp_setup.h"

namespace zorvane {

namespace {

// A server that keeps sending us elsewhere is not followed for ever.
constexpr int kMaxRedirects = 8;

enum class Step { kReady, kRetry, kFailed, kStopped };

class RtspRun {
 public:
  explicit RtspRun(Worker* worker) : w_(worker), task_(worker->task) {}
  ~RtspRun() { StreamClose(file_); }

  // True when every stream played to its end.
  bool Run();

 private:
  bool StopAsked() const { return w_->state.load() == 0 || task_->stopRequested.load() == 1; }
  std::intptr_t Self() const { return reinterpret_cast<std::intptr_t>(w_); }
  std::string StartTimeText() const;
  // Connects (following a redirect) and sets the stream up.
  Step ConnectAndSetUp(const std::string& startTime);
  // Waits the retry wait unless the retries are used up; false to give up.
  bool WaitBeforeRetry();
  bool StartFresh();
  // Reads on to the first packet and finds where in the file it belongs.
  Step StartResumed();
  // The packets of up to one chunk; stops early when a read fails.
  int ReadChunk(std::string* chunk, int size);
  bool WriteData(const std::string& data);
  void SetBlockDone();

  Worker* w_;
  DownloadTask* task_;
  std::string address_;
  std::unique_ptr<RtspConnection> conn_;
  StreamHeader header_;
  std::FILE* file_ = nullptr;
  PacketTrack track_;
  int retriesLeft_ = 0;
  bool broken_ = false;  // the last read failed: the connection is gone
};

std::string RtspRun::StartTimeText() const {
  if (!track_.anyPacket) return "0.000";
  char text[32];
  std::snprintf(text, sizeof text, "%u.%03u", track_.lastTimestamp / 1000,
                track_.lastTimestamp % 1000);
  return text;
}

bool RtspRun::WaitBeforeRetry() {
  if (StopAsked()) return false;
  if (retriesLeft_ <= 0) {
    Log(w_, "超过尝试次数", LOG_INFO);
    return false;
  }
  --retriesLeft_;
  Logf(w_, LOG_INFO, "等待%d秒后重试", Settings().retryWait / 1000);
  std::int64_t until = TickCount() + Settings().retryWait;
  while (!StopAsked()) {
    std::int64_t left = until - TickCount();
    if (left <= 0) break;
    SleepMs(static_cast<int>(std::min<std::int64_t>(left, kSliceMs)));
  }
  return !StopAsked();
}

Step RtspRun::ConnectAndSetUp(const std::string& startTime) {
  for (int redirects = 0;; ++redirects) {
    RtspConnectFailure failure;
    conn_ = RtspConnect(w_, address_, &failure);
    if (!conn_) {
      if (StopAsked()) return Step::kStopped;
      return failure == RtspConnectFailure::kRetry ? Step::kRetry : Step::kFailed;
    }
    if (!RtspServerSupported(w_, *conn_)) return Step::kFailed;
    std::optional<std::string> location = conn_->AnswerHeader("Location");
    std::optional<StreamHeader> header = RtspSetup(w_, conn_.get(), kRtspBandwidth, startTime);
    if (header) {
      header_ = std::move(*header);
      return Step::kReady;
    }
    if (StopAsked()) return Step::kStopped;
    if (!location || redirects >= kMaxRedirects) {
      Log(w_, "会议连接失败，获得文件头错误，注意：当前版本只支持rm格式数据", LOG_ERROR);
      return Step::kFailed;
    }
    Logf(w_, LOG_INFO, "重定向到 %s", location->c_str());
    address_ = *location;
  }
}

void RtspRun::SetBlockDone() {
  int done = GetBlock(task_->blockTable, 0).done;
  AddBlockDone(task_->blockTable, 0, static_cast<int>(track_.position) - done);
  task_->rtspWritten = static_cast<int>(track_.position);
}

bool RtspRun::WriteData(const std::string& data) {
  if (StreamWrite(file_, data.data(), data.size()) && std::fflush(file_) == 0) return true;
  Logf(w_, LOG_ERROR, "写入%s文件错误", GetTaskLocalPath(task_).c_str());
  return false;
}

bool RtspRun::StartFresh() {
  if (!CompleteLocalPath(task_)) {
    Logf(w_, LOG_ERROR, "打开%s文件错误", GetTaskLocalPath(task_).c_str());
    return false;
  }
  if (!ResolveSameName(task_, w_)) return false;
  RaiseEvent(task_, EVENT_SIZE_KNOWN, Self(), task_->totalSize.load(), 0);
  const std::string path = GetTaskLocalPath(task_);
  file_ = StreamOpen(path.c_str(), "!<<>>!");
  if (file_ == nullptr) {
    Logf(w_, LOG_ERROR, "打开%s文件错误", path.c_str());
    return false;
  }
  InitBlocks(task_->blockTable, task_->totalSize.load(), 0, 1, 0);
  RaiseEvent(task_, EVENT_BLOCK_STARTED, Self(), 0, task_->totalSize.load());
  track_ = PacketTrack{};
  track_.position = static_cast<std::int64_t>(header_.bytes.size());
  if (!WriteData(header_.bytes)) return false;
  SetBlockDone();
  return true;
}

Step RtspRun::StartResumed() {
  RaiseEvent(task_, EVENT_SIZE_KNOWN, Self(), task_->totalSize.load(), 0);
  const std::string path = GetTaskLocalPath(task_);
  file_ = StreamOpen(path.c_str(), "!<>!");
  if (file_ == nullptr) {
    Logf(w_, LOG_ERROR, "打开%s文件错误", path.c_str());
    return Step::kFailed;
  }
  // The new header was only needed for the set-up; the file has its own.
  const PacketTrack before = track_;
  std::string first;
  int n = 0;
  while (n == 0) {
    int playing = conn_->streamsPlaying;
    n = RtspReadPacket(w_, conn_.get(), &first, &track_);
    if (n > 0) break;
    if (conn_->streamsPlaying == 0) return Step::kReady;  // nothing more to come
    if (conn_->streamsPlaying == playing) return StopAsked() ? Step::kStopped : Step::kRetry;
  }

  std::int64_t at = before.position;
  if (before.anyPacket) {
    const KeyFrameMark& now = track_.newer;
    bool key = now.set && now.position == before.position;
    if (key && before.older.set && now.timestamp == before.older.timestamp) {
      at = before.older.position;
      track_.older = KeyFrameMark{true, now.timestamp, at};
    } else if (key && before.newer.set && now.timestamp == before.newer.timestamp) {
      at = before.newer.position;
      track_.older = before.older;
    } else {
      Log(w_, "无法确定开始写入文件位置", LOG_ERROR);
      track_ = before;
      return Step::kFailed;
    }
    track_.newer = KeyFrameMark{true, now.timestamp, at};
  }
  track_.position = at + n;
  if (StreamSeek(file_, static_cast<long>(at), "0->") == -1) {
    Log(w_, "无法移动文件指针到指定位置", LOG_ERROR);
    return Step::kFailed;
  }
  RaiseEvent(task_, EVENT_BLOCK_CONTINUED, Self(), static_cast<int>(at), task_->totalSize.load());
  RaiseEvent(task_, EVENT_DATA_RECEIVED, Self(), n, 0);
  CountReceived(task_, w_, n);
  if (!WriteData(first)) return Step::kFailed;
  SetBlockDone();
  return Step::kReady;
}

int RtspRun::ReadChunk(std::string* chunk, int size) {
  chunk->clear();
  while (static_cast<int>(chunk->size()) < size && !StopAsked()) {
    int playing = conn_->streamsPlaying;
    int n = RtspReadPacket(w_, conn_.get(), chunk, &track_);
    if (n > 0) continue;
    if (conn_->streamsPlaying < playing) {
      if (conn_->streamsPlaying > 0) continue;  // another stream still plays
      break;
    }
    broken_ = true;
    break;
  }
  return static_cast<int>(chunk->size());
}

bool RtspRun::Run() {
  retriesLeft_ = Settings().retryCount;
  address_ = task_->rtspUrl;
  bool resumed = false;
  bool complete = false;
  bool failed = false;
  std::string chunk;

  for (;;) {
    const std::string startTime = StartTimeText();
    Step step = ConnectAndSetUp(startTime);
    if (step == Step::kRetry) {
      conn_.reset();
      if (WaitBeforeRetry()) continue;
      failed = true;
      break;
    }
    if (step != Step::kReady) {
      if (step == Step::kFailed) Log(w_, "连接RTSP服务器失败", LOG_INFO);
      failed = true;
      break;
    }
    Log(w_, "连接RTSP服务器成功", LOG_INFO);
    std::int64_t announced = header_.AnnouncedSize();
    task_->totalSize = static_cast<int>(std::min<std::int64_t>(announced, 0x7FFFFFFF));

    broken_ = false;
    if (!resumed) {
      if (!StartFresh()) {
        failed = true;
        break;
      }
    } else {
      Step start = StartResumed();
      if (start == Step::kFailed) {
        failed = true;
        break;
      }
      if (start == Step::kStopped) break;
      if (start == Step::kRetry) broken_ = true;
    }

    while (!broken_ && conn_->streamsPlaying > 0 && !StopAsked()) {
      int size = task_->speedLimit != 0 ? task_->workerSpeedLimit.load() : task_->receiveLimit;
      std::int64_t noted = TickCount();
      int n = ReadChunk(&chunk, std::max(size, 1));
      if (n == 0) break;
      if (task_->speedLimit != 0) {
        while (!StopAsked() && TickCount() - noted < 1000) SleepMs(kSliceMs);
      }
      RaiseEvent(task_, EVENT_DATA_RECEIVED, Self(), n, 0);
      CountReceived(task_, w_, n);
      if (!WriteData(chunk)) {
        failed = true;
        break;
      }
      SetBlockDone();
    }
    if (failed) break;
    if (conn_->streamsPlaying == 0) {
      // The announced size counts the header only (the description gives no
      // packet count); the finished file's length is the size to report.
      task_->totalSize = static_cast<int>(track_.position);
      complete = true;
      break;
    }
    if (StopAsked()) break;

    // The connection broke with streams still playing: go on from the last
    // key frame on a new one.
    StreamClose(file_);
    file_ = nullptr;
    conn_.reset();
    resumed = true;
    if (!WaitBeforeRetry()) {
      failed = !StopAsked();
      break;
    }
  }

  StreamClose(file_);
  file_ = nullptr;
  conn_.reset();
  // A stop asked for while connecting ends the worker as failed; one that
  // comes during the data keeps what was written as a good end.
  RaiseEvent(task_, failed ? EVENT_WORKER_FAILED : EVENT_WORKER_DONE, Self(),
             static_cast<int>(track_.position), 0);
  return complete;
}

class Rtsp final : public Driver {
 public:
  bool IsStream() const override { return true; }
  bool RunStream(Worker* worker) const override { return RtspRun(worker).Run(); }
  DriverResult Probe(DownloadTask*, Worker*, int, int, char*, int*, int*) const override {
    return DriverResult::kGiveUp;
  }
  DriverResult OpenBlock(DownloadTask*, Worker*, int, char*, int*) const override {
    return DriverResult::kGiveUp;
  }
  int Receive(Worker*, int, int, int, char*, int*) const override { return NET_ERR_SOCKET_STATE; }
  std::string RemoteName(const DownloadTask* task) const override { return task->rtspUrl; }
};

}  // namespace

const Driver& RtspDriver() {
  static const Rtsp driver;
  return driver;
}

}  // namespace zorvane
