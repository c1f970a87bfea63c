// The local file of a download: its full path, a same-name clash, creation at
// full size, and the writes of the workers at their blocks' offsets.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace zorvane {

struct DownloadTask;
struct Worker;

// The open local file. Workers write into it at offsets without a lock: each
// writes only inside its own block. With a write batch set (task_param.h) the
// writes take writeLock one at a time: a few large writes in a row cost the
// kernel less than many writers contending for the file.
struct LocalFile {
  enum State : int { kNone = 0, kFailed = -1, kReleased = -2, kOpen = 1 };
  std::atomic<int> state{kNone};
  int fd = -1;
  std::mutex writeLock;
};

// Size of the file at path, or -1 when it cannot be opened for reading. Only
// a regular file has a size here: a symbolic link, a folder, a pipe or a
// device at path gives -1, and none of them is ever followed or waited on.
std::int64_t LocalFileSize(const std::string& path);

// True when something lies at path that the engine never writes through: a
// symbolic link (a reparse point on Windows), a pipe, a device or a socket.
// A folder, or nothing at all, is not such a thing.
bool LocalPathRefused(const std::string& path);

// After a file at path could not be created or opened for writing: when the
// reason is that path names something the engine never writes through, logs
// so (an error line) and returns true.
bool LogRefusedLocalPath(Worker* worker, const std::string& path);

// Completes a localPath that names a folder (ends in kPathSeparator) with the
// remote name.
// False when the completed path does not fit the platform's path limit.
bool CompleteLocalPath(DownloadTask* task);
// The path CompleteLocalPath would set, the task left as it is.
std::string CompletedLocalPath(const DownloadTask* task);

// Resolves a clash with an existing file: true = go on with localPath.
bool ResolveSameName(DownloadTask* task, Worker* worker);
// The two halves of ResolveSameName: the caller's answer to EVENT_FILE_EXISTS
// for an existing file of `size` bytes, and what the answer means (true = go
// on with localPath, numbered anew for answer 0).
int AskAboutExistingFile(DownloadTask* task, Worker* worker, std::int64_t size);
bool ActOnSameNameAnswer(DownloadTask* task, Worker* worker, int answer);

// Creates the file new, at its full size. False on any failure (the file
// state becomes kFailed, and the task's failure says why); size 0 is a
// failure unless emptyAllowed. A size beyond the free space of the folder's
// file system fails before anything is created.
bool CreateLocalFile(DownloadTask* task, const std::string& path, std::int64_t size,
                     bool emptyAllowed = false);

// Opens the existing file at path as the task's file, as it is, or empties it
// and gives it `size` bytes anew (startOver). False on any failure (the file
// state becomes kFailed).
bool ReopenLocalFile(DownloadTask* task, const std::string& path, std::int64_t size,
                     bool startOver);
// Opens the existing file at path as the task's file with its bytes kept,
// grown to `size` bytes when shorter. False on any failure (the file state
// becomes kFailed, and the task's failure says why).
bool GrowLocalFile(DownloadTask* task, const std::string& path, std::int64_t size);

// Writes n bytes at offset; false when the file is not open or the write fails.
bool WriteFileData(Worker* worker, std::int64_t offset, const char* data, int n);

// Closes the file (manager, once no worker runs); state becomes kReleased.
void ReleaseLocalFile(DownloadTask* task);

// Platform seam: file calls used above. Every open for writing refuses what
// lies at the path unless it is a regular file: a symbolic link is never
// followed, and a pipe or device never blocks the open.
namespace file_platform {
// Opens path new only, read-write, and gives it `size` bytes at once, so that a
// full disk fails here and not in the middle of a download. -1 on failure
// (the empty file, when it was created, stays). Size 0 fails unless
// emptyAllowed.
int CreateFull(const std::string& path, std::int64_t size, bool emptyAllowed = false);
bool WriteAt(int fd, std::int64_t offset, const char* data, int n);
void Close(int fd);
// An existing file, read-write, as it is. -1 when it cannot be opened.
int OpenExisting(const std::string& path);
// An existing file emptied and given `size` zero bytes anew. -1 on failure.
int StartOver(const std::string& path, std::int64_t size);
// An existing file, its bytes kept, grown with zero bytes to `size` when it
// is shorter. -1 on failure.
int OpenGrown(const std::string& path, std::int64_t size);
// Bytes free to this process on the file system of `folder`; -1 when unknown.
std::int64_t FreeSpace(const std::string& folder);
// Puts what was written to fd on the disk (the data; its metadata only as far
// as reading the data back needs it).
bool SyncData(int fd);
}  // namespace file_platform

}  // namespace zorvane
