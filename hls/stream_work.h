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

// The folder beside the target that holds the segments until they are
// joined; removed with everything in it when this ends.
class SegmentFolder {
 public:
  SegmentFolder() = default;
  ~SegmentFolder();
  SegmentFolder(const SegmentFolder&) = delete;
  SegmentFolder& operator=(const SegmentFolder&) = delete;

  // Settles a clash at the task's (completed) local path and makes the
  // empty folder beside it; false with the failure recorded.
  bool Create(Worker* worker);
  const std::string& target() const { return target_; }
  const std::string& folder() const { return folder_; }

 private:
  std::string target_;
  std::string folder_;
};

// Takes units of the task's list until none is left, the stream failed, or
// the task stopped.
void TakeUnits(Worker* worker);

// Shares the task's units out: asks for further workers (up to the task's
// connections), takes units itself and waits for the others. True when every
// unit arrived.
bool FetchUnits(Worker* worker);

// Puts the finished file `joined` in the target's place; false with the
// failure recorded when something came to stand there meanwhile.
bool PlaceTarget(Worker* worker, const std::string& joined, const std::string& target);

}  // namespace zorvane
