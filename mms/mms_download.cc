#include "mms/mms_download.h"

#include "net/socket.h"

namespace zorvane {

int MmsProbeDriver(DownloadTask*, Worker*, int, int, char*, int*, int* further) {
  *further = 0;
  return 0;
}

int MmsSegmentDriver(DownloadTask*, Worker*, int, char*, int*) { return 0; }

int MmsReceiveBlockData(Worker*, int, int, int, char*, int*) { return NET_ERR_MMS_READ; }

bool MmsWriteHeader(Worker*) { return false; }

void MmsEndWorker(Worker*) {}

}  // namespace zorvane
