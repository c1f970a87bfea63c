/*
 * Carries a task's log lines, retry reports and events from its worker threads to its manager
 * thread through one locked queue, and hands them to the caller's callbacks there. A log entry or
 * retry report travels as a heap pointer inside its message. The queue owns it once posted, and
 * DeliverTaskMessage or ReleaseTaskMessage frees it; the poster frees it when the post is refused.
 * Posts are accepted only between OpenTaskQueue and CloseTaskQueue or EndTaskQueue.
 */
#include "engine/events.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/platform.h"
#include "engine/task.h"

namespace zorvane {

std::string FormatTimeStamp(const std::tm& t) {
  char text[128];
  int n = std::snprintf(text, sizeof text, "%d年%d月%d日", t.tm_year + 1900, t.tm_mon + 1,
                        t.tm_mday);
  char* rest = text + n;
  size_t room = sizeof text - n;
  // The time part runs down to the last nonzero unit: 10:05:00 gives the date then 10时5分, 10:00:07
  // gives all three units, and midnight gives the date alone.
  if (t.tm_sec != 0) {
    std::snprintf(rest, room, "%d时%d分%d秒", t.tm_hour, t.tm_min, t.tm_sec);
  } else if (t.tm_min != 0) {
    std::snprintf(rest, room, "%d时%d分", t.tm_hour, t.tm_min);
  } else if (t.tm_hour != 0) {
    std::snprintf(rest, room, "%d时", t.tm_hour);
  }
  return text;
}

std::string TimeStampNow() { return FormatTimeStamp(LocalTimeNow()); }

std::unique_ptr<LogEntry> MakeLogEntry(const char* text, int level) {
  std::unique_ptr<LogEntry> entry(new (std::nothrow) LogEntry);
  if (!entry) return nullptr;
  entry->level = level;
  std::string stamp = TimeStampNow();
  std::snprintf(entry->timeStamp, sizeof entry->timeStamp, "%s", stamp.c_str());
  // A null text logs an empty line rather than failing.
  if (text == nullptr) text = "";
  size_t length = std::strlen(text);
  // A line of exactly kLogInlineLength characters still fits inline, since the array keeps one
  // byte for the terminator; longer lines are copied whole, never cut.
  if (length > static_cast<size_t>(kLogInlineLength)) {
    entry->longText.reset(new (std::nothrow) char[length + 1]);
    if (!entry->longText) return nullptr;
    std::memcpy(entry->longText.get(), text, length + 1);
  } else {
    std::memcpy(entry->inlineText, text, length + 1);
  }
  return entry;
}

void Log(DownloadTask* task, Worker* worker, const char* text, int level) {
  if (task == nullptr) return;
  // A task with a logTarget sends its lines to that task's queue and callbacks instead of its own.
  if (task->logTarget != nullptr) task = task->logTarget;
  std::unique_ptr<LogEntry> entry = MakeLogEntry(text, level);
  if (!entry) return;
  // The queue takes ownership of the entry; when the post is refused it is still ours and is freed
  // here.
  LogEntry* raw = entry.release();
  if (!PostTaskMessage(task, MSG_LOG, reinterpret_cast<std::intptr_t>(worker),
                       reinterpret_cast<std::intptr_t>(raw))) {
    delete raw;
  }
}

void Log(Worker* worker, const char* text, int level) {
  if (worker == nullptr) return;
  Log(worker->task, worker, text, level);
}

void Logf(Worker* worker, int level, const char* format, ...) {
  char small[512];
  va_list args;
  va_start(args, format);
  va_list again;
  // vsnprintf consumes the argument list, so a copy is kept for the second pass a long line needs.
  va_copy(again, args);
  int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return;
  }
  // n excludes the terminator: a 600-character line gives n = 600, too long for the 512-byte
  // buffer, so it is formatted again into a 601-byte string.
  if (static_cast<size_t>(n) < sizeof small) {
    va_end(again);
    Log(worker, small, level);
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(big.data(), big.size(), format, again);
  va_end(again);
  Log(worker, big.c_str(), level);
}

void ReportRetry(Worker* worker, int waitMs, int attempt) {
  if (worker == nullptr || worker->task == nullptr) return;
  DownloadTask* task = worker->task;
  if (!task->retryCallback) return;
  auto report = std::make_unique<RetryReport>();
  report->waitMs = waitMs;
  report->attempt = attempt;
  {
    std::lock_guard<std::mutex> hold(task->failureLock);
    report->cause = worker->lastFailure;
  }
  RetryReport* raw = report.release();
  // MSG_RETRY is neither an event nor a log code, so posting it wakes the manager at once.
  if (!PostTaskMessage(task, MSG_RETRY, reinterpret_cast<std::intptr_t>(raw))) delete raw;
}

void RaiseEvent(DownloadTask* task, int event, std::intptr_t p1, std::int64_t p2, std::int64_t p3) {
  PostTaskMessage(task, MSG_EVENT, event, p1, p2, p3);
}

bool PostTaskMessage(DownloadTask* task, int code, std::int64_t a, std::int64_t b,
                     std::int64_t c, std::int64_t d) {
  if (task == nullptr) return false;
  bool wake;
  {
    std::lock_guard<std::mutex> hold(task->queueLock);
    // Refused before OpenTaskQueue, after EndTaskQueue cleared queueOpen, or after CloseTaskQueue
    // set queueClosed; the poster then still owns any payload.
    if (task->queueOpen.load() == 0 || task->queueClosed != 0) return false;
    task->queue.push_back(TaskMessage{code, a, b, c, d});
    // Events and log lines wait for the manager's next round (a few tens of
    // milliseconds): waking it for each of the many data events costs more
    // than the transfer itself. Messages that steer the task wake it at once.
    wake = (code != MSG_EVENT && code != MSG_LOG) || task->queue.size() >= kQueueWakeBacklog;
  }
  if (wake) task->queueWake.notify_one();
  return true;
}

TaskMessage TakeTaskMessage(DownloadTask* task) {
  std::lock_guard<std::mutex> hold(task->queueLock);
  if (task->queue.empty()) return TaskMessage{};
  TaskMessage m = task->queue.front();
  task->queue.pop_front();
  return m;
}

TaskMessage WaitTaskMessage(DownloadTask* task, std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> hold(task->queueLock);
  if (task->queue.empty()) {
    // The predicate guards against spurious wakeups; a timeout with nothing queued returns a
    // message with code 0.
    task->queueWake.wait_for(hold, wait, [task] { return !task->queue.empty(); });
    if (task->queue.empty()) return TaskMessage{};
  }
  TaskMessage m = task->queue.front();
  task->queue.pop_front();
  return m;
}

namespace {

// Caller holds queueLock.
void DiscardLocked(DownloadTask* task) {
  // Each dropped message frees the log entry or retry report it carries.
  for (const TaskMessage& m : task->queue) ReleaseTaskMessage(m);
  task->queue.clear();
}

}  // namespace

void DiscardTaskMessages(DownloadTask* task) {
  std::lock_guard<std::mutex> hold(task->queueLock);
  DiscardLocked(task);
}

void CloseTaskQueue(DownloadTask* task) {
  std::lock_guard<std::mutex> hold(task->queueLock);
  DiscardLocked(task);
  // MSG_QUIT is queued after the discard and under the same lock as the flag, so it is the last
  // message and no later post can follow it.
  task->queue.push_back(TaskMessage{MSG_QUIT, 0, 0, 0, 0});
  task->queueClosed = 1;
}

void OpenTaskQueue(DownloadTask* task) {
  std::lock_guard<std::mutex> hold(task->queueLock);
  task->queueClosed = 0;
  task->queueOpen = 1;
}

void EndTaskQueue(DownloadTask* task) {
  std::lock_guard<std::mutex> hold(task->queueLock);
  task->queueOpen = 0;
  DiscardLocked(task);
}

void ReleaseTaskMessage(const TaskMessage& message) {
  // Only MSG_LOG (entry in b) and MSG_RETRY (report in a) carry heap objects; other codes hold
  // plain values.
  if (message.code == MSG_LOG && message.b != 0) {
    delete reinterpret_cast<LogEntry*>(static_cast<std::intptr_t>(message.b));
  } else if (message.code == MSG_RETRY && message.a != 0) {
    delete reinterpret_cast<RetryReport*>(static_cast<std::intptr_t>(message.a));
  }
}

void DeliverTaskMessage(DownloadTask* task, const TaskMessage& message) {
  if (message.code == MSG_LOG) {
    auto* entry = reinterpret_cast<LogEntry*>(static_cast<std::intptr_t>(message.b));
    if (entry != nullptr && task->logCallback) {
      task->logCallback(reinterpret_cast<Worker*>(static_cast<std::intptr_t>(message.a)), entry->timeStamp, entry->text(),
                        entry->level, task);
    }
    // Freed whether or not a callback took it; the callback got pointers into the entry that are
    // valid only during the call.
    delete entry;
  } else if (message.code == MSG_RETRY) {
    auto* report = reinterpret_cast<RetryReport*>(static_cast<std::intptr_t>(message.a));
    if (report != nullptr && task->retryCallback) task->retryCallback(*report, task);
    delete report;
  } else if (message.code == MSG_EVENT) {
    if (task->eventCallback) {
      task->eventCallback(static_cast<int>(message.a), static_cast<std::intptr_t>(message.b),
                          message.c, message.d, task);
    }
  }
}

}  // namespace zorvane
