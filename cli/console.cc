#include "cli/console.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "engine/events.h"

namespace zorvane::cli {
namespace {

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed output loses the text, nothing more
    text.remove_prefix(static_cast<size_t>(n));
  }
}

const char* LevelName(int level) {
  switch (level) {
    case LOG_INFO: return "info ";
    case LOG_SENT: return "sent ";
    case LOG_RECEIVED: return "recv ";
    case LOG_ERROR: return "ERROR";
    default: return "?    ";
  }
}

// Waits until `fd` or `cancelFd` is readable; false for the cancel.
bool WaitReadable(int fd, int cancelFd) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {cancelFd, POLLIN, 0}};
  const nfds_t count = cancelFd >= 0 ? 2 : 1;
  while (true) {
    const int n = poll(fds, count, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (count == 2 && fds[1].revents != 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

// One line from fd without its end; false when nothing could be read.
bool ReadLine(int fd, int cancelFd, std::string* line) {
  line->clear();
  while (true) {
    if (!WaitReadable(fd, cancelFd)) return false;
    char c;
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return !line->empty();
    if (c == '\n') return true;
    if (c != '\r') line->push_back(c);
  }
}

}  // namespace

Console::Console(Verbosity verbosity)
    : verbosity_(verbosity),
      stdoutIsTerminal_(isatty(STDOUT_FILENO) == 1),
      stderrIsTerminal_(isatty(STDERR_FILENO) == 1) {}

int Console::Width() const {
  if (!stdoutIsTerminal_) return 0;
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

void Console::ShowProgress(const std::string& line) {
  if (quiet()) return;
  std::lock_guard<std::mutex> hold(lock_);
  if (asking_) return;
  if (stdoutIsTerminal_) {
    WriteAll(STDOUT_FILENO, "\r\033[K" + line);
    shownProgress_ = line;
  } else {
    WriteAll(STDOUT_FILENO, line + "\n");
  }
}

void Console::EndProgress() {
  std::lock_guard<std::mutex> hold(lock_);
  if (!shownProgress_.empty()) WriteAll(STDOUT_FILENO, "\n");
  shownProgress_.clear();
}

void Console::ClearProgressLocked() {
  // Only a terminal shared by stdout and stderr needs the line out of the way.
  if (!shownProgress_.empty() && stderrIsTerminal_) WriteAll(STDOUT_FILENO, "\r\033[K");
}

void Console::RedrawProgressLocked() {
  if (!shownProgress_.empty() && stderrIsTerminal_) WriteAll(STDOUT_FILENO, shownProgress_);
}

void Console::Info(const std::string& text) {
  if (quiet()) return;
  std::lock_guard<std::mutex> hold(lock_);
  if (!shownProgress_.empty()) WriteAll(STDOUT_FILENO, "\n");
  shownProgress_.clear();
  WriteAll(STDOUT_FILENO, text + "\n");
}

void Console::Error(const std::string& text) {
  std::lock_guard<std::mutex> hold(lock_);
  ClearProgressLocked();
  WriteAll(STDERR_FILENO, "zorvane-get: " + text + "\n");
  RedrawProgressLocked();
}

void Console::LogLine(const char* timeStamp, int level, const char* text) {
  // Replies and heads arrive with their line ends; continuation lines are
  // indented under the first.
  std::string body(text ? text : "");
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
  std::string out = std::string("[") + (timeStamp ? timeStamp : "") + "] " + LevelName(level) +
                    " ";
  for (char c : body) {
    if (c == '\r') continue;
    out.push_back(c);
    if (c == '\n') out += "    ";
  }
  out.push_back('\n');
  std::lock_guard<std::mutex> hold(lock_);
  ClearProgressLocked();
  WriteAll(STDERR_FILENO, out);
  RedrawProgressLocked();
}

char Console::Ask(const std::string& question, int cancelFd) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    asking_ = true;
    if (!shownProgress_.empty()) WriteAll(STDOUT_FILENO, "\n");
    shownProgress_.clear();
    WriteAll(STDERR_FILENO, question);
  }
  std::string answer;
  const bool read = ReadLine(STDIN_FILENO, cancelFd, &answer);
  std::lock_guard<std::mutex> hold(lock_);
  asking_ = false;
  if (!read) {
    WriteAll(STDERR_FILENO, "\n");
    return 0;
  }
  for (char c : answer) {
    if (!std::isspace(static_cast<unsigned char>(c))) {
      return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return 0;
}

Console::SecretResult Console::ReadSecret(const std::string& prompt, int cancelFd,
                                          std::string* secret) {
  const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (tty < 0) return SecretResult::kNoTerminal;
  termios saved{};
  if (tcgetattr(tty, &saved) != 0) {
    close(tty);
    return SecretResult::kNoTerminal;
  }
  termios quietMode = saved;
  quietMode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quietMode.c_lflag |= ECHONL;
  WriteAll(tty, prompt);
  tcsetattr(tty, TCSAFLUSH, &quietMode);
  const bool read = ReadLine(tty, cancelFd, secret);
  tcsetattr(tty, TCSAFLUSH, &saved);
  if (!read) WriteAll(tty, "\n");
  close(tty);
  if (!read) secret->clear();
  return read ? SecretResult::kRead : SecretResult::kCancelled;
}

}  // namespace zorvane::cli
