// Naming the local file, resolving a same-name clash, and the file's creation
// and writes on top of the platform's file calls.
#include "engine/local_file.h"

#include <algorithm>
#include <cerrno>

#include "engine/driver.h"
#include "engine/events.h"
#include "engine/file_names.h"
#include "engine/platform.h"
#include "engine/task.h"

namespace zorvane {

bool CompleteLocalPath(DownloadTask* task) {
  const std::string path = GetTaskLocalPath(task);
  if (path.empty() || path.back() != kPathSeparator) return true;
  return SetTaskLocalPath(task, CompletedLocalPath(task));
}

// The task's path is returned unchanged unless it names a folder; otherwise the remote name is
// decoded, reduced to its last piece, stripped of control sequences, cut to the file-name limit
// and appended to the folder.
std::string CompletedLocalPath(const DownloadTask* task) {
  std::string path = GetTaskLocalPath(task);
  if (path.empty() || path.back() != kPathSeparator) return path;
  // A name that PercentDecode rejects (input over 2048 bytes) becomes empty, so the result is the
  // folder path itself.
  std::string name = PercentDecode(task->driver->RemoteName(task).c_str()).value_or("");
  // A decoded name may hold the platform's own separator ("%5C" on Windows):
  // only its last piece names the file, so nothing lands outside the folder.
  size_t separator = name.rfind(kPathSeparator);
  if (separator != std::string::npos) name.erase(0, separator + 1);
  // A name from the address is shown and saved: no terminal escape rides in
  // on it, and it fits the file system.
  name = StripControlSequences(name.substr(std::min(name.size(), name.rfind('/') + 1)));
  // Stripping comes before cutting, so the 255-byte limit counts only the bytes that are actually
  // saved.
  name = CutFileName(name);
  return AppendFileName(path, name);
}

bool ResolveSameName(DownloadTask* task, Worker* worker) {
  std::int64_t size = LocalFileSize(GetTaskLocalPath(task));
  // -1 means no regular file is at the path, so there is nothing to clash with.
  if (size < 0) return true;
  return ActOnSameNameAnswer(task, worker, AskAboutExistingFile(task, worker, size));
}

int AskAboutExistingFile(DownloadTask* task, Worker* worker, std::int64_t size) {
  // Without a caller to ask, the clash is settled by automatic numbering.
  if (!task->eventCallback) return FILE_EXISTS_AUTO_RENAME;
  return task->eventCallback(EVENT_FILE_EXISTS, reinterpret_cast<std::intptr_t>(worker), size,
                             task->totalSize.load(), task);
}

bool ActOnSameNameAnswer(DownloadTask* task, Worker* worker, int answer) {
  if (answer == FILE_EXISTS_GIVE_UP) {
    Log(task, worker, "发现同名文件, 用户选择放弃下载", LOG_INFO);
    return false;
  }
  if (answer == FILE_EXISTS_PATH_CHANGED) {
    Logf(worker, LOG_INFO, "发现同名文件, 用户更名为%s", GetTaskLocalPath(task).c_str());
    return true;
  }
  // Any answer other than the three known ones ends the download.
  if (answer != FILE_EXISTS_AUTO_RENAME) return false;

  // Each round numbers the name the previous round set, for example "clip.mp4" to "clip(1).mp4" to
  // "clip(2).mp4". The path is stored before it is checked, so after 99 taken names the task keeps
  // the last one tried.
  for (int attempt = 0; attempt < 99; ++attempt) {
    std::string path = GetTaskLocalPath(task);
    size_t slash = path.rfind(kPathSeparator);
    std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // The room is the path limit minus the folder's length; NextAutoName also needs one more byte
    // beyond the new name.
    std::optional<std::string> next =
        NextAutoName(name, kPathLimit - static_cast<int>(folder.size()));
    if (!next || !SetTaskLocalPath(task, folder + *next)) return false;
    // The first numbered name with no regular file behind it is kept.
    if (LocalFileSize(folder + *next) < 0) {
      Logf(worker, LOG_INFO, "发现同名文件, 系统自动更名为%s", (folder + *next).c_str());
      return true;
    }
  }
  Failure f;
  f.code = FailureCode::kNameClash;
  f.detail = GetTaskLocalPath(task);
  RecordFailure(task, f);
  Log(task, worker, "发现同名文件，超过系统自动更名次数", LOG_ERROR);
  return false;
}

bool LogRefusedLocalPath(Worker* worker, const std::string& path) {
  // Nothing is logged or recorded unless something refused lies at the path.
  if (!LocalPathRefused(path)) return false;
  RecordFailure(worker, {.code = FailureCode::kUnsafeLocalPath, .detail = path});
  Logf(worker, LOG_ERROR, "本地文件 [%s]是符号链接或特殊文件, 拒绝写入", path.c_str());
  return true;
}

namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind(kPathSeparator);
  // The folder keeps its trailing separator; a bare name has its space measured in ".".
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// Fails (recording why) when `more` bytes do not fit the folder's file system.
bool RoomFor(DownloadTask* task, const std::string& path, std::int64_t more) {
  // If the space is unknown (-1), the bytes are assumed to fit. If 10 MB are needed and 4 MB are
  // free, the task fails with kDiskFull, need 10 MB and have 4 MB.
  if (more <= 0) return true;
  const std::int64_t free = file_platform::FreeSpace(FolderOf(path));
  if (free < 0 || more <= free) return true;
  Failure f;
  f.code = FailureCode::kDiskFull;
  f.need = more;
  f.have = free;
  f.detail = path;
  RecordFailure(task, f);
  task->file.state = LocalFile::kFailed;
  return false;
}

// Makes fd the task's open file; a failed open (-1) marks the file failed
// and records the cause.
bool UseOpenedFile(DownloadTask* task, int fd, const std::string& path, int error) {
  if (fd < 0) {
    Failure f;
    f.code = error == ENOSPC ? FailureCode::kDiskFull : FailureCode::kLocalFile;
    f.systemError = error;
    f.detail = path;
    RecordFailure(task, f);
    task->file.state = LocalFile::kFailed;
    return false;
  }
  task->file.fd = fd;
  task->file.state = LocalFile::kOpen;
  return true;
}

// The sink may hold bytes back until others before them came; the worker
// waits for it, but not past a stop.
bool HandToSink(Worker* worker, std::int64_t offset, const char* data, int n) {
  DownloadTask* task = worker->task;
  for (;;) {
    // The sink returns the bytes it took, a negated errno, or 0 when it is not ready yet. On 0 the
    // call repeats at once until a stop.
    const int taken = task->dataSink(offset, data, n);
    if (taken > 0) return true;
    if (taken < 0) {
      Failure f;
      f.systemError = -taken;
      f.code = FailureCode::kLocalFile;
      f.detail = GetTaskLocalPath(task);
      RecordFailure(worker, f);
      return false;
    }
    if (worker->state.load() != WorkerState::kRunning || task->stopRequested.load() == 1) {
      return false;
    }
  }
}

}  // namespace

