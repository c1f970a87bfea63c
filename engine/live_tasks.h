// Registry of live tasks, so that a caller can wait for every manager thread
// to have released its task. Kept by the manager threads (engine/manager.cc).
#pragma once

#include <chrono>

namespace zorvane {

void TaskBecameLive();
void TaskReleased();

// Number of tasks whose manager thread has not yet released them.
int LiveTaskCount();
// Waits until no task is live, at most `limit`; true when none is.
bool WaitForTasksReleased(std::chrono::milliseconds limit);

}  // namespace zorvane
