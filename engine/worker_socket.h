// The socket calls as a worker makes them: waits that end on the worker's or
// the task's stop, the connect to the task's server with its log lines, and a
// failed status logged for the worker.
#pragma once

#include <string>

#include "net/socket.h"

namespace zorvane {

struct Worker;

// Raised when the worker is asked to stop or its task is; never raised for a
// null worker.
StopFlag WorkerStop(const Worker* worker);

// Connects s to the worker's task server within the task's connect time-out
// per address: serverAddress first, then the other resolved addresses in
// order. Each failed attempt is logged with its address; every attempt after
// the first is announced like the first. Returns ConnectWithTimeout's status of
// the last attempt; on success *connected (when given) is the address that
// accepted. s may be renewed on the way (see ConnectToFirst).
SocketStatus ConnectToTaskServer(Worker* worker, int& s, std::string* connected = nullptr);

// Logs the status's text at LOG_ERROR.
void ReportSocketStatus(Worker* worker, SocketStatus status);

}  // namespace zorvane
