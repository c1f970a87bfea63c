/*
 * POSIX versions of SystemFileOps's existence check, no-replace move and file removal; each
 * returns false at once on an empty path, without a system call.
 */
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/file_ops.h"

namespace zorvane::app {

bool SystemFileOps::Exists(const std::string& path) {
  struct stat info;
  return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

bool SystemFileOps::MoveNoReplace(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty()) return false;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  // Only EINVAL and ENOSYS, where the flag or the call is not supported, fall through to the link
  // step; EEXIST for a taken name and every other error fail here.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without RENAME_NOREPLACE: link fails on an existing name too.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

bool SystemFileOps::Remove(const std::string& path) {
  return !path.empty() && ::unlink(path.c_str()) == 0;
}

}  // namespace zorvane::app
