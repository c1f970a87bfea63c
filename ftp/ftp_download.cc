#include "ftp/ftp_download.h"

#include "engine/task.h"
#include "net/socket.h"

namespace zorvane {

int FtpProbeDriver(DownloadTask*, Worker*, int, int, char*, int*, int* further) {
  *further = 0;
  return 0;
}

int FtpSegmentDriver(DownloadTask*, Worker*, int, char*, int*) { return 0; }

void FtpEndWorker(Worker* worker, bool) { CloseSocket(worker->controlSocket); }

}  // namespace zorvane
