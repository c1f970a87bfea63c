#include "http/http_driver.h"

#include "engine/events.h"
#include "engine/task.h"
#include "engine/task_param.h"
#include "engine/worker.h"
#include "http/http_connection.h"
#include "net/socket.h"

namespace zorvane {

namespace {

class Http final : public Driver {
 public:
  DriverResult Probe(DownloadTask* task, Worker* worker, int furtherWanted, int threadId,
                     char* buffer, int* carry, int* further) const override {
    *further = 0;
    CloseSocket(worker->dataSocket);
    worker->dataSocket = CreateSocket();
    if (worker->dataSocket < 0) return DriverResult::kGiveUp;
    DriverResult r = DriverResultOf(HttpOpen(worker, buffer, carry));
    if (r != DriverResult::kReady) return r;
    const std::int64_t total = task->totalSize.load();
    if (total < 0) {
      Log(worker, "无法获得文件大小", LOG_ERROR);
      return DriverResult::kGiveUp;
    }
    int count = (total < Settings().bufferSize || furtherWanted < 0) ? 1 : furtherWanted + 1;
    return LayOutBlocks(task, worker, threadId, total, 0, count, 0, further);
  }

  DriverResult OpenBlock(DownloadTask*, Worker* worker, int, char* buffer,
                         int* carry) const override {
    CloseSocket(worker->dataSocket);
    worker->dataSocket = CreateSocket();
    if (worker->dataSocket < 0) return DriverResult::kGiveUp;
    return DriverResultOf(HttpOpenRange(worker, buffer, carry));
  }

  int Receive(Worker* worker, int ask, int largestRead, int timeoutMs, char* destination,
              int* receivedBeforeFailure) const override {
    return ReceiveBytes(worker, ask, largestRead, timeoutMs, destination, receivedBeforeFailure);
  }

  std::string RemoteName(const DownloadTask* task) const override { return task->requestTarget; }
};

}  // namespace

const Driver& HttpDriver() {
  static const Http driver;
  return driver;
}

}  // namespace zorvane
