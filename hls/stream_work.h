// What HLS and DASH downloads share once their units are known: the target
// and the segment folder beside it, the units taken by the task's workers
// side by side, and the finished file put in the target's place.
#pragma once

#include <filesystem>
#include <string>

#include "engine/failure.h"
#include "engine/task.h"

namespace zorvane {

// Records the failure, logs `line`; always false.
bool RefuseStream(Worker* worker, FailureCode code, const std::string& detail, const char* line);

// A path from the engine's UTF-8 text.
std::filesystem::path PathOf(const std::string& text);

// "folder/name".
std::string InFolder(const std::string& folder, const std::string& name);

// For MPEG-TS segments in a build that cannot remux them: the task's
// (completed) local path ends in ".ts" instead of ".mp4", and the log says so.
void SaveAsTransportStream(Worker* worker);

// The folder beside the target that holds the segments until they are
// joined; removed with everything in it when this ends, unless the task
// resumes and the stream did not complete.
class SegmentFolder {
 public:
  SegmentFolder() = default;
  ~SegmentFolder();
  SegmentFolder(const SegmentFolder&) = delete;
  SegmentFolder& operator=(const SegmentFolder&) = delete;

  // Settles a clash at the task's (completed) local path and makes the
  // empty folder beside it (for a task that resumes, keeps the one there);
  // false with the failure recorded.
  bool Create(Worker* worker);
  // The stream is complete: the folder goes in any case.
  void Completed() { keep_ = false; }
  const std::string& target() const { return target_; }
  const std::string& folder() const { return folder_; }

 private:
  std::string target_;
  std::string folder_;
  bool keep_ = false;
};

// For a task that resumes, once the task's units are listed: the units the
// folder's progress file names as fetched (their files of the recorded size)
// are marked done, and the progress file is started anew for this list.
// False with the failure recorded when the progress file cannot be written.
bool StartProgress(Worker* worker, const SegmentFolder& folder);

// Takes units of the task's list until none is left, the stream failed, or
// the task stopped.
void TakeUnits(Worker* worker);

// Shares the task's units out: asks for further workers (up to the task's
// connections), takes units itself and waits for the others. True when every
// unit arrived.
bool FetchUnits(Worker* worker);

// For a live recording, whose units come as its playlist grows: the events
// of the start, once; then each ShareNewUnits shares out the units added
// since the last (under the state's lock) as FetchUnits does. True when they
// all arrived.
void StartLiveUnits(Worker* worker);
bool ShareNewUnits(Worker* worker);

// The bytes the stream's task will have received in all (its playlists and
// keys, and every unit), reckoned from the units that arrived; -1 before
// the units are shared out or while there is nothing to go by. *exact: every
// unit's size is known, and the figure is what the task receives.
std::int64_t EstimateStreamSize(const DownloadTask* task, bool* exact);

// Puts the finished file `joined` in the folder's target's place, the stream
// then complete; false with the failure recorded when something came to
// stand there meanwhile.
bool PlaceTarget(Worker* worker, const std::string& joined, SegmentFolder* folder);

}  // namespace zorvane
