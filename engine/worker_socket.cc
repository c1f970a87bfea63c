#include "engine/worker_socket.h"

#include <string>
#include <vector>

#include "engine/events.h"
#include "engine/task.h"

namespace zorvane {

StopFlag WorkerStop(const Worker* worker) {
  StopFlag stop;
  if (worker == nullptr) return stop;
  stop.first = &worker->state;
  stop.firstValue = 0;
  if (worker->task != nullptr) {
    stop.second = &worker->task->stopRequested;
    stop.secondValue = 1;
  }
  return stop;
}

int ConnectToTaskServer(Worker* worker, int& s, std::string* connected) {
  const DownloadTask* task = worker->task;
  std::vector<std::string> addresses{task->serverAddress};
  for (const std::string& other : task->serverAddresses) {
    if (other != task->serverAddress) addresses.push_back(other);
  }
  const int port = task->serverPort;
  auto failed = [&](std::size_t index, int status) {
    const std::string address = AddressForText(addresses[index]);
    if (status == NET_ERR_CONNECT_TIMEOUT) {
      Logf(worker, LOG_ERROR, "连接 [%s:%d]超时", address.c_str(), port);
    } else {
      Logf(worker, LOG_ERROR, "连接 [%s:%d]失败", address.c_str(), port);
    }
    if (index + 1 < addresses.size()) {
      Logf(worker, LOG_INFO, "正在连接 [%s:%d]", AddressForText(addresses[index + 1]).c_str(),
           port);
    }
  };
  std::size_t index = 0;
  const int r = ConnectToFirst(s, addresses, task->serverPort, task->connectTimeout,
                               task->stopRequested, 1, failed, &index);
  if (r == NET_OK && connected != nullptr) *connected = addresses[index];
  return r;
}

void ReportSocketStatus(Worker* worker, int status) { Log(worker, StatusText(status), LOG_ERROR); }

}  // namespace zorvane
