// MMS downloads saved as ASF files: each worker has its own MMS session; the
// file is the ASF header followed by every data packet padded to the packet
// length, fetched in blocks of whole packets.
#pragma once

namespace zorvane {

struct DownloadTask;
struct Worker;
struct MmsSession;

// Driver results as for every protocol: 1 ready, 0 give up, -1 retry.
int MmsProbeDriver(DownloadTask* task, Worker* worker, int furtherWanted, int threadId,
                   char* buffer, int* carry, int* further);
int MmsSegmentDriver(DownloadTask* task, Worker* worker, int threadId, char* buffer, int* carry);
// Whole packets into destination: bytes (a multiple of the packet length), or
// a negative status (-21 when nothing came).
int MmsReceiveBlockData(Worker* worker, int ask, int largestRead, int timeoutMs,
                        char* destination, int* receivedBeforeFailure);
// The first worker writes the ASF header at offset 0 of the file before its
// first block, and counts it as done; false when the write fails.
bool MmsWriteHeader(Worker* worker);
// Releases the worker's MMS session.
void MmsEndWorker(Worker* worker);

}  // namespace zorvane
