/*
 * Keeps the process-wide settings, fills their zero fields with defaults, builds each task's copy
 * with its parameter overrides, and works out the backed-off retry wait.
 */
#include "engine/task_param.h"

#include <algorithm>
#include <cstdint>

namespace zorvane {

LibrarySettings& Settings() {
  static LibrarySettings settings;
  return settings;
}

void ApplyLibraryDefaults() {
  LibrarySettings& s = Settings();
  if (s.bufferSize == 0) s.bufferSize = kDefaultBufferSize;
  if (s.retryWait == 0) s.retryWait = kDefaultRetryWait;
  if (s.retryCount == 0) s.retryCount = kDefaultRetryCount;
}

LibrarySettings TaskSettings(const TaskParam& param) {
  ApplyLibraryDefaults();
  LibrarySettings s = Settings();
  // Negative counts and waits are ignored and keep the process-wide value; bools are taken
  // whenever present.
  if (param.retryCount && *param.retryCount >= 0) s.retryCount = *param.retryCount;
  if (param.retryWait && *param.retryWait >= 0) s.retryWait = *param.retryWait;
  if (param.retryBackoff && *param.retryBackoff >= 0) s.retryBackoff = *param.retryBackoff;
  if (param.tailSplit) s.tailSplit = *param.tailSplit;
  if (param.writeBatch && *param.writeBatch >= 0) s.writeBatch = *param.writeBatch;
  if (param.firstRange && *param.firstRange >= 0) s.firstRange = *param.firstRange;
  if (param.tlsResume) s.tlsResume = *param.tlsResume;
  if (param.unflushedStart && *param.unflushedStart >= 0) s.unflushedStart = *param.unflushedStart;
  if (param.zeroCopyReceive) s.zeroCopyReceive = *param.zeroCopyReceive;
  return s;
}

int RetryWaitMs(const LibrarySettings& settings, int attempt) {
  if (settings.retryBackoff <= 0 || attempt < 1) return settings.retryWait;
  std::int64_t wait = settings.retryBackoff;
  // Doubling stops once the wait reaches retryWait; with backoff 500 and retryWait 5000, attempts
  // 1 to 4 wait 500, 1000, 2000, 4000, and attempt 5 doubles to 8000, capped at 5000.
  for (int i = 1; i < attempt && wait < settings.retryWait; ++i) wait *= 2;
  return static_cast<int>(std::min<std::int64_t>(wait, settings.retryWait));
}

}  // namespace zorvane
