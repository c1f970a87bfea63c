// Files on POSIX: created new only, given their full size with
// posix_fallocate, written with pwrite at each block's offset.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "engine/local_file.h"

namespace zorvane {

std::int64_t LocalFileSize(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  std::int64_t size = -1;
  // A folder of that name is no file of that name.
  if (::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode)) size = ::lseek(fd, 0, SEEK_END);
  ::close(fd);
  return size;
}

namespace file_platform {

int CreateFull(const std::string& path, std::int64_t size, bool emptyAllowed) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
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

int OpenExisting(const std::string& path) {
  return ::open(path.c_str(), O_RDWR | O_CLOEXEC);
}

int StartOver(const std::string& path, std::int64_t size) {
  int fd = OpenExisting(path);
  if (fd < 0) return -1;
  if (size <= 0 || ::ftruncate(fd, 0) != 0 || ::posix_fallocate(fd, 0, size) != 0) {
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
