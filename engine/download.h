// The engine's programming interface: a Download object holds at most one task;
// AddTask starts one, the queries poll it, Destroy stops it. Everything that
// happens inside a task reaches the caller through its event and log callbacks.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/events.h"
#include "engine/task_param.h"

namespace zorvane {

class Driver;
struct DownloadTask;

// The one slot of a Download. Shared with the task, whose manager empties it
// at the task's end; the lock keeps a query from reading a task that is being
// released.
struct DownloadSlot {
  std::mutex lock;
  std::shared_ptr<DownloadTask> task;
};

class Download {
 public:
  Download();
  Download(const Download&) = delete;
  Download& operator=(const Download&) = delete;

  // The task held now, or null; kept alive for as long as the caller holds it.
  std::shared_ptr<DownloadTask> Task() const;
  std::shared_ptr<DownloadSlot> slot() const { return slot_; }

 private:
  std::shared_ptr<DownloadSlot> slot_;
};

// The driver of an address's kind (net/url.h); null for a kind without one.
const Driver* DriverFor(int urlKind);

// A task built from the parameters as AddTask builds it, its driver chosen and
// its fields set, but not started; null when AddTask would refuse them.
std::shared_ptr<DownloadTask> NewTask(const TaskParam& param);

// True when a task was created and its manager thread started.
bool AddTask(Download& download, const TaskParam& param);
// Bytes received since the previous GetSpeed; resets the count.
std::int64_t GetSpeed(const Download& download);
// Bytes received so far; 0 without a live task.
std::int64_t GetDoneLength(const Download& download);
// The task's current local path; empty without a task.
std::string GetLocalFilePath(const Download& download);
// Stops the held task, if any, and empties the object. Does not wait for the
// task's threads: EVENT_TASK_ENDED follows on the manager thread.
void Destroy(Download& download);

// Number of tasks whose manager thread has not yet released them.
int LiveTaskCount();
// Waits until no task is live, at most `limit`; true when none is.
bool WaitForTasksReleased(std::chrono::milliseconds limit);

}  // namespace zorvane
