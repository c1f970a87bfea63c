#include "http/http_driver.h"

#include <algorithm>

#include "engine/block_table.h"
#include "engine/events.h"
#include "engine/task.h"
#include "engine/task_param.h"
#include "engine/worker.h"
#include "http/http_connection.h"
#include "http/http_state.h"
#include "net/socket.h"

namespace zorvane {

namespace {

// With the tail split every block request is closed; so is block 0's when
// the server offers ranges and block 0 is not the whole file.
bool AsksFirstBlockAgain(const DownloadTask* task, const Worker* worker) {
  return task->settings.tailSplit && HttpTask(task).modernHttp && HttpTask(task).rangesOffered &&
         worker->blockLength < task->totalSize.load();
}

class Http final : public Driver {
 public:
  DriverResult Probe(DownloadTask* task, Worker* worker, int furtherWanted, int threadId,
                     char* buffer, int* carry, int* further) const override {
    *further = 0;
    CloseSocket(worker->dataSocket);
    worker->dataSocket = CreateSocket();
    if (worker->dataSocket < 0) return DriverResult::kGiveUp;
    DriverResult r = HttpOpen(worker, buffer, carry);
    if (r != DriverResult::kReady) return r;
    const std::int64_t total = task->totalSize.load();
    const std::int64_t rangeEnd = HttpWorker(worker).firstRangeEnd;
    worker->answerEndsAtBlock = rangeEnd >= 0;
    if (rangeEnd >= 0) {
      return LayOutAfterFirstRange(task, worker, furtherWanted, threadId, rangeEnd, further);
    }
    if (total < 0 && HttpTask(task).modernHttp &&
        !HttpWorker(worker).response.contentLengthInvalid) {
      // A body without a length (chunked, or up to the close): one worker,
      // one block that ends where the body does.
      task->sizeUnknown = 1;
      return LayOutBlocks(task, worker, threadId, kUnknownSizeBlock, 0, 1, 0, further);
    }
    if (total < 0) {
      RecordFailure(worker, {.code = HttpWorker(worker).response.contentLengthInvalid
                                         ? FailureCode::kInvalidLength
                                         : FailureCode::kSizeUnknown});
      Log(worker, "无法获得文件大小", LOG_ERROR);
      return DriverResult::kGiveUp;
    }
    int count = (total < task->settings.bufferSize || furtherWanted < 0) ? 1 : furtherWanted + 1;
    if (task->rangesRefused.load() == 1) count = 1;  // "Accept-Ranges: none"
    r = LayOutBlocks(task, worker, threadId, total, 0, count, 0, further);
    if (r != DriverResult::kReady || !AsksFirstBlockAgain(task, worker)) return r;
    // The probe's answer runs to the file's end: a connection closed at block
    // 0's end would leave the rest of the file queued on the way, as much as
    // the socket buffers have grown to by then. Block 0 is asked for again,
    // closed, while little of the first answer has come.
    *carry = 0;
    return OpenBlock(task, worker, threadId, buffer, carry);
  }

  // The first answer holds bytes 0 to rangeEnd: they are block 0, which ends
  // where the answer does. The rest of the file is cut for the workers wanted,
  // this one among them once it has block 0.
  static DriverResult LayOutAfterFirstRange(DownloadTask* task, Worker* worker, int furtherWanted,
                                            int threadId, std::int64_t rangeEnd, int* further) {
    const std::int64_t total = task->totalSize.load();
    if (rangeEnd >= total) return LayOutBlocks(task, worker, threadId, total, 0, 1, 0, further);
    int count = furtherWanted < 0 ? 1 : furtherWanted + 1;
    if (total - rangeEnd < task->settings.bufferSize) count = 1;
    InitBlocksAfterHead(task->blockTable, rangeEnd, total, BlocksFor(task, total - rangeEnd, count));
    HoldBlock(task->blockTable, 0, worker, threadId);
    worker->blockStart = 0;
    worker->blockLength = rangeEnd;
    *further = std::min(BlockCount(task->blockTable) - 1, count) - 1;
    return DriverResult::kReady;
  }

  DriverResult OpenBlock(DownloadTask*, Worker* worker, int, char* buffer,
                         int* carry) const override {
    CloseSocket(worker->dataSocket);
    worker->dataSocket = CreateSocket();
    if (worker->dataSocket < 0) return DriverResult::kGiveUp;
    return HttpOpenRange(worker, buffer, carry);
  }

  int Receive(Worker* worker, int ask, int largestRead, int timeoutMs, char* destination,
              int* receivedBeforeFailure) const override {
    return HttpReceiveBody(worker, ask, largestRead, timeoutMs, destination,
                           receivedBeforeFailure);
  }

  // A body in plain http without a transfer coding is the file's bytes.
  int BodySocket(const Worker* worker) const override {
    const HttpWorkerState& state = HttpWorker(worker);
    if (state.tls || state.chunked) return -1;
    return worker->dataSocket;
  }

  // A body that the close delimits ends at an orderly close; over TLS only
  // at one the server said with close_notify. Without it the connection may
  // have been cut on the way, and the file would be taken as complete.
  DriverResult EndOfUnsizedBody(Worker* worker, bool closed) const override {
    const TlsSession* tls = HttpWorker(worker).tls.get();
    if (closed && tls != nullptr && tls->EndedWithoutCloseNotify()) {
      RecordFailure(worker, {.code = FailureCode::kTransferCut,
                             .detail = "the TLS connection ended without the server's "
                                       "close_notify: the file may be cut short"});
      Log(worker, "TLS连接未经close_notify关闭, 数据可能不完整", LOG_ERROR);
      return DriverResult::kGiveUp;
    }
    return closed ? DriverResult::kReady : DriverResult::kGiveUp;
  }

  // A connection reads on only when speaking HTTP as today's servers do.
  bool ReadsOnIntoNextBlocks(const DownloadTask* task) const override {
    return HttpTask(task).modernHttp;
  }

  std::string RemoteName(const DownloadTask* task) const override {
    // The query is no part of the name ("get.php?id=5" names get.php).
    const std::string& target = HttpTask(task).requestTarget;
    const std::string path = target.substr(0, target.find('?'));
    std::string name = path.substr(path.rfind('/') + 1);
    // Only 255 bytes of a name are kept, its extension among them: the middle
    // of a name too long to decode whole (1023 bytes) goes first.
    constexpr std::size_t kKeep = 500;
    if (name.size() > 2 * kKeep) name = name.substr(0, kKeep) + name.substr(name.size() - kKeep);
    return name;
  }
};

}  // namespace

const Driver& HttpDriver() {
  static const Http driver;
  return driver;
}

}  // namespace zorvane
