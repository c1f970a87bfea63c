// Files on POSIX: created new only, given their full size with
// posix_fallocate, written with pwrite at each block's offset. Opens never
// follow a symbolic link at the file's own name (O_NOFOLLOW) and never wait
// on a pipe (O_NONBLOCK, cleared once the file is known to be regular).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "engine/local_file.h"

namespace zorvane {

namespace {

// open() with flags that never follow a symbolic link at path nor block on a
// pipe; -1 unless what it opened is a regular file, which it returns in
// blocking mode.
int OpenRegular(const std::string& path, int flags, mode_t mode = 0) {
  int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  struct stat st {};
  const int status = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || status < 0 ||
      ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

}  // namespace

std::int64_t LocalFileSize(const std::string& path) {
  // A folder, a link or a pipe of that name is no file of that name.
  int fd = OpenRegular(path, O_RDONLY);
  if (fd < 0) return -1;
  const std::int64_t size = ::lseek(fd, 0, SEEK_END);
  ::close(fd);
  return size;
}

bool LocalPathRefused(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

namespace file_platform {

int CreateFull(const std::string& path, std::int64_t size, bool emptyAllowed) {
  int fd = OpenRegular(path, O_RDWR | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return -1;
  // Like an empty mapping, size 0 fails, unless the download is an empty file.
  const bool empty = size == 0 && emptyAllowed;
  if (!empty && (size <= 0 || ::posix_fallocate(fd, 0, size) != 0)) {
    ::close(fd);
    return -1;
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return fd;
}

bool WriteAt(int fd, std::int64_t offset, const char* data, int n) {
  while (n > 0) {
    ssize_t w = ::pwrite(fd, data, static_cast<size_t>(n), offset);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    offset += w;
    n -= static_cast<int>(w);
  }
  return true;
}

void Close(int fd) { ::close(fd); }

int OpenExisting(const std::string& path) { return OpenRegular(path, O_RDWR); }

int StartOver(const std::string& path, std::int64_t size) {
  int fd = OpenExisting(path);
  if (fd < 0) return -1;
  if (size <= 0 || ::ftruncate(fd, 0) != 0 || ::posix_fallocate(fd, 0, size) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int OpenGrown(const std::string& path, std::int64_t size) {
  int fd = OpenExisting(path);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 ||
      (st.st_size < size && ::posix_fallocate(fd, st.st_size, size - st.st_size) != 0)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool SyncData(int fd) { return ::fdatasync(fd) == 0; }

std::int64_t FreeSpace(const std::string& folder) {
  struct statvfs vfs {};
  if (::statvfs(folder.empty() ? "." : folder.c_str(), &vfs) != 0) return -1;
  return static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
}

}  // namespace file_platform
}  // namespace zorvane
