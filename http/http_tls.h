// https under a worker's HTTP connections: a proxy's tunnel to the server
// (CONNECT), the TLS handshake with its certificate checks, and the reads and
// sends of the connection, which go through TLS when it has a session.
#pragma once

#include <string>

#include "engine/driver.h"

namespace zorvane {

struct Worker;

// After the connect of an https request: asks the proxy for a tunnel when
// there is one, then runs the handshake with the server of the task's host
// text. Give up when it is final (a refused certificate, a proxy that refuses
// the tunnel). The reason is logged; a stop ends silently with a retry.
DriverResult StartHttpTls(Worker* worker);

// The socket layer's receive and send on the worker's HTTP connection.
int ReceiveHttpData(Worker* worker, int wanted, int largestRead, int timeoutMs, char* buffer,
                    int* readsLeft, int* receivedSoFar);
int SendHttpData(Worker* worker, const std::string& data, int sendTimeoutMs);

}  // namespace zorvane
