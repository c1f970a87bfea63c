// Continuing a download across runs of the program (the task's resume
// setting): the first worker's choice between a fresh file and the partial
// file that a control file describes, and the keeping of that control file
// while the download runs.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace zorvane {

struct DownloadTask;
struct Worker;

struct ResumeState {
  bool enabled = false;  // TaskParam::resume, for block downloads only
  std::string address;   // the task's address without a password

  std::mutex lock;  // the fields below, and every write of the control file
  bool keeping = false;  // the local file is open and has a control file
  std::string controlPath;
  std::int64_t lastSave = 0;  // TickCount of the last write
  std::int64_t flushFrom = 0;  // TickCount from which saves are flushed to disk
  bool flushed = false;        // a save of this run was flushed
  bool failureLogged = false;
};

enum class LocalFileStart {
  kGiveUp,        // the caller gave the download up, or no name was free (logged)
  kCreateFailed,  // the file could not be created or opened
  kFresh,         // a new file, or the old one emptied: the laid-out blocks stand
  kContinued,     // the block table is the control file's; nothing it counts is fetched again
};

// In place of ResolveSameName and CreateLocalFile, for a task with the resume
// setting: a file of the task's name with a control file beside it is asked
// about as a same-name clash; answer 0 continues it, or starts it over in the
// same file when it cannot be continued (EVENT_RESUME says which and why).
LocalFileStart StartLocalFileWithResume(DownloadTask* task, Worker* worker);

// Manager: writes the control file when a second has passed since the last write.
void SaveProgressIfDue(DownloadTask* task);
// At the release of the local file, once no worker writes: the control file
// is removed when every block is finished, else written a last time.
void SaveProgressAtRelease(DownloadTask* task);

}  // namespace zorvane
