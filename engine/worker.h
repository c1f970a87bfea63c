// Worker threads: the first one probes the size and lays out the blocks;
// every worker fetches its block into the local file, retries after failures
// and takes over blocks left unfinished.
#pragma once

#include <cstdint>
#include <limits>

#include "engine/driver.h"
#include "net/socket.h"

namespace zorvane {

struct DownloadTask;
struct Worker;

// The length of the one block of a body whose length comes with its end.
inline constexpr std::int64_t kUnknownSizeBlock = std::numeric_limits<std::int64_t>::max() / 2;

// Body of a worker thread.
void RunWorker(Worker* worker);

// Blocks the task's block limit allows at most.
inline constexpr int kMaxBlocks = 65536;
// The blocks `bytes` are cut into for `workers`: one a worker, or more where
// the task's block limit asks for smaller ones (byte blocks of a known size).
int BlocksFor(const DownloadTask* task, std::int64_t bytes, int workers);

// The end of every probe: lays out `count` blocks of the bytes from `first`
// (see InitBlocks; smaller byte blocks under the task's block limit) and
// holds block 0 for the probing worker; *further gets the number of other
// workers to start: one a block, up to count in all. Returns DriverResult::kReady.
DriverResult LayOutBlocks(DownloadTask* task, Worker* worker, int threadId, std::int64_t total,
                          std::int64_t first, int count, int unit, int* further);
// One receive of block data through the task's driver; bytes, or a negative
// status.
int ReceiveBlockData(Worker* worker, int ask, int largestRead, int timeoutMs, char* destination,
                     int* receivedBeforeFailure);
// The receive of byte drivers: what arrived is counted into the task.
int ReceiveBytes(Worker* worker, int ask, int largestRead, int timeoutMs, char* destination,
                 int* receivedBeforeFailure);
// The same over a stream laid on the data socket (TLS, for one).
int ReceiveBytesFrom(Worker* worker, ByteStream& stream, int ask, int largestRead, int timeoutMs,
                     char* destination, int* receivedBeforeFailure);

}  // namespace zorvane
