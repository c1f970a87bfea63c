/*
 * Adapts socket calls to a worker: a stop flag that reads the worker's state and its task's stop
 * request on each check, a connect to the task server over its addresses in turn, and the
 * recording and logging of a failed status. ConnectToTaskServer hands ConnectToFirst a callback
 * that records, logs and announces the next address after each failure.
 */
#include "engine/worker_socket.h"

#include <string>
#include <vector>

#include "engine/events.h"
#include "engine/task.h"

namespace zorvane {

StopFlag WorkerStop(const Worker* worker) {
  StopFlag stop;
  if (worker == nullptr) return stop;
  stop.owner = worker;
  // Captures nothing; the worker comes back through owner.
  stop.raised = [](const void* owner) {
    const Worker* w = static_cast<const Worker*>(owner);
    return w->state.load() == WorkerState::kStopAsked ||
           (w->task != nullptr && w->task->stopRequested.load() == 1);
  };
  return stop;
}

SocketStatus ConnectToTaskServer(Worker* worker, int& s, std::string* connected) {
  const DownloadTask* task = worker->task;
  // serverAddress goes first and copies of it are skipped: with serverAddress A and list {A, B},
  // the order is {A, B}.
  std::vector<std::string> addresses{task->serverAddress};
  for (const std::string& other : task->serverAddresses) {
    if (other != task->serverAddress) addresses.push_back(other);
  }
  const int port = task->serverPort;
  auto failed = [&](std::size_t index, SocketStatus status) {
    const std::string address = AddressForText(addresses[index]);
    RecordFailure(worker, {.code = status == SocketStatus::kConnectTimeout
                                       ? FailureCode::kConnectTimedOut
                                       : FailureCode::kConnectionRefused,
                           .host = address,
                           .port = port});
    if (status == SocketStatus::kConnectTimeout) {
      Logf(worker, LOG_ERROR, "连接 [%s:%d]超时", address.c_str(), port);
    } else {
      Logf(worker, LOG_ERROR, "连接 [%s:%d]失败", address.c_str(), port);
    }
    // Only announces when another address remains, so the last failure logs no connect line.
    if (index + 1 < addresses.size()) {
      Logf(worker, LOG_INFO, "正在连接 [%s:%d]", AddressForText(addresses[index + 1]).c_str(),
           port);
    }
  };
  std::size_t index = 0;
  const SocketStatus r = ConnectToFirst(s, addresses, task->serverPort, task->connectTimeout,
                                        task->stopRequested, 1, failed, &index);
  // connected is written only on success.
  if (r == SocketStatus::kOk && connected != nullptr) *connected = addresses[index];
  return r;
}

void ReportSocketStatus(Worker* worker, SocketStatus status) {
  // Data that does not decode was recorded with its reason where it was read.
  if (status != SocketStatus::kBadData) RecordFailure(worker, SocketFailure(status));
  Log(worker, StatusText(status), LOG_ERROR);
}

}  // namespace zorvane
