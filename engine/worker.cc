#include "engine/worker.h"

#include <algorithm>
#include <cerrno>

#include "engine/body_splice.h"
#include "engine/events.h"
#include "engine/platform.h"
#include "engine/task.h"
#include "engine/worker_socket.h"
#include "net/socket.h"

namespace zorvane {

namespace {

constexpr const char* kCreateFileError =
    "创建文件错误，超出最大支持下载长度或磁盘不可写或磁盘没有空间或同名文件已存在";

// Unrecognised receive errors in a row that the worker shrugs off; the next
// one is handled like any other failure.
constexpr int kUnknownErrorsTolerated = 3;

// The most one move from the socket into the file asks for: the bytes go to
// the file as they come, so no buffer bounds it.
constexpr int kSpliceAsk = 512 * 1024;

enum class Outcome { kReady, kContinue, kDone, kFailed };

class WorkerRun {
 public:
  explicit WorkerRun(Worker* worker)
      : w_(worker), task_(worker->task), driver_(*worker->task->driver) {}

  void Run();

 private:
  bool StopAsked() const {
    return w_->state.load() == WorkerState::kStopAsked || task_->stopRequested.load() == 1;
  }
  // Waits the retry wait in 10 ms steps, ending early on a stop.
  void WaitRetry();
  // The last retry failed too: the task's cause says so.
  Outcome RetriesUsedUp();
  // Sleeps up to ms in 10 ms steps, ending early on a stop.
  void SleepUnlessStopped(int ms);
  // A worker whose connection reads the whole file from its start (the
  // server ignores Range) goes on with the block that starts at `end`, when
  // it is free, without a new request; the block, or -1.
  int ContinueFromStart(std::int64_t end);
  // After a driver asked for a retry: kContinue to try again, else the end.
  Outcome RetryStep();
  // Runs a driver until it is ready, gives up, or the retries end.
  Outcome RunDriver(bool probe);
  Outcome Probe();
  // After the block table came from a control file: the first worker takes
  // the first unfinished block, on the probe's connection only when that
  // stands at the block's position.
  Outcome ContinueRestored(const BlockEntry& laid);
  Outcome TransferLoop();
  // Whether the next bytes of the held block may go from the driver's body
  // socket into the file without a copy.
  bool MayMoveWithoutCopy() const;
  // Writes the buffered bytes at the held block's position.
  bool WriteBuffered();
  // Packet blocks: the buffer must hold at least one whole packet.
  void UsePacketLength();
  // Bytes received in the last kRecentMs window: about what the connection
  // has on its way to it.
  void CountRecent(int n);
  std::int64_t RecentBytes();
  // The connection's speed in bytes per kRecentMs; before its first whole
  // window, from what it brought since the block started, so that a block
  // shorter than a window does not make a fast connection look slow.
  std::int64_t RecentSpeed();
  void ForgetRecent() {
    windowStart_ = windowBytes_ = recentBytes_ = 0;
    blockBegan_ = TickCount();
  }
  void End(Outcome outcome);

