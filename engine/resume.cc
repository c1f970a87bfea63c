#include "engine/resume.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "engine/control_file.h"
#include "engine/events.h"
#include "engine/local_file.h"
#include "engine/platform.h"
#include "engine/task.h"
#include "engine/driver.h"

namespace zorvane {

namespace {

constexpr int kSaveIntervalMs = 1000;

// The packet length of packet blocks; 0 for byte blocks.
std::int64_t UnitOf(const DownloadTask* task) { return task->driver->PacketLength(task); }

ControlRecord RecordOf(const DownloadTask* task, const std::vector<BlockEntry>& blocks) {
  ControlRecord r;
  r.address = task->resume.address;
  r.size = task->totalSize.load();
  r.etag = task->etag;
  r.lastModified = task->lastModified;
  r.unit = UnitOf(task);
  for (const BlockEntry& b : blocks) r.blocks.push_back({b.start, b.length, b.done});
  return r;
}

// Under resume.lock. The done counts are taken before the data is flushed, so
// the record never counts a byte that is not on the disk.
void SaveUnlocked(DownloadTask* task, Worker* worker) {
  ResumeState& resume = task->resume;
  const std::vector<BlockEntry> blocks = CopyBlocks(task->blockTable);
  std::string error;
  bool ok = true;
  const std::int64_t now = TickCount();
  const bool flush = now >= resume.flushFrom;
  if (flush && task->file.state.load() == LocalFile::kOpen &&
      !file_platform::SyncData(task->file.fd)) {
    ok = false;
    error = "the data could not be flushed to disk";
  }
  ok = ok && WriteControlFile(resume.controlPath, RecordOf(task, blocks), &error, flush);
  if (ok && flush) resume.flushed = true;
  resume.lastSave = now;
  if (!ok && !resume.failureLogged) {
    resume.failureLogged = true;
    Log(task, worker, ("无法写入下载控制文件 " + resume.controlPath + ": " + error).c_str(),
        LOG_ERROR);
  }
}

// unflushed: a fresh file, whose first saves may go unflushed (the task's
// unflushedStart); any other start flushes from the first save on.
void StartKeeping(DownloadTask* task, Worker* worker, const std::string& path,
                  bool unflushed = false) {
  std::lock_guard<std::mutex> hold(task->resume.lock);
  task->resume.controlPath = ControlFilePath(path);
  task->resume.keeping = true;
  task->resume.flushed = false;
  task->resume.flushFrom = unflushed ? TickCount() + task->settings.unflushedStart : 0;
  SaveUnlocked(task, worker);
}

LocalFileStart Fresh(DownloadTask* task, Worker* worker, bool startOver) {
  const std::string path = GetTaskLocalPath(task);
  // The control file, counting nothing yet, comes before the file is created
  // or emptied: a file of ours never lies there without one, and an old
  // control file never outlives the bytes it counted.
  StartKeeping(task, worker, path, !startOver);
  const bool opened = startOver ? ReopenLocalFile(task, path, task->totalSize.load(), true)
                                : CreateLocalFile(task, path, task->totalSize.load());
  if (!opened) {
    std::lock_guard<std::mutex> hold(task->resume.lock);
    task->resume.keeping = false;
    if (!startOver) RemoveControlFile(task->resume.controlPath);
    return LocalFileStart::kCreateFailed;
  }
  return LocalFileStart::kFresh;
}

LocalFileStart StartOver(DownloadTask* task, Worker* worker, int outcome, const std::string& why) {
  Log(task, worker, why.c_str(), LOG_INFO);
  RaiseEvent(task, EVENT_RESUME, reinterpret_cast<std::intptr_t>(worker), 0, outcome);
  return Fresh(task, worker, true);
}

// Why the record cannot be continued by this task; RESUME_CONTINUED when it can.
int JudgeRecord(const DownloadTask* task, const ControlRecord& r, std::int64_t fileSize) {
  if (r.size != task->totalSize.load() || r.unit != UnitOf(task) || r.etag != task->etag ||
      r.lastModified != task->lastModified) {
    return RESUME_SERVER_FILE_CHANGED;
  }
  if (fileSize != r.size) return RESUME_FILE_SIZE_DISAGREES;
  if (!task->driver->CanStartMidFile(task) && ControlDoneBytes(r) > 0) {
    return RESUME_CANNOT_SEEK;
  }
  return RESUME_CONTINUED;
}

// The caller's answer FILE_EXISTS_CONTINUE: the `size` bytes of the file at
// path, which has no control file, are the file's first bytes.
LocalFileStart ContinueExisting(DownloadTask* task, Worker* worker, const std::string& path,
                                std::int64_t size) {
  const std::int64_t total = task->totalSize.load();
  if (size > total) {
    RecordFailure(worker, {.code = FailureCode::kLocalFile, .systemError = EFBIG, .detail = path});
    Log(task, worker, "已有文件比服务器上的文件长, 无法续传", LOG_ERROR);
    return LocalFileStart::kGiveUp;
  }
  if (size < total && (task->rangesRefused.load() == 1 || !task->driver->CanStartMidFile(task))) {
    RecordFailure(worker, {.code = FailureCode::kRangesRefused});
    Log(task, worker, "服务器不支持断点续传, 无法续传已有文件", LOG_ERROR);
    return LocalFileStart::kGiveUp;
  }
  // The rest is cut into as many blocks as were laid out for the whole file.
  const int count = std::max(1, BlockCount(task->blockTable) - (size > 0 ? 1 : 0));
  std::vector<BlockEntry> entries;
  if (size > 0) entries.push_back(BlockEntry{.start = 0, .length = size, .done = size});
  const std::int64_t rest = total - size;
  const int pieces = rest < static_cast<std::int64_t>(count) * 4096 ? 1 : count;
  for (int i = 0; i < pieces && rest > 0; ++i) {
    BlockEntry e;
    e.start = size + rest / pieces * i;
    e.length = i + 1 < pieces ? rest / pieces : rest - rest / pieces * i;
    entries.push_back(e);
  }
  StartKeeping(task, worker, path);
  if (!GrowLocalFile(task, path, total)) {
    std::lock_guard<std::mutex> hold(task->resume.lock);
    task->resume.keeping = false;
    RemoveControlFile(task->resume.controlPath);
    return LocalFileStart::kCreateFailed;
  }
  RestoreBlocks(task->blockTable, entries);
  {
    std::lock_guard<std::mutex> hold(task->counterLock);
    task->doneLength = size;
  }
  Logf(worker, LOG_INFO, "续传已有文件: 文件中已有%lld字节", static_cast<long long>(size));
  RaiseEvent(task, EVENT_RESUME, reinterpret_cast<std::intptr_t>(worker), size, RESUME_CONTINUED);
  {
    // The control file counts the bytes that were here from now on.
    std::lock_guard<std::mutex> hold(task->resume.lock);
    SaveUnlocked(task, worker);
  }
  return LocalFileStart::kContinued;
}

}  // namespace

LocalFileStart StartLocalFileWithResume(DownloadTask* task, Worker* worker) {
  const std::string path = GetTaskLocalPath(task);
  const std::int64_t size = LocalFileSize(path);
  const std::string controlPath = ControlFilePath(path);
  if (size < 0 || !ControlFileExists(controlPath)) {
    if (size < 0) return Fresh(task, worker, false);
    const int answer = AskAboutExistingFile(task, worker, size);
    if (answer == FILE_EXISTS_CONTINUE) return ContinueExisting(task, worker, path, size);
    if (!ActOnSameNameAnswer(task, worker, answer)) return LocalFileStart::kGiveUp;
    return Fresh(task, worker, false);
  }

  const int answer = AskAboutExistingFile(task, worker, size);
  if (answer != FILE_EXISTS_AUTO_RENAME) {
    if (!ActOnSameNameAnswer(task, worker, answer)) return LocalFileStart::kGiveUp;
    return Fresh(task, worker, false);
  }

  ControlRecord record;
  std::string error;
  if (ReadControlFile(controlPath, &record, &error) != ControlFileRead::kRead) {
    return StartOver(task, worker, RESUME_CONTROL_FILE_DAMAGED,
                     "下载控制文件 " + controlPath + " 无法使用(" + error + "), 重新下载");
  }
  if (record.address != task->resume.address) {
    // The partial file is another address's download; it stays for that one.
    if (!ActOnSameNameAnswer(task, worker, FILE_EXISTS_AUTO_RENAME)) {
      return LocalFileStart::kGiveUp;
    }
    return Fresh(task, worker, false);
  }
  switch (JudgeRecord(task, record, size)) {
    case RESUME_SERVER_FILE_CHANGED:
      return StartOver(task, worker, RESUME_SERVER_FILE_CHANGED,
                       "服务器上的文件已改变(大小或校验信息不同), 重新下载");
    case RESUME_FILE_SIZE_DISAGREES:
      return StartOver(task, worker, RESUME_FILE_SIZE_DISAGREES,
                       "文件大小与下载控制文件不符, 重新下载");
    case RESUME_CANNOT_SEEK:
      return StartOver(task, worker, RESUME_CANNOT_SEEK, "服务器不支持断点续传, 重新下载");
    default: break;
  }

  if (!ReopenLocalFile(task, path, record.size, false)) return LocalFileStart::kCreateFailed;
  std::vector<BlockEntry> entries;
  for (const ControlBlock& b : record.blocks) {
    BlockEntry e;
    e.start = b.start;
    e.length = b.length;
    e.done = b.done;
    entries.push_back(e);
  }
  RestoreBlocks(task->blockTable, entries);
  const std::int64_t here = ControlDoneBytes(record);
  {
    std::lock_guard<std::mutex> hold(task->counterLock);
    task->doneLength = here;
  }
  Logf(worker, LOG_INFO, "发现下载控制文件, 继续下载: 文件中已有%lld字节",
       static_cast<long long>(here));
  RaiseEvent(task, EVENT_RESUME, reinterpret_cast<std::intptr_t>(worker), here,
             RESUME_CONTINUED);
  StartKeeping(task, worker, path);
  return LocalFileStart::kContinued;
}

void SaveProgressIfDue(DownloadTask* task) {
  std::lock_guard<std::mutex> hold(task->resume.lock);
  if (!task->resume.keeping || TickCount() - task->resume.lastSave < kSaveIntervalMs) return;
  SaveUnlocked(task, nullptr);
}

void SaveProgressAtRelease(DownloadTask* task) {
  std::lock_guard<std::mutex> hold(task->resume.lock);
  if (!task->resume.keeping) return;
  task->resume.keeping = false;
  if (AllBlocksFinished(task->blockTable)) {
    // The data goes to disk before the record of what is missing goes, unless
    // nothing of this run was flushed yet.
    if (task->resume.flushed || TickCount() >= task->resume.flushFrom) {
      file_platform::SyncData(task->file.fd);
    }
    RemoveControlFile(task->resume.controlPath);
  } else {
    SaveUnlocked(task, nullptr);
  }
}

}  // namespace zorvane
