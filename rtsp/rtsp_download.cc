/*
 * Runs an RTSP download as one worker. It connects and sets the session up, following a Location
 * redirect when the set-up fails. It writes the set-up's header to a new local file, then appends
 * packets chunk by chunk while keeping the task's single block and its events current. When the
 * connection breaks while streams still play, it waits, reconnects from the last written packet's
 * timestamp and skips packets it already has through a ResumeSorter. Retries are counted across
 * reconnects and refilled once a resumed stream delivers new data.
 */
#include "rtsp/rtsp_download.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>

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
#include "rtsp/rtsp_resume.h"
#include "rtsp/rtsp_setup.h"
#include "rtsp/rtsp_state.h"

namespace zorvane {

namespace {

// A server that keeps sending us elsewhere is not followed for ever.
constexpr int kMaxRedirects = 8;

// Outcome of a connecting or starting step: go on, wait and retry, give up as failed, or end
// because a stop was asked for.
enum class Step { kReady, kRetry, kFailed, kStopped };

// Keeps one worker's download state across reconnects; the destructor closes the file however Run
// ends.
class RtspRun {
 public:
  explicit RtspRun(Worker* worker) : w_(worker), task_(worker->task) {}
  ~RtspRun() { StreamClose(file_); }

  // True when every stream played to its end.
  bool Run();

