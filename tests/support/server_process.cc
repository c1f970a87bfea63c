#include "support/server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include "support/test_files.h"

namespace zorvane::testing {
namespace {

constexpr int kStopBoundMs = 5000;

int OpenPidFd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

bool ServerProcess::Start(const std::vector<std::string>& argv, const std::string& outPath,
                         std::string* err) {
  Stop();
  // Everything the child needs is prepared before fork: after it, only
  // async-signal-safe calls.
  std::vector<const char*> args;
  for (const std::string& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    *err = "fork failed";
    return false;
  }
  if (pid == 0) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out >= 0) {
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
    }
    execv(args[0], const_cast<char* const*>(args.data()));
    _exit(127);
  }
  pid_ = pid;
  pidFd_ = OpenPidFd(pid);
  return true;
}

bool ServerProcess::Ended(int ms) const {
  if (pidFd_ < 0) return pid_ <= 0;
  pollfd p{pidFd_, POLLIN, 0};
  return poll(&p, 1, ms) > 0;
}

void ServerProcess::Stop() {
  if (pid_ <= 0) return;
  kill(-pid_, SIGTERM);
  Ended(kStopBoundMs);
  // Whatever of the group outlived the wait goes too. The leader is not
  // reaped yet, so the group's number still belongs to it.
  kill(-pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  if (pidFd_ >= 0) close(pidFd_);
  pidFd_ = -1;
  pid_ = -1;
}

std::string ReadIfPresent(const std::string& path) {
  try {
    return ReadFile(path);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace zorvane::testing
