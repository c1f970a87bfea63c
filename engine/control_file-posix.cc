// Control files on POSIX: the new text goes to a temporary file that is
// fsync'ed before it is renamed over the old one, and the folder is fsync'ed
// after, so that after a crash the name holds either the old text or the new.
// The temporary gets a name of its own each time (mkstemp: new, never through
// a link), and a control file is read only when it is a regular file.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <string_view>

#include "engine/control_file.h"

namespace zorvane::control_platform {

namespace {

bool WriteAll(int fd, const std::string& text) {
  std::size_t at = 0;
  while (at < text.size()) {
    ssize_t w = ::write(fd, text.data() + at, text.size() - at);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    at += static_cast<std::size_t>(w);
  }
  return true;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Opens a new file named prefix + "." + six random letters, as mkstemp does
// but with the permissions that the umask leaves of 0644. O_EXCL never opens
// what is already there, a symbolic link included.
int CreateTemporary(const std::string& prefix, std::string* name) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 random{std::random_device{}() ^
                                      static_cast<std::uint64_t>(::getpid())};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = prefix + ".";
    for (int i = 0; i < 6; ++i) candidate += kLetters[random() % (sizeof kLetters - 1)];
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      *name = std::move(candidate);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

}  // namespace

bool ReadWhole(const std::string& path, std::size_t limit, std::string* text) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<std::uint64_t>(st.st_size) <= limit;
  text->clear();
  char chunk[8192];
  while (ok) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    text->append(chunk, static_cast<std::size_t>(n));
    if (text->size() > limit) ok = false;
  }
  ::close(fd);
  return ok;
}

bool ReplaceDurably(const std::string& path, const std::string& tempPrefix,
                    const std::string& text, std::string* error, bool flush) {
  std::string temp;
  int fd = CreateTemporary(tempPrefix, &temp);
  if (fd < 0) {
    if (error != nullptr) *error = std::strerror(errno);
    return false;
  }
  bool ok = WriteAll(fd, text) && (!flush || ::fsync(fd) == 0);
  if (!ok && error != nullptr) *error = std::strerror(errno);
  ::close(fd);
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    if (error != nullptr) *error = std::strerror(errno);
    ok = false;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  if (!flush) return true;
  int folder = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return true;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void Remove(const std::string& path) { ::unlink(path.c_str()); }

void RemoveTemporaries(const std::string& tempPrefix) {
  const std::size_t slash = tempPrefix.rfind('/');
  const std::string stem =
      (slash == std::string::npos ? tempPrefix : tempPrefix.substr(slash + 1)) + ".";
  DIR* folder = ::opendir(FolderOf(tempPrefix).c_str());
  if (folder == nullptr) return;
  const int fd = ::dirfd(folder);
  while (const dirent* entry = ::readdir(folder)) {
    const std::string_view name = entry->d_name;
    if (name.size() != stem.size() + 6 || name.substr(0, stem.size()) != stem) continue;
    bool ours = true;
    for (char c : name.substr(stem.size())) {
      ours = ours && std::isalnum(static_cast<unsigned char>(c));
    }
    struct stat st {};
    // unlinkat never follows a link: whatever sits there now, only the name goes.
    if (ours && ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode)) {
      ::unlinkat(fd, entry->d_name, 0);
    }
  }
  ::closedir(folder);
}

}  // namespace zorvane::control_platform
