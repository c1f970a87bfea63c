// The socket calls as a worker makes them: waits that end on the worker's or
// the task's stop, the connect to the task's server with its log lines, and a
// failed status logged for the worker.
#pragma once

#include "net/socket.h"

namespace zorvane {

struct Worker;

// Raised when the worker is asked to stop or its task is; never raised for a
// null worker.
StopFlag WorkerStop(const Worker* worker);

// Connects s to the worker's task server within the task's connect time-out;
// a time-out or another failure is logged with the address. Returns
// ConnectWithTimeout's status.
SocketStatus ConnectToTaskServer(Worker* worker, int s);

// Logs the status's text at LOG_ERROR.
void ReportSocketStatus(Worker* worker, SocketStatus status);

}  // namespace zorvane
