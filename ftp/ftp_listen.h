// The listening end of an active-mode data connection: the server connects to
// us. Kept apart because binding and accepting are the only platform calls of
// the FTP client that the socket layer does not offer.
#pragma once

namespace zorvane {

struct Worker;

// A TCP socket bound to the dotted IPv4 address, on a port the system
// chooses, listening with a backlog of 1; -1 when that fails.
int ListenOnAddress(const char* address);

// Waits for one connection on listener, up to timeoutMs, in 10 ms slices.
// The connected socket; kStopped as soon as the worker is asked to stop or its
// task stops; kConnectTimeout; or a mapped socket error (statuses as results).
// With expectedPeer (dotted IPv4), connections from any other address are
// closed and the wait goes on.
int AcceptWithTimeout(int listener, Worker* worker, int timeoutMs, const char* expectedPeer);

}  // namespace zorvane