 private:
  // Either the worker alone or the whole task may be asked to stop; every wait and read loop
  // checks this.
  bool StopAsked() const {
    return w_->state.load() == WorkerState::kStopAsked || task_->stopRequested.load() == 1;
  }
  // The worker's address serves as the id that events carry.
  std::intptr_t Self() const { return reinterpret_cast<std::intptr_t>(w_); }
  std::string StartTimeText() const;
  // Connects (following a redirect) and sets the stream up.
  Step ConnectAndSetUp(const std::string& startTime);
  // Waits the retry wait unless the retries are used up; false to give up.
  bool WaitBeforeRetry();
  bool StartFresh();
  // Reads past the copies of what was written to the first new packet.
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
  WrittenPackets written_;
  // Drops the copies that a resumed connection sends.
  std::optional<ResumeSorter> sorter_;
  int retriesLeft_ = 0;
  bool broken_ = false;  // the last read failed: the connection is gone
};

// Start time for the set-up, in seconds with three millisecond digits: a last timestamp of 83456
// gives "83.456"; before any packet it is "0.000".
std::string RtspRun::StartTimeText() const {
  if (!written_.anyPacket) return "0.000";
  char text[32];
  std::snprintf(text, sizeof text, "%u.%03u", written_.lastTimestamp / 1000,
                written_.lastTimestamp % 1000);
  return text;
}

bool RtspRun::WaitBeforeRetry() {
  if (StopAsked()) return false;
  // With no retries left, the task is marked as having used them up and the caller ends the run.
  if (retriesLeft_ <= 0) {
    MarkRetriesUsedUp(task_, task_->settings.retryCount);
    Log(w_, "超过尝试次数", LOG_INFO);
    return false;
  }
  --retriesLeft_;
  // Attempts count from 1: with retryCount 5, the first wait leaves 4 retries and is attempt 1.
  const int attempt = task_->settings.retryCount - retriesLeft_;
  const int wait = RetryWaitMs(task_->settings, attempt);
  Logf(w_, LOG_INFO, "等待%d秒后重试", wait / 1000);
  ReportRetry(w_, wait, attempt);
  std::int64_t until = TickCount() + wait;
  // Sleeps in slices of at most kSliceMs, so a stop asked for during the wait ends it promptly.
  while (!StopAsked()) {
    std::int64_t left = until - TickCount();
    if (left <= 0) break;
    SleepMs(static_cast<int>(std::min<std::int64_t>(left, kSliceMs)));
  }
  return !StopAsked();
}

Step RtspRun::ConnectAndSetUp(const std::string& startTime) {
  // Each pass opens a new connection; assigning conn_ destroys the previous one, so a redirect
  // never keeps two open.
  for (int redirects = 0;; ++redirects) {
    RtspConnectFailure failure;
    conn_ = RtspConnect(w_, address_, &failure);
    if (!conn_) {
      if (StopAsked()) return Step::kStopped;
      // Resolve and connect failures are retried; any other failure, such as a failed OPTIONS
      // exchange, is not.
      return failure == RtspConnectFailure::kRetry ? Step::kRetry : Step::kFailed;
    }
    if (!RtspServerSupported(w_, *conn_)) return Step::kFailed;
    // Location is taken from the OPTIONS answer now, because each answer read during the set-up
    // replaces the stored headers.
    std::optional<std::string> location = conn_->AnswerHeader("Location");
    std::optional<StreamHeader> header = RtspSetup(w_, conn_.get(), kRtspBandwidth, startTime);
    if (header) {
      header_ = std::move(*header);
      return Step::kReady;
    }
    if (StopAsked()) return Step::kStopped;
    // A redirect is followed only when the set-up failed and the OPTIONS answer named a Location,
    // and at most kMaxRedirects times.
    if (!location || redirects >= kMaxRedirects) {
      RecordFailure(w_, {.code = FailureCode::kProtocolError, .detail = "the RTSP session could not be set up (only RealMedia streams are supported)"});
      Log(w_, "会议连接失败，获得文件头错误，注意：当前版本只支持rm格式数据", LOG_ERROR);
      return Step::kFailed;
    }
    Logf(w_, LOG_INFO, "重定向到 %s", location->c_str());
    address_ = *location;
  }
}

void RtspRun::SetBlockDone() {
  // Adds the gap between the file position and what block 0 already counts, so its done count
  // equals the bytes written, header included: done 1200 and position 5000 add 3800.
  int done = GetBlock(task_->blockTable, 0).done;
  AddBlockDone(task_->blockTable, 0, static_cast<int>(written_.position) - done);
  RtspTask(task_).rtspWritten = static_cast<int>(written_.position);
}

bool RtspRun::WriteData(const std::string& data) {
  // Flushing after every write keeps the file on disk in step with the position that SetBlockDone
  // records.
  if (StreamWrite(file_, data.data(), data.size()) && std::fflush(file_) == 0) return true;
  RecordFailure(w_, {.code = FailureCode::kLocalFile, .systemError = errno, .detail = GetTaskLocalPath(task_)});
  Logf(w_, LOG_ERROR, "写入%s文件错误", GetTaskLocalPath(task_).c_str());
  return false;
}

bool RtspRun::StartFresh() {
  // A local path that cannot be completed is reported as too long.
  if (!CompleteLocalPath(task_)) {
    RecordFailure(w_, {.code = FailureCode::kLocalFile, .systemError = ENAMETOOLONG, .detail = GetTaskLocalPath(task_)});
    Logf(w_, LOG_ERROR, "打开%s文件错误", GetTaskLocalPath(task_).c_str());
    return false;
  }
  if (!ResolveSameName(task_, w_)) return false;
  RaiseEvent(task_, EVENT_SIZE_KNOWN, Self(), task_->totalSize.load(), 0);
  const std::string path = GetTaskLocalPath(task_);
  file_ = StreamOpen(path.c_str(), "!<<>>!");
  if (file_ == nullptr) {
    RecordFailure(w_, {.code = FailureCode::kLocalFile, .systemError = errno, .detail = path});
    if (LogRefusedLocalPath(w_, path)) return false;
    Logf(w_, LOG_ERROR, "打开%s文件错误", path.c_str());
    return false;
  }
  // One block, starting at 0 and spanning the announced size, stands for the whole stream.
  InitBlocks(task_->blockTable, task_->totalSize.load(), 0, 1, 0);
  RaiseEvent(task_, EVENT_BLOCK_STARTED, Self(), 0, task_->totalSize.load());
  // Packet tracking starts over with the position just past the header, so packet bytes are
  // counted from there.
  written_ = WrittenPackets{};
  written_.position = static_cast<std::int64_t>(header_.bytes.size());
  if (!WriteData(header_.bytes)) return false;
  SetBlockDone();
  return true;
}

Step RtspRun::StartResumed() {
  RaiseEvent(task_, EVENT_SIZE_KNOWN, Self(), task_->totalSize.load(), 0);
  const std::string path = GetTaskLocalPath(task_);
  // The existing file is reopened rather than created, so what was written before stays.
  file_ = StreamOpen(path.c_str(), "!<>!");
  if (file_ == nullptr) {
    RecordFailure(w_, {.code = FailureCode::kLocalFile, .systemError = errno, .detail = path});
    if (LogRefusedLocalPath(w_, path)) return Step::kFailed;
    Logf(w_, LOG_ERROR, "打开%s文件错误", path.c_str());
    return Step::kFailed;
  }
  // The new header was only needed for the set-up; the file has its own.
  ResumeSorter sorter(written_);
  std::string first;
  RtspPacketFacts facts;
  int n = 0;
  // Packets before the first new one duplicate what the file already holds and are thrown away;
  // first is cleared each time.
  for (;;) {
    int playing = conn_->streamsPlaying;
    n = RtspReadPacket(w_, conn_.get(), &first, &facts);
    if (n == 0) {
      // Every stream ended before anything new came, so the file is already whole.
      if (conn_->streamsPlaying == 0) return Step::kReady;  // nothing more to come
      if (conn_->streamsPlaying < playing) continue;        // another stream still plays
      return StopAsked() ? Step::kStopped : Step::kRetry;
    }
    ResumedPacket sorted = sorter.Sort(facts);
    if (sorted == ResumedPacket::kNew) break;
    // A gap means the new connection starts past what was written, so no position joins the two.
    if (sorted == ResumedPacket::kGap) {
      RecordFailure(w_, {.code = FailureCode::kFileChanged});
      Log(w_, "无法确定开始写入文件位置", LOG_ERROR);
      return Step::kFailed;
    }
    first.clear();
  }
  // The sorter, now past the join, keeps filtering in ReadChunk, which drops any later packet it
  // classes as a copy.
  sorter_ = sorter;

  const std::int64_t at = written_.position;
  // Writing resumes at the position recorded after the last whole packet, overwriting any bytes
  // beyond it.
  if (StreamSeek(file_, static_cast<long>(at), "0->") == -1) {
    RecordFailure(w_, {.code = FailureCode::kLocalFile, .systemError = errno, .detail = GetTaskLocalPath(task_)});
    Log(w_, "无法移动文件指针到指定位置", LOG_ERROR);
    return Step::kFailed;
  }
  // The first new packet is counted and written like a chunk before the normal read loop takes
  // over.
  written_.Add(facts, n);
  RaiseEvent(task_, EVENT_BLOCK_CONTINUED, Self(), static_cast<int>(at), task_->totalSize.load());
  RaiseEvent(task_, EVENT_DATA_RECEIVED, Self(), n, 0);
  CountReceived(task_, w_, n);
  if (!WriteData(first)) return Step::kFailed;
  SetBlockDone();
  // The stream goes on: a server that cuts now and then must not use up
  // the retries meant for one that cannot be reached.
  retriesLeft_ = task_->settings.retryCount;
  return Step::kReady;
}

// Whole packets are appended, so a chunk may exceed size by up to one packet; a failed read ends
// the chunk early.
int RtspRun::ReadChunk(std::string* chunk, int size) {
  chunk->clear();
  while (static_cast<int>(chunk->size()) < size && !StopAsked()) {
    int playing = conn_->streamsPlaying;
    const size_t before = chunk->size();
    RtspPacketFacts facts;
    int n = RtspReadPacket(w_, conn_.get(), chunk, &facts);
    if (n > 0) {
      if (sorter_ && sorter_->Sort(facts) == ResumedPacket::kCopy) {
        // A copy is cut off again by restoring the chunk's length from before the read.
        chunk->resize(before);
      } else {
        written_.Add(facts, n);
      }
      continue;
    }
    // A failed read that lowered streamsPlaying is the end of a stream, not a broken connection.
    if (conn_->streamsPlaying < playing) {
      if (conn_->streamsPlaying > 0) continue;  // another stream still plays
      break;
    }
    // Anything else means the connection is gone; the bytes gathered so far are still returned and
    // written.
    broken_ = true;
    break;
  }
  return static_cast<int>(chunk->size());
}

bool RtspRun::Run() {
  // The retry budget starts full; StartResumed refills it once a resumed stream delivers new data.
  retriesLeft_ = task_->settings.retryCount;
  address_ = RtspTask(task_).rtspUrl;
  bool resumed = false;
  bool complete = false;
  bool failed = false;
  std::string chunk;

  for (;;) {
    // The start time follows the last written packet, so a reconnect asks for the stream from
    // there.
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
    // The announced size is clamped to the largest int that the task's size holds.
    task_->totalSize = static_cast<int>(std::min<std::int64_t>(announced, 0x7FFFFFFF));

    broken_ = false;
    // Each connection starts unbroken and without a sorter; only a resumed start installs one.
    sorter_.reset();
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
      // No new packet arrived before the connection failed: broken_ skips the read loop and leads
      // straight to another reconnect.
      if (start == Step::kRetry) broken_ = true;
    }

    while (!broken_ && conn_->streamsPlaying > 0 && !StopAsked()) {
      // With a speed limit, a chunk is the worker's share and the loop waits out the rest of that
      // second, so a limit of 16000 reads about 16000 bytes a second. Without one, a chunk is
      // receiveLimit bytes; at least 1 keeps reads going.
      int size = task_->speedLimit != 0 ? task_->workerSpeedLimit.load() : task_->receiveLimit;
      std::int64_t noted = TickCount();
      int n = ReadChunk(&chunk, std::max(size, 1));
      // An empty chunk means nothing could be read; the checks after the loop choose between done,
      // stop and reconnect.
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
      task_->totalSize = static_cast<int>(written_.position);
      complete = true;
      break;
    }
    if (StopAsked()) break;

    // The connection broke with streams still playing: go on from where the
    // file stands on a new one.
    StreamClose(file_);
    file_ = nullptr;
    conn_.reset();
    resumed = true;
    if (!WaitBeforeRetry()) {
      // Retries used up end the run as failed; a stop during the wait does not.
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
             static_cast<int>(written_.position), 0);
  return complete;
}

class Rtsp final : public Driver {
 public:
  bool IsStream() const override { return true; }
  // Each run gets a fresh RtspRun, whose destructor closes its file.
  bool RunStream(Worker* worker) const override { return RtspRun(worker).Run(); }
  // There is no block-based transfer here: probing and opening blocks give up, and Receive returns
  // a socket-state result.
  DriverResult Probe(DownloadTask*, Worker*, int, int, char*, int*, int*) const override {
    return DriverResult::kGiveUp;
  }
  DriverResult OpenBlock(DownloadTask*, Worker*, int, char*, int*) const override {
    return DriverResult::kGiveUp;
  }
  int Receive(Worker*, int, int, int, char*, int*) const override {
    return AsResult(SocketStatus::kSocketState);
  }
  std::string RemoteName(const DownloadTask* task) const override { return RtspTask(task).rtspUrl; }
};

}  // namespace

// One driver instance, built on first use and shared by every caller.
const Driver& RtspDriver() {
  static const Rtsp driver;
  return driver;
}

}  // namespace zorvane
