#include "rtsp/rtsp_download.h"

#include "engine/events.h"
#include "engine/task.h"

namespace zorvane {

bool RtspDownload(Worker* worker) {
  RaiseEvent(worker->task, EVENT_WORKER_FAILED, reinterpret_cast<std::intptr_t>(worker), 0, 0);
  return false;
}

}  // namespace zorvane
