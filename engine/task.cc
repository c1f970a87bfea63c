/*
 * Locked access to a task's local path (pathLock) and received-byte counters (counterLock), shared
 * between worker threads and callers.
 */
#include "engine/task.h"

#include "engine/platform.h"

namespace zorvane {

std::string GetTaskLocalPath(const DownloadTask* task) {
  std::lock_guard<std::mutex> hold(task->pathLock);
  return task->localPath;
}

bool SetTaskLocalPath(DownloadTask* task, const std::string& path) {
  // Checked before locking, so a refusal leaves the stored path as it was; the limit counts the
  // NUL, so with 4096 a 4095-byte path fits.
  if (path.size() >= static_cast<size_t>(kPathLimit)) return false;
  std::lock_guard<std::mutex> hold(task->pathLock);
  task->localPath = path;
  return true;
}

void CountReceived(DownloadTask* task, Worker* worker, int n) {
  std::lock_guard<std::mutex> hold(task->counterLock);
  task->doneLength += n;
  task->speedCounter += n;
  if (worker != nullptr) worker->bytesReceived += n;
}

void UncountDone(DownloadTask* task, std::int64_t n) {
  std::lock_guard<std::mutex> hold(task->counterLock);
  task->doneLength -= n;
}

int CurrentThreadId() { return PlatformThreadId(); }

}  // namespace zorvane
