#include "ftp/ftp_download.h"

#include <algorithm>
#include <string>

#include "engine/block_table.h"
#include "engine/events.h"
#include "engine/task.h"
#include "engine/worker.h"
#include "engine/worker_socket.h"
#include "ftp/ftp_control.h"
#include "ftp/ftp_data.h"
#include "ftp/ftp_state.h"
#include "net/socket.h"

namespace zorvane {

namespace {

// The closing reply is read in one receive of at most this many bytes.
constexpr int kClosingReplyLimit = 256;

// Every attempt starts from nothing: a retry or the next block gets fresh
// control and data connections.
void CloseConnections(Worker* worker) {
  CloseSocket(worker->listenSocket);
  CloseSocket(worker->dataSocket);
  CloseSocket(worker->controlSocket);
}

DriverResult FtpProbeDriver(DownloadTask* task, Worker* worker, int furtherWanted, int threadId,
                            char*, int* carry, int* further) {
  *further = 0;
  *carry = 0;
  CloseConnections(worker);
  worker->controlSocket = CreateSocket();
  if (worker->controlSocket < 0) return DriverResult::kGiveUp;
  DriverResult r = FtpOpenProbeConnection(worker);
  if (r != DriverResult::kReady) return r;
  bool active = false;
  if (!FtpOpenData(worker, task, &active)) return DriverResult::kRetry;
  // No REST: the probe connection left the restart marker at 0.
  int retrieveCode = 0;
  if (!FtpStartTransfer(worker, task, active, &retrieveCode)) {
    // Without a size, a refused RETR is the only answer about the file.
    const bool refused = FtpTask(task).remoteSize < 0 && retrieveCode >= 500;
    return refused ? DriverResult::kGiveUp : DriverResult::kRetry;
  }
  if (FtpTask(task).remoteSize < 0) {
    // One connection reads the file to the end of its data connection.
    task->sizeUnknown = 1;
    return LayOutBlocks(task, worker, threadId, kUnknownSizeBlock, 0, 1, 0, further);
  }

  // Without restart support no other connection can start inside the file.
  int count = FtpTask(task).resumeSupported == 1 ? std::max(furtherWanted, 0) + 1 : 1;
  return LayOutBlocks(task, worker, threadId, FtpTask(task).remoteSize, 0, count, 0, further);
}

DriverResult FtpSegmentDriver(DownloadTask* task, Worker* worker, int, char*, int* carry) {
  *carry = 0;
  CloseConnections(worker);
  worker->controlSocket = CreateSocket();
  if (worker->controlSocket < 0) return DriverResult::kGiveUp;
  const BlockEntry block = GetBlock(task->blockTable, worker->blockIndex);
  const std::int64_t position = block.start + block.done;
  // A file of unknown size from a server that cannot restart is fetched again
  // from its first byte, where a fresh connection starts without REST.
  const bool fromStart =
      FtpTask(task).resumeSupported != 1 && task->sizeUnknown.load() == 1 && position == 0;
  DriverResult r = FtpOpenSegmentConnection(worker, !fromStart);
  if (r != DriverResult::kReady) return r;
  bool active = false;
  if (!FtpOpenData(worker, task, &active)) return DriverResult::kRetry;
  if (fromStart) {
    return FtpStartTransfer(worker, task, active) ? DriverResult::kReady : DriverResult::kRetry;
  }

  const std::string rest = "REST " + std::to_string(position);
  Log(worker, rest.c_str(), LOG_SENT);
  FtpReply reply(kTransferReplySize);
  // A refused offset would leave the server sending from wherever its marker
  // stands, and those bytes would land in this block.
  if (FtpCommand(worker, rest, &reply, task->replyTimeout) != 350) {
    RecordFailure(worker, {.code = FailureCode::kRangesRefused, .detail = FtpReplyLine(reply)});
    Logf(worker, LOG_ERROR, "服务器不接受续传位置 %lld", static_cast<long long>(position));
    return DriverResult::kRetry;
  }
  if (!FtpStartTransfer(worker, task, active)) return DriverResult::kRetry;
  return DriverResult::kReady;
}

// The data connection's close ends the file only when the server then
// confirms the transfer; anything else is a cut transfer.
DriverResult FtpEndOfUnsizedBody(Worker* worker, bool closed) {
  if (closed && worker->controlSocket >= 0) {
    FtpReply reply(kTransferReplySize);
    const int code = FtpReadReply(worker, &reply, worker->task->replyTimeout);
    if (code == 226 || code == 250) {
      // The closing reply is read: the worker's end has none left to wait for.
      CloseSocket(worker->controlSocket);
      return DriverResult::kReady;
    }
  }
  RecordFailure(worker, {.code = FailureCode::kTransferCut});
  Log(worker, "数据传输未完成", LOG_ERROR);
  return DriverResult::kRetry;
}

void FtpEndWorker(Worker* worker, bool readReply) {
  if (readReply && worker->controlSocket >= 0) {
    char text[kClosingReplyLimit + 1] = {};
    int reads = 1;
    int n =
        ReceiveWithTimeout(worker->controlSocket, WorkerStop(worker), kClosingReplyLimit,
                           kClosingReplyLimit, worker->task->replyTimeout, text, &reads, nullptr);
    if (n > 0) {
      text[n] = '\0';
      Log(worker, text, LOG_RECEIVED);
    }
  }
  CloseSocket(worker->controlSocket);
}

class Ftp final : public Driver {
 public:
  DriverResult Probe(DownloadTask* task, Worker* worker, int furtherWanted, int threadId,
                     char* buffer, int* carry, int* further) const override {
    return FtpProbeDriver(task, worker, furtherWanted, threadId, buffer, carry, further);
  }
  DriverResult OpenBlock(DownloadTask* task, Worker* worker, int threadId, char* buffer,
                         int* carry) const override {
    return FtpSegmentDriver(task, worker, threadId, buffer, carry);
  }
  int Receive(Worker* worker, int ask, int largestRead, int timeoutMs, char* destination,
              int* receivedBeforeFailure) const override {
    return ReceiveBytes(worker, ask, largestRead, timeoutMs, destination, receivedBeforeFailure);
  }

  // The data connection carries the file's bytes as they are.
  int BodySocket(const Worker* worker) const override { return worker->dataSocket; }
  void EndWorker(Worker* worker, bool cleanEnd) const override { FtpEndWorker(worker, cleanEnd); }
  DriverResult EndOfUnsizedBody(Worker* worker, bool closed) const override {
    return FtpEndOfUnsizedBody(worker, closed);
  }
  // Without REST every transfer starts at the first byte.
  bool CanStartMidFile(const DownloadTask* task) const override {
    return FtpTask(task).resumeSupported == 1;
  }
  std::string RemoteName(const DownloadTask* task) const override {
    return FtpTask(task).remotePath;
  }
};

}  // namespace

const Driver& FtpDriver() {
  static const Ftp driver;
  return driver;
}

}  // namespace zorvane
