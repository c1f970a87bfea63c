// The engine's programming interface: a Download object holds at most one task;
// AddTask starts one, the queries poll it, Destroy stops it. Everything that
// happens inside a task reaches the caller through its event and log callbacks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/download_slot.h"
#include "engine/events.h"
#include "engine/live_tasks.h"
#include "engine/task_param.h"

namespace zorvane {

class Driver;
struct DownloadTask;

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

// True when a task was created and its manager thread started. Refused at
// once, before any connection: an address without a host, with a port outside
// 1..65535, or (ftp, mms, rtsp) with CR, LF or NUL in it, percent-encoded or
// not; a NUL in an http address or in the FTP login.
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

}  // namespace zorvane
