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
// playlist: an http or https address that is an HLS playlist to download as
// its stream (TaskParam::playlists).
const Driver* DriverFor(int urlKind, bool playlist = false);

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
// What the engine learned of the server that makes it use one connection.
struct TaskNotes {
  bool rangesRefused = false;  // the server ignores Range
  bool sizeUnknown = false;    // the server gave no size: the body is read to its end
  // The Last-Modified of the first answer that gave the file; empty when it
  // had none. Read it from EVENT_FILE_EXISTS, EVENT_SIZE_KNOWN or
  // EVENT_TASK_ENDED on: the first worker sets it before those.
  std::string lastModified;
  // Where a redirect from https to plain http led, when the task was allowed
  // to follow one and did; empty otherwise.
  std::string httpsDowngradedTo;
};
// Both, for the task a callback receives; safe from any thread.
TaskNotes GetTaskNotes(const DownloadTask* task);
// Bytes received so far by the task a callback receives.
std::int64_t TaskDoneLength(const DownloadTask* task);

// A stream's size while it is not known (EVENT_SIZE_KNOWN gave -1 for it):
// the bytes the task will have received in all, reckoned from the segments
// that arrived and the playing time of the others, refined as they arrive;
// never below the bytes received so far. exact: every segment's size is
// known (up front when the playlist gives byte ranges); the figure is then
// what the done length reaches when the last segment arrived. The finished
// file's size (EVENT_TASK_ENDED) differs from it where the segments were
// remuxed. bytes -1: no reckoning yet, and for every other task.
struct SizeEstimate {
  std::int64_t bytes = -1;
  bool exact = false;
};
SizeEstimate GetSizeEstimate(const Download& download);
SizeEstimate TaskSizeEstimate(const DownloadTask* task);

// Why a task did not complete: LastFailure(task) (engine/failure.h), asked
// with the task the callbacks receive. From EVENT_TASK_ENDED on it is the
// task's outcome: kNone when complete, kStopped after Destroy, else the last
// recorded cause (kIncomplete when none was).
// Stops the held task, if any, and empties the object. Does not wait for the
// task's threads: EVENT_TASK_ENDED follows on the manager thread.
void Destroy(Download& download);

}  // namespace zorvane
