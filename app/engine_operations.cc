/*
 * Forwards each EnginePort call to the engine's free function of the same name, always on the one
 * Download object this instance owns, so tasks, speed, progress and file path all refer to it.
 */
#include "app/engine_port.h"

namespace zorvane::app {

bool EngineOperations::AddTask(const TaskParam& param) {
  return zorvane::AddTask(downloadObject_, param);
}

std::int64_t EngineOperations::GetSpeed() { return zorvane::GetSpeed(downloadObject_); }

std::int64_t EngineOperations::GetDoneLength() { return zorvane::GetDoneLength(downloadObject_); }

SizeEstimate EngineOperations::GetSizeEstimate() {
  return zorvane::GetSizeEstimate(downloadObject_);
}

std::string EngineOperations::GetLocalFilePath() {
  return zorvane::GetLocalFilePath(downloadObject_);
}

void EngineOperations::Destroy() { zorvane::Destroy(downloadObject_); }

}  // namespace zorvane::app
