#include "engine/worker_socket.h"

#include "engine/events.h"
#include "engine/task.h"

namespace zorvane {

StopFlag WorkerStop(const Worker* worker) {
  StopFlag stop;
  if (worker == nullptr) return stop;
  stop.owner = worker;
  stop.raised = [](const void* owner) {
    const Worker* w = static_cast<const Worker*>(owner);
    return w->state.load() == WorkerState::kStopAsked ||
           (w->task != nullptr && w->task->stopRequested.load() == 1);
  };
  return stop;
}

SocketStatus ConnectToTaskServer(Worker* worker, int s) {
  const DownloadTask* task = worker->task;
  const char* address = task->serverAddress.c_str();
  const int port = task->serverPort;
  const SocketStatus r =
      ConnectWithTimeout(s, address, task->serverPort, task->connectTimeout, task->stopRequested, 1);
  if (r == SocketStatus::kConnectTimeout) {
    Logf(worker, LOG_ERROR, "连接 [%s:%d]超时", address, port);
  } else if (r != SocketStatus::kOk && r != SocketStatus::kStopped) {
    Logf(worker, LOG_ERROR, "连接 [%s:%d]失败", address, port);
  }
  return r;
}

void ReportSocketStatus(Worker* worker, SocketStatus status) {
  Log(worker, StatusText(status), LOG_ERROR);
}

}  // namespace zorvane