  Worker* w_;
  DownloadTask* task_;
  const Driver& driver_;
  int bufferSize_ = 0;  // bytes gathered before a write
  int receiveMax_ = 0;  // largest single receive
  int retriesLeft_ = 0;
  bool firstBlock_ = true;
  int held_ = -1;
  int carry_ = 0;
  int buffered_ = 0;
  int further_ = 0;
  bool firstWorker_ = false;
  bool readsFromStart_ = false;  // the connection is the whole file from byte 0
  int packet_ = 0;  // packet blocks: bytes move in whole packets of this length
  std::int64_t windowStart_ = 0;  // CountRecent's current window
  std::int64_t windowBytes_ = 0;
  std::int64_t recentBytes_ = 0;  // of the last whole window
  std::int64_t blockBegan_ = 0;   // when ForgetRecent last ran
  BodySplice splice_;
};

bool WorkerRun::MayMoveWithoutCopy() const {
  return task_->settings.zeroCopyReceive && buffered_ == 0 && packet_ == 0 &&
         task_->speedLimit == 0 && !task_->dataSink && task_->writeToFile == 1 &&
         task_->file.state.load() == LocalFile::kOpen && driver_.Unit() == BlockUnit::kBytes;
}

// A quarter second of a connection's bytes is about what a server has queued
// or sent towards it at any time (its socket buffers, the path's bytes in
// flight).
constexpr std::int64_t kRecentMs = 250;
// Of those, the bytes a holder keeps as on their way when a split comes: what
// its connection brings in this long. A slow connection's reservation costs
// the task its whole time at the end, while a fast taker that gets some of
// them once more costs only those bytes.
constexpr std::int64_t kOnTheWayMs = 100;

void WorkerRun::CountRecent(int n) {
  const std::int64_t now = TickCount();
  if (now - windowStart_ >= kRecentMs) {
    // A window with no receive at all counts as empty.
    recentBytes_ = now - windowStart_ < 2 * kRecentMs ? windowBytes_ : 0;
    windowStart_ = now;
    windowBytes_ = 0;
  }
  windowBytes_ += n;
}

std::int64_t WorkerRun::RecentBytes() {
  return TickCount() - windowStart_ < 2 * kRecentMs ? std::max(recentBytes_, windowBytes_) : 0;
}

std::int64_t WorkerRun::RecentSpeed() {
  const std::int64_t recent = RecentBytes();
  if (recentBytes_ > 0 || windowBytes_ <= 0) return recent;
  const std::int64_t spent = TickCount() - blockBegan_;
  if (spent >= kRecentMs) return recent;
  // Never less than a slice, so that a first burst is not taken for a speed.
  return std::max(recent, windowBytes_ * kRecentMs / std::max<std::int64_t>(spent, kSliceMs));
}

void WorkerRun::SleepUnlessStopped(int ms) {
  std::int64_t until = TickCount() + ms;
  while (!StopAsked()) {
    std::int64_t left = until - TickCount();
    if (left <= 0) break;
    SleepMs(static_cast<int>(std::min<std::int64_t>(left, kSliceMs)));
  }
}

void WorkerRun::WaitRetry() {
  // A server that named its wait (Retry-After) gets it, once.
  const int attempt = task_->settings.retryCount - retriesLeft_;
  const int wait = w_->serverRetryWaitMs >= 0 ? w_->serverRetryWaitMs
                                               : RetryWaitMs(task_->settings, attempt);
  w_->serverRetryWaitMs = -1;
  Logf(w_, LOG_INFO, "等待%d秒后重试", wait / 1000);
  ReportRetry(w_, wait, attempt);
  SleepUnlessStopped(wait);
}

Outcome WorkerRun::RetriesUsedUp() {
  MarkRetriesUsedUp(task_, task_->settings.retryCount);
  return Outcome::kFailed;
}

Outcome WorkerRun::RetryStep() {
  CloseSocket(w_->dataSocket);
  CloseSocket(w_->controlSocket);
  if (StopAsked()) return Outcome::kDone;
  if (retriesLeft_ <= 0) return RetriesUsedUp();
  --retriesLeft_;
  if (task_->queueOpen.load() == 0) return Outcome::kFailed;
  WaitRetry();
  if (StopAsked()) return Outcome::kDone;
  return Outcome::kContinue;
}

Outcome WorkerRun::RunDriver(bool probe) {
  for (;;) {
    carry_ = 0;
    further_ = 0;
    DriverResult r = probe ? driver_.Probe(task_, w_, static_cast<int>(w_->blockLength),
                                           w_->threadId, w_->buffer.get(), &carry_, &further_)
                           : driver_.OpenBlock(task_, w_, w_->threadId, w_->buffer.get(), &carry_);
    if (r == DriverResult::kReady) return Outcome::kReady;
    if (r == DriverResult::kGiveUp) return Outcome::kFailed;
    // The block stays as it is for the worker that reads the whole file.
    if (r == DriverResult::kRangesRefused) return Outcome::kDone;
    Outcome o = RetryStep();
    if (o != Outcome::kContinue) return o;
  }
}

Outcome WorkerRun::Probe() {
  held_ = -1;
  Outcome o = RunDriver(true);
  if (o != Outcome::kReady) return o;
  held_ = 0;
  UsePacketLength();
  if (!CompleteLocalPath(task_)) {
    Failure f;
    f.code = FailureCode::kLocalFile;
    f.systemError = ENAMETOOLONG;
    f.detail = GetTaskLocalPath(task_);
    RecordFailure(w_, f);
    Log(w_, kCreateFileError, LOG_ERROR);
    return Outcome::kFailed;
  }
  // A body without a length is written as it comes; a download of it cannot
  // be continued later.
  const bool sizeKnown = task_->sizeUnknown.load() == 0;
  if (task_->resume.enabled && sizeKnown && task_->totalSize.load() > 0) {
    // The probe's connection stands at the first byte of the laid-out block 0.
    const BlockEntry laid = GetBlock(task_->blockTable, 0);
    switch (StartLocalFileWithResume(task_, w_)) {
      case LocalFileStart::kGiveUp: return Outcome::kFailed;
      case LocalFileStart::kCreateFailed:
        if (!LogRefusedLocalPath(w_, GetTaskLocalPath(task_))) Log(w_, kCreateFileError, LOG_ERROR);
        return Outcome::kFailed;
      case LocalFileStart::kContinued: return ContinueRestored(laid);
      case LocalFileStart::kFresh: break;
    }
  } else {
    // A sink takes the bytes: no file of that name is made.
    if (!task_->dataSink && !ResolveSameName(task_, w_)) return Outcome::kFailed;
    // For today's servers an empty file on the server is a complete download
    // of an empty file; the engine's first behaviour fails it at creation.
    const std::int64_t size = sizeKnown ? task_->totalSize.load() : 0;
    if (!CreateLocalFile(task_, GetTaskLocalPath(task_), size, task_->emptyFileAllowed)) {
      if (!LogRefusedLocalPath(w_, GetTaskLocalPath(task_))) Log(w_, kCreateFileError, LOG_ERROR);
      return Outcome::kFailed;
    }
  }
  for (int i = 0; i < further_; ++i) {
    PostTaskMessage(task_, MSG_START_WORKER, reinterpret_cast<std::intptr_t>(task_), 1);
  }
  HoldBlock(task_->blockTable, 0, w_, w_->threadId);
  // Where the driver allows it, and only while the answer runs to the file's end.
  readsFromStart_ = driver_.ReadsOnIntoNextBlocks(task_) && !w_->answerEndsAtBlock;
  return Outcome::kReady;
}

int WorkerRun::ContinueFromStart(std::int64_t end) {
  if (!readsFromStart_) return -1;
  const int next = BlockStartingAt(task_->blockTable, end);
  if (next < 0 || next == held_) return -1;
  // A free block is read on from this connection. One that another worker
  // holds waits for that worker's answer, which tells whether the server
  // honours Range; it comes within the worker's time-outs.
  const std::int64_t until =
      TickCount() + task_->connectTimeout + task_->sendTimeout + task_->replyTimeout;
  while (!StopAsked() && TickCount() < until) {
    const BlockEntry entry = GetBlock(task_->blockTable, next);
    if (entry.done > 0 || entry.done >= entry.length) break;
    if (TakeBlockIfFree(task_->blockTable, next, w_, w_->threadId)) return next;
    if (task_->rangesConfirmed.load() == 1 && task_->rangesRefused.load() == 0) break;
    SleepMs(kSliceMs);
  }
  readsFromStart_ = false;
  return -1;
}

Outcome WorkerRun::ContinueRestored(const BlockEntry& laid) {
  const BlockEntry first = GetBlock(task_->blockTable, 0);
  // An answer that ends at the laid-out block's end serves no longer block.
  const bool probeServesBlock0 = first.done == 0 && first.length > 0 &&
                                 first.start == laid.start &&
                                 (!w_->answerEndsAtBlock || first.length <= laid.length);
  if (probeServesBlock0) {
    HoldBlock(task_->blockTable, 0, w_, w_->threadId);
  } else {
    // The probe's bytes belong to a part of the file that is here already.
    carry_ = 0;
    // What comes before the first block (a stream's header, for one) is written
    // from the probe's connection, the only one that carries it.
    if (!driver_.BeforeFirstBlock(w_)) return Outcome::kFailed;
    held_ = TakeFreeBlock(task_->blockTable, w_, w_->threadId);
  }
  if (held_ < 0) {
    // Every block arrived before the last run ended: the file is complete.
    if (task_->sizeReported.exchange(1) == 0) {
      RaiseEvent(task_, EVENT_SIZE_KNOWN, reinterpret_cast<std::intptr_t>(w_),
                 task_->totalSize.load(), 0);
    }
    return Outcome::kDone;
  }
  for (int i = 0; i < further_; ++i) {
    PostTaskMessage(task_, MSG_START_WORKER, reinterpret_cast<std::intptr_t>(task_), 1);
  }
  w_->blockIndex = held_;
  if (probeServesBlock0) return Outcome::kReady;
  return RunDriver(false);
}

void WorkerRun::UsePacketLength() {
  if (driver_.Unit() != BlockUnit::kPackets) return;
  packet_ = driver_.PacketLength(task_);
  receiveMax_ = std::max(receiveMax_, packet_);
  if (packet_ > bufferSize_) {
    bufferSize_ = packet_;
    w_->buffer.reset(new char[bufferSize_]);
  }
}

bool WorkerRun::WriteBuffered() {
  if (buffered_ == 0) return true;
  BlockEntry entry = GetBlock(task_->blockTable, held_);
  const std::int64_t position = entry.start + entry.done;
  if (task_->writeToFile == 1 && !WriteFileData(w_, position, w_->buffer.get(), buffered_)) {
    return false;
  }
  AddBlockDone(task_->blockTable, held_, buffered_);
  buffered_ = 0;
  return true;
}

Outcome WorkerRun::TransferLoop() {
  const bool countsBytes = driver_.Unit() == BlockUnit::kBytes;
  for (;;) {
    BlockEntry entry = GetBlock(task_->blockTable, held_);
    std::int64_t position = entry.start + entry.done;
    std::int64_t end = entry.start + entry.length;
    RaiseEvent(task_, firstBlock_ ? EVENT_BLOCK_STARTED : EVENT_BLOCK_CONTINUED,
               reinterpret_cast<std::intptr_t>(w_), position, end);
    buffered_ = 0;
    // What is on its way belongs to a connection: a block on a new one (or a
    // slow one after a fast one) starts with nothing counted.
    ForgetRecent();
    // Body bytes that came with the answer's head; those past the block's end
    // belong to the next block and are fetched there.
    if (carry_ > end - position) readsFromStart_ = false;  // bytes dropped: not in step
    carry_ = static_cast<int>(std::clamp<std::int64_t>(carry_, 0, end - position));
    if (countsBytes && carry_ > 0) {
      buffered_ = carry_;
      CountReceived(task_, w_, carry_);
    }
    if (firstWorker_ && firstBlock_ && !driver_.BeforeFirstBlock(w_)) {
      return Outcome::kFailed;
    }
    if (w_->ordinal == 1 && task_->sizeReported.exchange(1) == 0) {
      RaiseEvent(task_, EVENT_SIZE_KNOWN, reinterpret_cast<std::intptr_t>(w_),
                 task_->totalSize.load(), 0);
    }
    SetNonBlocking(w_->dataSocket);

    bool blockFinished = false;
    int unknownErrors = 0;
    while (!blockFinished) {
      // With the tail split, what this connection will receive in the next
      // moment counts as received: it is on its way already (in the server's
      // and the kernel's buffers), and a split that took it would have it
      // sent twice, once here until the connection closes, once to the taker.
      std::int64_t onTheWay = 0;
      if (countsBytes && task_->settings.tailSplit) {
        onTheWay = std::clamp<std::int64_t>(RecentBytes() * kOnTheWayMs / kRecentMs, 0,
                                            end - position - buffered_);
      }
      // What the connection brings in a moment tells a taker how much of a
      // split this slower or faster holder keeps.
      entry = NoteUnwritten(task_->blockTable, held_, buffered_ + static_cast<int>(onTheWay),
                            countsBytes && task_->settings.tailSplit ? RecentSpeed() : -1);
      end = entry.start + entry.length;
      bool flush = false;
      int failure = 0;
      int got = 0;
      int n = 0;
      const std::int64_t left = end - position - buffered_;
      const int bodySocket = left > 0 && MayMoveWithoutCopy() ? driver_.BodySocket(w_) : -1;
      if (bodySocket >= 0 && splice_.Available()) {
        // The bytes this move asks for are noted as on their way, so that a
        // split leaves them to this block. With the tail split a move asks
        // for about what the connection brings in a moment: a slow holder
        // does not keep more than it can soon receive.
        const std::int64_t wanted =
            task_->settings.tailSplit
                ? std::clamp<std::int64_t>(onTheWay, receiveMax_, kSpliceAsk)
                : kSpliceAsk;
        const int noted = static_cast<int>(std::min<std::int64_t>(wanted, left));
        entry = NoteUnwritten(task_->blockTable, held_,
                              std::max(noted, static_cast<int>(onTheWay)));
        end = entry.start + entry.length;
        const int ask = static_cast<int>(std::min<std::int64_t>(noted, end - position));
        // Bytes of one version of the file must not meet bytes of another.
        if (task_->fileChanged.load() == 1) return Outcome::kFailed;
        int fileError = 0;
        n = ask <= 0 ? 0
                     : splice_.Move(bodySocket, task_->file.fd, position, ask,
                                    task_->replyTimeout, WorkerStop(w_), &fileError);
        if (IsStatus(n, SocketStatus::kPosition)) {
          Failure f;
          f.systemError = fileError;
          f.code = fileError == ENOSPC ? FailureCode::kDiskFull : FailureCode::kLocalFile;
          f.detail = GetTaskLocalPath(task_);
          RecordFailure(w_, f);
          return Outcome::kFailed;
        }
        if (n > 0) {
          CountReceived(task_, w_, n);
          CountRecent(n);
          RaiseEvent(task_, EVENT_DATA_RECEIVED, reinterpret_cast<std::intptr_t>(w_), n + carry_,
                     0);
          carry_ = 0;
          AddBlockDone(task_->blockTable, held_, n);
          position += n;
        }
        if (n >= 0) {
          unknownErrors = 0;
          if (task_->queueOpen.load() == 0) return Outcome::kDone;
          if (task_->fileChanged.load() == 1) return Outcome::kFailed;
          if (StopAsked()) return Outcome::kDone;
          if (position >= end) blockFinished = true;
          continue;
        }
        if (IsStatus(n, SocketStatus::kOther) && ++unknownErrors <= kUnknownErrorsTolerated) {
          continue;
        }
        failure = n;
      } else if (left <= 0 || buffered_ >= bufferSize_ ||
          (packet_ > 0 && bufferSize_ - buffered_ < packet_)) {
        flush = true;
      } else {
        int chunk = task_->speedLimit != 0 ? task_->workerSpeedLimit.load() : task_->readChunk;
        int ask = static_cast<int>(std::min<std::int64_t>(
            std::min({chunk, receiveMax_, bufferSize_ - buffered_}), left));
        if (packet_ > 0) ask = std::max(ask / packet_ * packet_, packet_);
        int largest = task_->speedLimit != 0 ? task_->workerSpeedLimit.load() : task_->receiveLimit;
        largest = std::min(largest, receiveMax_);
        std::int64_t noted = TickCount();
        n = ReceiveBlockData(w_, ask, largest, task_->replyTimeout, w_->buffer.get() + buffered_,
                             &got);
        if (n >= 0) {
          unknownErrors = 0;
          CountRecent(n);
          if (task_->speedLimit != 0) {
            // A receive of the whole share takes a second; a smaller one, as
            // the buffer's room often makes it, takes its part of a second, so
            // that a worker can reach its share and never passes it.
            int share = std::max(task_->workerSpeedLimit.load(), 1);
            std::int64_t due = static_cast<std::int64_t>(n) * 1000 / share;
            std::int64_t spent = TickCount() - noted;
            if (spent < due) SleepUnlessStopped(static_cast<int>(due - spent));
          }
          RaiseEvent(task_, EVENT_DATA_RECEIVED, reinterpret_cast<std::intptr_t>(w_), n + carry_,
                     0);
          carry_ = 0;
          buffered_ += n;
          flush = buffered_ >= bufferSize_ || position + buffered_ >= end ||
                  w_->state.load() == WorkerState::kStopAsked || n == 0 ||
                  (packet_ > 0 && bufferSize_ - buffered_ < packet_);
          if (!flush) continue;  // room left in the buffer: receive again
        } else if (IsStatus(n, SocketStatus::kOther) &&
                   ++unknownErrors <= kUnknownErrorsTolerated) {
          flush = true;
        } else {
          failure = n;
        }
      }

      if (flush) {
        if (task_->queueOpen.load() == 0) return Outcome::kDone;
        // Bytes of one version of the file must not meet bytes of another.
        if (task_->fileChanged.load() == 1) return Outcome::kFailed;
        int written = buffered_;
        if (!WriteBuffered()) return Outcome::kFailed;
        position += written;
        if (task_->queueOpen.load() == 0 || StopAsked()) return Outcome::kDone;
        if (position >= end) blockFinished = true;
        continue;
      }

      // The connection failed or was closed before the block's end: keep what
      // arrived, then reconnect at the first byte not yet written.
      if (got > 0) {
        RaiseEvent(task_, EVENT_DATA_RECEIVED, reinterpret_cast<std::intptr_t>(w_), got, 0);
        buffered_ += got;
      }
      int written = buffered_;
      if (!WriteBuffered()) return Outcome::kFailed;
      position += written;
      if (task_->sizeUnknown.load() == 1) {
        // A body without a length ends where the server ends it; the driver
        // tells whether that end is the file's.
        const DriverResult ending =
            driver_.EndOfUnsizedBody(w_, IsStatus(failure, SocketStatus::kPeerClosed));
        if (ending == DriverResult::kReady) {
          SetBlockLength(task_->blockTable, held_, position - entry.start);
          task_->totalSize = position;
          return Outcome::kDone;
        }
        if (ending != DriverResult::kRetry) {
          if (IsStatus(failure, SocketStatus::kPeerClosed)) {
            // An orderly close the driver would not take as the end: it
            // recorded why.
            Log(w_, StatusText(SocketStatus::kPeerClosed), LOG_ERROR);
          } else {
            ReportSocketStatus(w_, StatusOf(failure));
          }
          return Outcome::kFailed;
        }
        // A cut body goes on from what was written, or starts over where no
        // connection can start mid-file.
        if (!driver_.CanStartMidFile(task_)) {
          UncountDone(task_, ForgetBlockDone(task_->blockTable, held_));
          position = entry.start;
        }
      }
      if (position >= end) {
        blockFinished = true;
        continue;
      }
      ReportSocketStatus(w_, StatusOf(failure));
      CloseSocket(w_->dataSocket);
      CloseSocket(w_->controlSocket);
      if (StopAsked()) return Outcome::kDone;
      if (retriesLeft_ <= 0) return RetriesUsedUp();
      if (task_->queueOpen.load() == 0) return Outcome::kFailed;
      --retriesLeft_;
      WaitRetry();
      if (StopAsked()) return Outcome::kDone;
      readsFromStart_ = false;
      Outcome o = RunDriver(false);
      if (o != Outcome::kReady) return o;
      break;  // same block, fresh connection
    }
    if (!blockFinished) continue;

    if (task_->fileChanged.load() == 1) return Outcome::kFailed;
    const BlockEntry finished = GetBlock(task_->blockTable, held_);
    int next = ContinueFromStart(finished.start + finished.length);
    if (next >= 0) {
      held_ = next;
      w_->blockIndex = next;
      firstBlock_ = false;
      carry_ = 0;
      continue;  // same connection, next bytes
    }
    // A server that ignores Range gives every other connection the file's
    // start: nothing is worth splitting off then.
    next = task_->settings.tailSplit && task_->rangesRefused.load() == 0
               ? TakeBlockForIdleWorker(task_->blockTable, packet_, w_, w_->threadId,
                                        countsBytes ? RecentSpeed() : 0)
               : TakeFreeBlock(task_->blockTable, w_, w_->threadId);
    if (next < 0) return Outcome::kDone;
    held_ = next;
    w_->blockIndex = next;
    firstBlock_ = false;
    readsFromStart_ = false;
    Outcome o = RunDriver(false);
    if (o != Outcome::kReady) return o;
  }
}

void WorkerRun::End(Outcome outcome) {
  CloseSocket(w_->listenSocket);
  CloseSocket(w_->dataSocket);
  bool stoppedByCaller =
      w_->state.load() == WorkerState::kStopAsked && task_->stopRequested.load() == 1;
  driver_.EndWorker(w_, !stoppedByCaller && outcome != Outcome::kFailed);
  CloseSocket(w_->controlSocket);
  w_->buffer.reset();
  std::int64_t position = 0;
  if (BlockCount(task_->blockTable) > 0) {
    BlockEntry entry = GetBlock(task_->blockTable, w_->blockIndex);
    position = entry.start + entry.done;
  }
  // The worker's last event goes ahead of the finish it may post, so that the
  // caller always learns how the last worker ended.
  RaiseEvent(task_, outcome == Outcome::kFailed ? EVENT_WORKER_FAILED : EVENT_WORKER_DONE,
             reinterpret_cast<std::intptr_t>(w_), position, 0);
  if (held_ >= 0) ReleaseBlock(task_->blockTable, held_);
  w_->state = WorkerState::kNotRunning;
  bool last;
  {
    std::lock_guard<std::mutex> hold(task_->workerCountLock);
    task_->activeWorkers -= 1;
    last = task_->activeWorkers == 0;
  }
  if (last) PostTaskMessage(task_, MSG_FINISH);
}

void WorkerRun::Run() {
  w_->threadId = CurrentThreadId();
  WorkerState idle = WorkerState::kNotRunning;
  w_->state.compare_exchange_strong(idle, WorkerState::kRunning);
  RaiseEvent(task_, EVENT_WORKER_STARTED, reinterpret_cast<std::intptr_t>(w_), 0, 0);

  if (driver_.IsStream()) {
    // The stream download runs whole here and raises its own events; the
    // task ends with it. Its helpers end before it does.
    const bool helper = driver_.SharesStreamWork() && w_->blockStart != -1;
    if (helper) {
      driver_.HelpStream(w_);
      CloseSocket(w_->dataSocket);
      w_->state = WorkerState::kNotRunning;
      std::lock_guard<std::mutex> hold(task_->workerCountLock);
      task_->activeWorkers -= 1;
      return;
    }
    if (driver_.RunStream(w_)) task_->streamComplete = 1;
    CloseSocket(w_->dataSocket);
    CloseSocket(w_->controlSocket);
    w_->state = WorkerState::kNotRunning;
    {
      std::lock_guard<std::mutex> hold(task_->workerCountLock);
      task_->activeWorkers -= 1;
    }
    PostTaskMessage(task_, MSG_CLOSE);
    return;
  }

  receiveMax_ = task_->settings.bufferSize;
  bufferSize_ = std::max(receiveMax_, task_->settings.writeBatch);
  w_->buffer.reset(new char[bufferSize_]);
  retriesLeft_ = task_->settings.retryCount;
  firstBlock_ = true;

  Outcome outcome;
  if (w_->blockStart == -1) {
    firstWorker_ = true;
    outcome = Probe();
  } else {
    held_ = w_->blockIndex;
    SetBlockOwner(task_->blockTable, held_, w_->threadId);
    UsePacketLength();
    outcome = RunDriver(false);
  }
  if (outcome == Outcome::kReady) outcome = TransferLoop();
  End(outcome);
}

}  // namespace

void RunWorker(Worker* worker) { WorkerRun(worker).Run(); }

int BlocksFor(const DownloadTask* task, std::int64_t bytes, int workers) {
  const std::int64_t limit = task->blockLimit;
  if (limit <= 0 || bytes <= 0 || task->sizeUnknown.load() == 1) return workers;
  const std::int64_t wanted = std::min<std::int64_t>((bytes + limit - 1) / limit, kMaxBlocks);
  return static_cast<int>(std::max<std::int64_t>(workers, wanted));
}

DriverResult LayOutBlocks(DownloadTask* task, Worker* worker, int threadId, std::int64_t total,
                          std::int64_t first, int count, int unit, int* further) {
  InitBlocks(task->blockTable, total, first, unit > 0 ? count : BlocksFor(task, total, count),
             unit);
  HoldBlock(task->blockTable, 0, worker, threadId);
  const BlockEntry block = GetBlock(task->blockTable, 0);
  worker->blockStart = block.start;
  worker->blockLength = block.length;
  // One worker a block, up to the count asked for; the others take the
  // blocks left as they finish theirs.
  *further = std::min(BlockCount(task->blockTable), std::max(count, 1)) - 1;
  return DriverResult::kReady;
}

int ReceiveBlockData(Worker* worker, int ask, int largestRead, int timeoutMs, char* destination,
                     int* receivedBeforeFailure) {
  return worker->task->driver->Receive(worker, ask, largestRead, timeoutMs, destination,
                                       receivedBeforeFailure);
}

int ReceiveBytes(Worker* worker, int ask, int largestRead, int timeoutMs, char* destination,
                 int* receivedBeforeFailure) {
  SocketStream stream(worker->dataSocket);
  return ReceiveBytesFrom(worker, stream, ask, largestRead, timeoutMs, destination,
                          receivedBeforeFailure);
}

int ReceiveBytesFrom(Worker* worker, ByteStream& stream, int ask, int largestRead, int timeoutMs,
                     char* destination, int* receivedBeforeFailure) {
  int got = 0;
  int n = ReceiveFromStream(stream, WorkerStop(worker), ask, largestRead, timeoutMs, destination,
                            nullptr, &got);
  int arrived = n >= 0 ? n : got;
  if (arrived > 0) CountReceived(worker->task, worker, arrived);
  if (n < 0 && receivedBeforeFailure != nullptr) *receivedBeforeFailure = got;
  return n;
}

}  // namespace zorvane
