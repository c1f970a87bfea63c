/*
 * TaskRecorder collects what a download task reports through the callbacks that Param installs.
 * Events, log lines and retry reports are appended under mu_ from the engine's threads, and cv_ is
 * notified after each one. The Wait methods block on cv_ with predicates over the whole history,
 * so something reported before a wait began still satisfies it. Readers take the lock and return
 * copies. The callbacks capture this, so the recorder must outlive any task started with its
 * record.
 */
#include "task_recorder.h"

#include <algorithm>

namespace zorvane::testing {

TaskParam TaskRecorder::Param(const std::string& url, const std::string& localPath, int threads) {
  TaskParam p;
  p.mode = kTaskStartsWorkers;
  p.url = url;
  p.localPath = localPath;
  p.threadCount = threads;
  // Connect, send and reply timeouts start at 5000; tests lower them on the returned record where
  // a timeout must fire quickly.
  p.connectTimeout = 5000;
  p.sendTimeout = 5000;
  p.replyTimeout = 5000;
  p.eventCallback = [this](int code, std::intptr_t p1, std::int64_t p2, std::int64_t p3, DownloadTask* task) {
    return OnEvent(code, p1, p2, p3, task);
  };
  p.logCallback = [this](Worker*, const char* timeStamp, const char* text, int level,
                         DownloadTask*) { OnLog(timeStamp, text, level); };
  p.retryCallback = [this](const RetryReport& report, DownloadTask*) {
    {
      std::lock_guard<std::mutex> hold(mu_);
      retries_.push_back(report);
    }
    cv_.notify_all();
  };
  return p;
}

int TaskRecorder::OnEvent(int code, std::intptr_t p1, std::int64_t p2, std::int64_t p3, DownloadTask* task) {
  int answer = 0;
  // The answer callback runs before mu_ is taken, so it may call the recorder's own accessors
  // without deadlocking; with no callback, or for any other event, 0 goes back to the engine.
  if (code == EVENT_FILE_EXISTS && onFileExists) answer = onFileExists(task, p2, p3);
  {
    std::lock_guard<std::mutex> hold(mu_);
    // LastFailure is read inside the callback, while the engine is still handing over the task,
    // and kept for EndFailure, which needs no task.
    if (code == EVENT_TASK_ENDED) endFailure_ = LastFailure(task);
    events_.push_back(TaskEvent{code, p1, p2, p3});
    // For data events p2 is the count of bytes just received; the running sum is what WaitForData
    // compares against.
    if (code == EVENT_DATA_RECEIVED) dataBytes_ += p2;
  }
  // Notifying after the lock is released lets woken waiters take mu_ at once.
  cv_.notify_all();
  return answer;
}

void TaskRecorder::OnLog(const char* timeStamp, const char* text, int level) {
  {
    std::lock_guard<std::mutex> hold(mu_);
    logs_.push_back(LoggedLine{timeStamp, text, level});
  }
  cv_.notify_all();
}

bool TaskRecorder::WaitForEvent(int code, std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> hold(mu_);
  return cv_.wait_for(hold, bound, [&] {
    return std::any_of(events_.begin(), events_.end(),
                       [&](const TaskEvent& e) { return e.code == code; });
  });
}

bool TaskRecorder::WaitEnded(std::chrono::milliseconds bound) {
  // The deadline is fixed before the first wait, so the release wait gets only what is left of
  // bound, though never under 1000 ms: with 30 s and the end event at 29.5 s, it still gets 1000
  // ms.
  auto deadline = std::chrono::steady_clock::now() + bound;
  if (!WaitForEvent(EVENT_TASK_ENDED, bound)) return false;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return WaitForTasksReleased(std::max(left, std::chrono::milliseconds(1000)));
}

bool TaskRecorder::WaitForLog(const std::string& text, std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> hold(mu_);
  return cv_.wait_for(hold, bound, [&] {
    return std::any_of(logs_.begin(), logs_.end(),
                       [&](const LoggedLine& l) { return l.text == text; });
  });
}

bool TaskRecorder::WaitForData(long long bytes, std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> hold(mu_);
  return cv_.wait_for(hold, bound, [&] { return dataBytes_ >= bytes; });
}

std::vector<TaskEvent> TaskRecorder::Events() const {
  std::lock_guard<std::mutex> hold(mu_);
  return events_;
}

std::vector<TaskEvent> TaskRecorder::EventsOf(int code) const {
  std::lock_guard<std::mutex> hold(mu_);
  std::vector<TaskEvent> out;
  for (const TaskEvent& e : events_) {
    if (e.code == code) out.push_back(e);
  }
  return out;
}

int TaskRecorder::Count(int code) const { return static_cast<int>(EventsOf(code).size()); }

std::vector<LoggedLine> TaskRecorder::Logs() const {
  std::lock_guard<std::mutex> hold(mu_);
  return logs_;
}

bool TaskRecorder::HasLog(const std::string& text) const { return CountLog(text) > 0; }

int TaskRecorder::CountLog(const std::string& text) const {
  std::lock_guard<std::mutex> hold(mu_);
  return static_cast<int>(std::count_if(logs_.begin(), logs_.end(),
                                        [&](const LoggedLine& l) { return l.text == text; }));
}

std::string TaskRecorder::LogText() const {
  std::lock_guard<std::mutex> hold(mu_);
  std::string out;
  for (const LoggedLine& l : logs_) out += std::to_string(l.level) + " " + l.text + "\n";
  return out;
}

Failure TaskRecorder::EndFailure() const {
  std::lock_guard<std::mutex> hold(mu_);
  return endFailure_;
}

std::vector<RetryReport> TaskRecorder::Retries() const {
  std::lock_guard<std::mutex> hold(mu_);
  return retries_;
}

// The first EVENT_TASK_ENDED recorded, or a default TaskEvent when none has come.
TaskEvent TaskRecorder::Ended() const {
  std::lock_guard<std::mutex> hold(mu_);
  for (const TaskEvent& e : events_) {
    if (e.code == EVENT_TASK_ENDED) return e;
  }
  return TaskEvent{};
}

}  // namespace zorvane::testing
