// Records what a task reports: every event and log line, in order, with waits
// on the ones a test expects. Gives a TaskParam whose callbacks feed it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "download/download.h"
#include "engine/events.h"
#include "engine/task_param.h"

namespace zorvane::testing {

struct LoggedLine {
  std::string timeStamp;
  std::string text;
  int level = 0;
};

class TaskRecorder {
 public:
  // Answer to EVENT_FILE_EXISTS; by default the engine numbers the name.
  std::function<int(DownloadTask* task, int existingSize, int totalSize)> onFileExists;

  // A record with this recorder's callbacks; the caller fills in the rest.
  TaskParam Param(const std::string& url, const std::string& localPath, int threads = 1);

  // Waits for EVENT_TASK_ENDED and then for the task's release.
  bool WaitEnded(std::chrono::milliseconds bound = std::chrono::seconds(30));
  bool WaitForEvent(int code, std::chrono::milliseconds bound = std::chrono::seconds(30));
  bool WaitForLog(const std::string& text, std::chrono::milliseconds bound = std::chrono::seconds(30));
  // Waits until the sum of EVENT_DATA_RECEIVED reaches bytes.
  bool WaitForData(long long bytes, std::chrono::milliseconds bound = std::chrono::seconds(30));

  std::vector<TaskEvent> Events() const;
  std::vector<TaskEvent> EventsOf(int code) const;
  int Count(int code) const;
  std::vector<LoggedLine> Logs() const;
  bool HasLog(const std::string& text) const;
  int CountLog(const std::string& text) const;
  // Every log line, one per line, for failure messages.
  std::string LogText() const;
  TaskEvent Ended() const;
  // The task's outcome as LastFailure gave it at EVENT_TASK_ENDED.
  Failure EndFailure() const;
  // The retry reports, in order.
  std::vector<RetryReport> Retries() const;

 private:
  int OnEvent(int code, std::intptr_t p1, std::int64_t p2, std::int64_t p3, DownloadTask* task);
  void OnLog(const char* timeStamp, const char* text, int level);

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<TaskEvent> events_;
  std::vector<LoggedLine> logs_;
  std::vector<RetryReport> retries_;
  Failure endFailure_;
  long long dataBytes_ = 0;
};

}  // namespace zorvane::testing
