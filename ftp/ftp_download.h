// FTP downloads: the probe and segment connections of a worker, each on its
// own control connection, passive first and active when passive fails.
#pragma once

namespace zorvane {

struct DownloadTask;
struct Worker;

// Driver results as for every protocol: 1 ready, 0 give up, -1 retry.
int FtpProbeDriver(DownloadTask* task, Worker* worker, int furtherWanted, int threadId,
                   char* buffer, int* carry, int* further);
int FtpSegmentDriver(DownloadTask* task, Worker* worker, int threadId, char* buffer, int* carry);
// The FTP share of a worker's end: with readReply, read and log the server's
// closing reply; then close the control connection. No QUIT is sent.
void FtpEndWorker(Worker* worker, bool readReply);

}  // namespace zorvane