bool CreateLocalFile(DownloadTask* task, const std::string& path, std::int64_t size,
                     bool emptyAllowed) {
  if (task->dataSink) {
    // The bytes go to the caller's sink: there is nothing to create.
    task->file.state = LocalFile::kOpen;
    return true;
  }
  // Free space is checked before the platform call, which would leave an empty file behind when it
  // fails.
  if (!path.empty() && !RoomFor(task, path, size)) return false;
  errno = 0;
  const int fd = path.empty() ? -1 : file_platform::CreateFull(path, size, emptyAllowed);
  // The platform call refuses an unallowed size without setting errno, so EINVAL is supplied here.
  // An empty path reports ENOENT.
  const int error = path.empty() ? ENOENT : (size <= 0 && !(size == 0 && emptyAllowed) ? EINVAL : errno);
  return UseOpenedFile(task, fd, path, error);
}

bool ReopenLocalFile(DownloadTask* task, const std::string& path, std::int64_t size,
                     bool startOver) {
  // Only the growth has to fit: an existing 3 MB file started over at 10 MB needs 7 MB, and a
  // missing file (-1) counts as 0.
  if (startOver && !RoomFor(task, path, size - std::max<std::int64_t>(LocalFileSize(path), 0))) {
    return false;
  }
  errno = 0;
  const int fd = startOver ? file_platform::StartOver(path, size) : file_platform::OpenExisting(path);
  // errno is read straight after the platform call, before anything else can change it.
  const int error = errno;
  return UseOpenedFile(task, fd, path, error);
}

bool GrowLocalFile(DownloadTask* task, const std::string& path, std::int64_t size) {
  if (!RoomFor(task, path, size - std::max<std::int64_t>(LocalFileSize(path), 0))) return false;
  errno = 0;
  const int fd = file_platform::OpenGrown(path, size);
  const int error = errno;
  return UseOpenedFile(task, fd, path, error);
}

bool WriteFileData(Worker* worker, std::int64_t offset, const char* data, int n) {
  DownloadTask* task = worker->task;
  if (task->file.state.load() != LocalFile::kOpen) return false;
  if (task->dataSink) return HandToSink(worker, offset, data, n);
  errno = 0;
  bool written;
  // With a write batch set, writers take turns under writeLock. Otherwise each writes its own
  // block's offsets in parallel.
  if (task->settings.writeBatch > 0) {
    std::lock_guard<std::mutex> hold(task->file.writeLock);
    written = file_platform::WriteAt(task->file.fd, offset, data, n);
  } else {
    written = file_platform::WriteAt(task->file.fd, offset, data, n);
  }
  if (!written) {
    Failure f;
    f.systemError = errno;
    // A full disk gets its own code, so the caller can tell it from other write failures.
    f.code = f.systemError == ENOSPC ? FailureCode::kDiskFull : FailureCode::kLocalFile;
    f.detail = GetTaskLocalPath(task);
    RecordFailure(worker, f);
  }
  return written;
}

void ReleaseLocalFile(DownloadTask* task) {
  // Progress is saved while the file is still open. Finish and then the manager's end both call
  // this; the second call finds kReleased and does nothing.
  if (task->file.state.load() == LocalFile::kOpen) {
    SaveProgressAtRelease(task);
    if (task->file.fd >= 0) file_platform::Close(task->file.fd);
    task->file.fd = -1;
    task->file.state = LocalFile::kReleased;
  }
}

}  // namespace zorvane
