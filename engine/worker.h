// Worker threads: the first one probes the size and lays out the blocks;
// every worker fetches its block into the local file, retries after failures
// and takes over blocks left unfinished.
#pragma once

#include <cstdint>

namespace zorvane {

struct DownloadTask;
struct Worker;

// Driver results.
inline constexpr int DRIVER_READY = 1;
inline constexpr int DRIVER_GIVE_UP = 0;
inline constexpr int DRIVER_RETRY = -1;

// Body of a worker thread.
void RunWorker(Worker* worker);

// Opens the first connection, learns the size, lays out the blocks and holds
// block 0. carry: body bytes already in buffer; further: workers to start.
int ProbeDriver(DownloadTask* task, Worker* worker, int furtherWanted, int threadId,
                char* buffer, int* carry, int* further);
// The end of every probe: lays out `count` blocks of the bytes from `first`
// (see InitBlocks) and holds block 0 for the probing worker; *further gets the
// number of other blocks. Returns DRIVER_READY.
int LayOutBlocks(DownloadTask* task, Worker* worker, int threadId, std::int64_t total,
                 std::int64_t first, int count, int unit, int* further);
// Opens a connection that delivers the worker's held block from its position.
int SegmentDriver(DownloadTask* task, Worker* worker, int threadId, char* buffer, int* carry);
// One receive of block data; bytes, or a negative status.
int ReceiveBlockData(Worker* worker, int ask, int largestRead, int timeoutMs, char* destination,
                     int* receivedBeforeFailure);

}  // namespace zorvane
