// The one slot of a Download (download/download.h). Shared with the task,
// whose manager empties it at the task's end; the lock keeps a query from
// reading a task that is being released.
#pragma once

#include <memory>
#include <mutex>

namespace zorvane {

struct DownloadTask;

struct DownloadSlot {
  std::mutex lock;
  std::shared_ptr<DownloadTask> task;
};

}  // namespace zorvane
