// zorvane-get's system calls on POSIX: write(), poll() on descriptors, an
// eventfd for wake-ups, /dev/tty with echo off for secrets.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli/system.h"

namespace zorvane::cli {
namespace {

int FdOf(Stream stream) { return stream == Stream::kOut ? STDOUT_FILENO : STDERR_FILENO; }

void WriteAllTo(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write or any other error drops what is left, so output to a closed stream is
    // lost quietly instead of looping.
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// Waits until `fd` or `cancel` is readable; false for the cancel.
bool WaitReadable(int fd, Waitable cancel) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {static_cast<int>(cancel), POLLIN, 0}};
  // A negative cancel means there is no cancel source, and only fd is polled.
  const nfds_t count = cancel >= 0 ? 2 : 1;
  while (true) {
    const int n = poll(fds, count, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // The cancel is checked before fd, so when both are ready at once the wait reports the cancel.
    if (count == 2 && fds[1].revents != 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

// One line from fd without its end; false when nothing could be read.
bool ReadLine(int fd, Waitable cancel, std::string* line) {
  line->clear();
  while (true) {
    if (!WaitReadable(fd, cancel)) return false;
    char c;
    const ssize_t n = read(fd, &c, 1);
    // EAGAIN covers a non-blocking descriptor that poll woke for with nothing left to take; the
    // loop goes back to waiting.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // At end of input, a last line without a newline still counts as read, but an empty one counts
    // as a failure.
    if (n <= 0) return !line->empty();
    if (c == '\n') return true;
    // Carriage returns are dropped anywhere in the line, so CRLF input gives the same text as LF.
    if (c != '\r') line->push_back(c);
  }
}

}  // namespace

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

bool IsTerminal(Stream stream) { return isatty(FdOf(stream)) == 1; }

int TerminalColumns(Stream stream) {
  winsize size{};
  // Falls back to 80 columns when the stream is not a terminal or reports zero width.
  if (ioctl(FdOf(stream), TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

void WriteAll(Stream stream, std::string_view text) { WriteAllTo(FdOf(stream), text); }

bool FileModifiedTime(const std::string& path, std::int64_t* seconds) {
  struct stat st {};
  // lstat keeps a symbolic link from counting as a regular file, so a link reports no time.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *seconds = static_cast<std::int64_t>(st.st_mtime);
  return true;
}

bool SetFileModifiedTime(const std::string& path, std::int64_t seconds, std::string* reason) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    *reason = "not a regular file";
    return false;
  }
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // the access time stays
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = 0;
  // AT_SYMLINK_NOFOLLOW changes the link itself, not its target, if the path became a link after
  // the lstat check.
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    *reason = std::strerror(errno);
    return false;
  }
  return true;
}

bool WritePrivateFile(const std::string& path, std::string_view text, std::string* reason) {
  // No O_TRUNC yet: what lies there is emptied only once it is known to be a
  // regular file; O_NONBLOCK keeps a pipe from blocking the open.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                        0600);
  if (fd < 0) {
    *reason = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
    return false;
  }
  struct stat st {};
  // fstat on the open descriptor checks the very file that will be written, not whatever the path
  // names later.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!ok) *reason = "not a regular file";
  // fchmod narrows an existing file to 0600, because the mode given to open applies only when the
  // file is created.
  if (ok && (::fchmod(fd, 0600) != 0 || ::ftruncate(fd, 0) != 0)) {
    ok = false;
    *reason = std::strerror(errno);
  }
  while (ok && !text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      *reason = n < 0 ? std::strerror(errno) : "nothing written";
      break;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  // A failing close is reported only when everything before it succeeded, so the first reason is
  // kept.
  if (::close(fd) != 0 && ok) {
    ok = false;
    *reason = std::strerror(errno);
  }
  return ok;
}

int WriteOutputBytes(const char* data, size_t n) {
  while (n > 0) {
    const ssize_t written = write(STDOUT_FILENO, data, n);
    if (written < 0 && errno == EINTR) continue;
    // Returns the errno value rather than a message, so the caller can tell EPIPE from other
    // errors.
    if (written < 0) return errno;
    if (written == 0) return EIO;
    data += written;
    n -= static_cast<size_t>(written);
  }
  return 0;
}

std::string SystemErrorText(int error) { return std::strerror(error); }

std::string LastSystemError() { return std::strerror(errno); }

Wakeup::Wakeup() : waitable_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Wakeup::~Wakeup() {
  if (waitable_ >= 0) close(static_cast<int>(waitable_));
}

bool Wakeup::ok() const { return waitable_ >= 0; }

// Adds 1 to the eventfd counter; several raises before a Drain merge into one readable state.
void Wakeup::Raise() { eventfd_write(static_cast<int>(waitable_), 1); }

void Wakeup::Drain() {
  // One read resets the counter to 0 and clears all raises at once; on a zero counter it fails
  // with EAGAIN and changes nothing.
  eventfd_t value;
  eventfd_read(static_cast<int>(waitable_), &value);
}

bool WaitForAny(const Waitable* sources, bool* ready, int count, int timeoutMs) {
  pollfd fds[8];
  if (count > 8) return false;
  for (int i = 0; i < count; ++i) fds[i] = {static_cast<int>(sources[i]), POLLIN, 0};
  const int n = poll(fds, static_cast<nfds_t>(count), timeoutMs);
  for (int i = 0; i < count; ++i) ready[i] = n > 0 && fds[i].revents != 0;
  // An interrupted poll still counts as success with no source ready, so the caller simply waits
  // again.
  return n >= 0 || errno == EINTR;
}

bool ReadInputLine(Waitable cancel, std::string* line) {
  return ReadLine(STDIN_FILENO, cancel, line);
}

SecretResult ReadSecretLine(const std::string& prompt, Waitable cancel, std::string* secret) {
  const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  // /dev/tty is the controlling terminal even when stdin is redirected.
  if (tty < 0) return SecretResult::kNoTerminal;
  termios saved{};
  if (tcgetattr(tty, &saved) != 0) {
    close(tty);
    return SecretResult::kNoTerminal;
  }
  termios quietMode = saved;
  quietMode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // ECHONL still echoes the newline, so the cursor moves past the prompt once Enter is pressed.
  quietMode.c_lflag |= ECHONL;
  WriteAllTo(tty, prompt);
  // TCSAFLUSH discards input typed before echo went off, so nothing typed early ends up in the
  // secret.
  tcsetattr(tty, TCSAFLUSH, &quietMode);
  const bool read = ReadLine(tty, cancel, secret);
  tcsetattr(tty, TCSAFLUSH, &saved);
  // On cancel or end of input no newline was echoed, so one is written to leave the prompt line.
  if (!read) WriteAllTo(tty, "\n");
  close(tty);
  if (!read) secret->clear();
  return read ? SecretResult::kRead : SecretResult::kCancelled;
}

bool IsFolderSeparator(char c) { return c == '/'; }

std::string NativePath(std::string path) { return path; }

PathKind KindOfPath(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return PathKind::kMissing;
  return S_ISDIR(st.st_mode) ? PathKind::kFolder : PathKind::kOther;
}

bool CanCreateFileIn(const std::string& folder, std::string* reason) {
  // folder must be non-empty, since back() is read to decide whether to add a slash; mkstemp
  // replaces the XXXXXX with a unique name and creates the file, which shows the folder is
  // writable.
  std::string probe = folder + (folder.back() == '/' ? "" : "/") + ".zorvane-get-XXXXXX";
  std::vector<char> name(probe.begin(), probe.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    *reason = std::strerror(errno);
    return false;
  }
  close(fd);
  // The probe is removed at once; only whether it could be created matters.
  unlink(name.data());
  return true;
}

bool RemoveFile(const std::string& path, std::string* reason) {
  if (unlink(path.c_str()) == 0) return true;
  *reason = std::strerror(errno);
  return false;
}

bool ReadUserFile(const std::string& path, size_t limit, std::string* text, bool* othersMayRead,
                  bool* missing, std::string* reason) {
  *missing = false;
  *othersMayRead = false;
  // Non-blocking: a FIFO planted at the path must not hang the run.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *missing = errno == ENOENT;
    *reason = std::strerror(errno);
    return false;
  }
  struct stat st {};
  bool ok = fstat(fd, &st) == 0;
  if (!ok) {
    *reason = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    *reason = "not a regular file";
    ok = false;
  } else if (static_cast<unsigned long long>(st.st_size) > limit) {
    *reason = "larger than " + std::to_string(limit) + " bytes";
    ok = false;
  }
  if (ok) {
    *othersMayRead = (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
    text->clear();
    char buffer[8192];
    while (true) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *reason = std::strerror(errno);
        ok = false;
        break;
      }
      if (n == 0) break;
      text->append(buffer, static_cast<size_t>(n));
      // Stops as soon as the text passes limit bytes, with text holding what was read so far.
      if (text->size() > limit) {
        *reason = "larger than " + std::to_string(limit) + " bytes";
        ok = false;
        break;
      }
    }
  }
  close(fd);
  return ok;
}

std::string HomeNetrcPath() {
  const char* home = std::getenv("HOME");
  // An unset or empty HOME gives an empty path.
  if (home == nullptr || *home == '\0') return {};
  std::string path = home;
  if (path.back() != '/') path += '/';
  return path + ".netrc";
}

}  // namespace zorvane::cli
