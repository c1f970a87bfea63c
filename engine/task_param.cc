#include "engine/task_param.h"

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

}  // namespace zorvane
