// Events and log lines of a running task, and the message queue that carries
// them to the task's manager thread, which delivers them one at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

namespace zorvane {

struct DownloadTask;
struct Worker;

// Event codes.
inline constexpr int EVENT_SIZE_KNOWN = 3;
inline constexpr int EVENT_TASK_ENDED = 4;
inline constexpr int EVENT_WORKER_STARTED = 5;
inline constexpr int EVENT_BLOCK_STARTED = 6;
inline constexpr int EVENT_BLOCK_CONTINUED = 7;
inline constexpr int EVENT_WORKER_DONE = 8;
inline constexpr int EVENT_WORKER_FAILED = 9;
inline constexpr int EVENT_DATA_RECEIVED = 16;
inline constexpr int EVENT_FILE_EXISTS = 18;
// Only with the task's resume setting: how the first worker treated the
// control file beside an existing file, just before its data starts to move.
// p2 = bytes already in the file that are not fetched again, p3 = outcome.
inline constexpr int EVENT_RESUME = 24;

// Outcomes of EVENT_RESUME.
inline constexpr int RESUME_CONTINUED = 0;
inline constexpr int RESUME_SERVER_FILE_CHANGED = 1;  // size or validators differ: start over
inline constexpr int RESUME_CONTROL_FILE_DAMAGED = 2;  // start over
inline constexpr int RESUME_FILE_SIZE_DISAGREES = 3;   // data file's size is not the recorded one
inline constexpr int RESUME_CANNOT_SEEK = 4;           // the server cannot start mid-file

// Answers to EVENT_FILE_EXISTS.
inline constexpr int FILE_EXISTS_AUTO_RENAME = 0;
inline constexpr int FILE_EXISTS_GIVE_UP = 1;
inline constexpr int FILE_EXISTS_PATH_CHANGED = 2;
// The existing file's bytes are the start of the file: only the rest is
// fetched (a task with the resume setting, of a known size, from a server
// that can start mid-file; otherwise the task fails). A file already as long
// as the remote one is complete.
inline constexpr int FILE_EXISTS_CONTINUE = 3;

// Log levels.
inline constexpr int LOG_INFO = 0;
inline constexpr int LOG_SENT = 1;
inline constexpr int LOG_RECEIVED = 2;
inline constexpr int LOG_ERROR = 3;

// Message codes of the task's queue.
inline constexpr int MSG_QUIT = 1;
inline constexpr int MSG_CLOSE = 2;
inline constexpr int MSG_START_WORKER = 4;
inline constexpr int MSG_LOG = 9;
inline constexpr int MSG_FINISH = 18;
inline constexpr int MSG_EVENT = 21;
inline constexpr int MSG_RETRY = 22;

// One event as the caller receives it.
struct TaskEvent {
  int code = 0;
  std::intptr_t p1 = 0;
  std::int64_t p2 = 0;
  std::int64_t p3 = 0;
};

// One message of a task's queue. Values are 64 bits wide so that a worker, a
// log entry or a file offset can travel in them.
struct TaskMessage {
  int code = 0;
  std::int64_t a = 0;
  std::int64_t b = 0;
  std::int64_t c = 0;
  std::int64_t d = 0;
};

inline constexpr int kLogInlineLength = 512;

// Waiting events and log lines that wake the manager before its next round.
inline constexpr size_t kQueueWakeBacklog = 256;
// Longest wait of the manager on an empty queue.
inline constexpr int kManagerRoundMs = 50;

// A log line on its way to the manager. Short lines live inline, so a line
// costs one allocation; longer ones get a copy of their own.
struct LogEntry {
  int level = 0;
  char timeStamp[128] = {};
  char inlineText[kLogInlineLength + 1] = {};
  std::unique_ptr<char[]> longText;

  const char* text() const { return longText ? longText.get() : inlineText; }
};

// "2016年3月2日10时5分7秒": the date, then hours, minutes and seconds down to
// the last one that is not zero.
std::string FormatTimeStamp(const std::tm& localTime);
std::string TimeStampNow();

// Makes the entry of a line (time stamp of now); null when memory ran out.
std::unique_ptr<LogEntry> MakeLogEntry(const char* text, int level);

// Writes one log line of the worker's task (or of `task` when worker is null).
void Log(Worker* worker, const char* text, int level);
void Log(DownloadTask* task, Worker* worker, const char* text, int level);
// printf-style convenience over Log.
void Logf(Worker* worker, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Tells the task's retry callback, after the log lines already queued, that the
// worker waits waitMs before its attempt-th retry, with the worker's last
// recorded failure as the cause.
void ReportRetry(Worker* worker, int waitMs, int attempt);

// Queues an event for delivery on the manager thread.
void RaiseEvent(DownloadTask* task, int event, std::intptr_t p1, std::int64_t p2, std::int64_t p3);

// The queue. Posting is refused (false) when the queue is not open or is closed.
bool PostTaskMessage(DownloadTask* task, int code, std::int64_t a = 0, std::int64_t b = 0,
                     std::int64_t c = 0, std::int64_t d = 0);
// The oldest message, removed; code 0 when the queue is empty.
TaskMessage TakeTaskMessage(DownloadTask* task);
// As TakeTaskMessage, but waits up to `wait` for a message to arrive.
TaskMessage WaitTaskMessage(DownloadTask* task, std::chrono::milliseconds wait);
// Drops every waiting message (and the log entries they carry).
void DiscardTaskMessages(DownloadTask* task);
// MSG_CLOSE: drop what waits, queue MSG_QUIT, refuse every later post.
void CloseTaskQueue(DownloadTask* task);
// Opens the queue (AddTask, just before the manager starts).
void OpenTaskQueue(DownloadTask* task);
// After the manager's loop: the queue accepts nothing and holds nothing.
void EndTaskQueue(DownloadTask* task);

// Delivers one taken message (MSG_LOG or MSG_EVENT) to the caller's callbacks
// and releases what it carries.
void DeliverTaskMessage(DownloadTask* task, const TaskMessage& message);
// Releases what a message carries without delivering it.
void ReleaseTaskMessage(const TaskMessage& message);

}  // namespace zorvane
