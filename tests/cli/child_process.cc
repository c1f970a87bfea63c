/*
 * Runs a program as a child process with its stdin, stdout and stderr on pipes. The constructor
 * builds argv and the environment before fork, then starts a writer thread that feeds the stdin
 * text and a reader thread that appends output under mu_ and signals cv_. WaitForOutput waits on
 * cv_ for a predicate over the output so far. WaitForExit polls a pidfd, reaps the child, records
 * status_, then waits for the reader to see both pipes close. The destructor kills and reaps a
 * child that was never reaped before it joins both threads.
 */
#include "child_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zorvane::testing {
namespace {

void MakePipe(int fds[2]) {
  // O_CLOEXEC keeps the unused pipe ends out of the executed program; the ends that dup2 copies
  // onto 0, 1 and 2 lose the flag.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::string& workDir, const std::string& stdinText,
                           const std::vector<std::string>& unsetEnv,
                           const std::vector<std::string>& setEnv) {
  int in[2], out[2], err[2];
  MakePipe(in);
  MakePipe(out);
  MakePipe(err);

  // Everything the child needs is prepared before fork: only async-signal-safe
  // calls may follow it in a threaded parent.
  std::vector<std::string> argStore;
  argStore.push_back(program);
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> dropped = unsetEnv;
  // The machine's proxies would take the loopback downloads elsewhere; a test
  // that wants one sets it.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ftp_proxy",
                           "FTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    dropped.push_back(name);
  }
  // The name before '=' in each setEnv entry is dropped from the inherited environment, so the
  // added entry is its only definition; an entry without '=' drops that whole string as a name.
  for (const std::string& entry : setEnv) dropped.push_back(entry.substr(0, entry.find('=')));
  std::vector<std::string> added = setEnv;
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    bool drop = false;
    for (const std::string& name : dropped) {
      // The name must be followed by '=', so only an exact name matches, not a longer name sharing
      // its prefix.
      if (entry.size() > name.size() && entry.substr(0, name.size()) == name &&
          entry[name.size()] == '=') {
        drop = true;
      }
    }
    if (!drop) envp.push_back(*e);
  }
  for (std::string& entry : added) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid_ == 0) {
    // The test program may have blocked or ignored signals; the child starts clean.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    // 126 means the directory change failed and 127 means execve failed; WaitForExit reports
    // either as the exit status.
    if (chdir(workDir.c_str()) != 0) _exit(126);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // On failure this is -1, and WaitForExit then returns nullopt without waiting.
  pidFd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  // Stdin is written on its own thread so a child that reads slowly cannot block the constructor;
  // closing the pipe gives the child end of input.
  writer_ = std::thread([fd = in[1], text = stdinText] {
    std::string_view rest(text);
    while (!rest.empty()) {
      const ssize_t n = write(fd, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      rest.remove_prefix(static_cast<size_t>(n));
    }
    close(fd);
  });
  reader_ = std::thread([this, o = out[0], e = err[0]] { ReadOutput(o, e); });
}

ChildProcess::~ChildProcess() {
  // Only a child that WaitForExit has not reaped is killed, so an already reaped pid is never
  // signalled.
  if (!status_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (writer_.joinable()) writer_.join();
  if (reader_.joinable()) reader_.join();
  if (pidFd_ >= 0) close(pidFd_);
}

void ChildProcess::ReadOutput(int outFd, int errFd) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  int open = 2;
  char buffer[4096];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        std::lock_guard<std::mutex> hold(mu_);
        (i == 0 ? output_.out : output_.err).append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
      cv_.notify_all();
    }
  }
  std::lock_guard<std::mutex> hold(mu_);
  outputClosed_ = true;
  cv_.notify_all();
}

bool ChildProcess::WaitForOutput(const std::function<bool(const ChildOutput&)>& done,
                                 std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> hold(mu_);
  // True only when the predicate holds; a timeout, or output closing first, gives false.
  return cv_.wait_for(hold, bound, [&] { return done(output_) || outputClosed_; }) &&
         done(output_);
}

void ChildProcess::Signal(int signal) {
  if (!status_) kill(pid_, signal);
}

std::optional<int> ChildProcess::WaitForExit(std::chrono::milliseconds bound) {
  if (status_) return status_;
  pollfd fd{pidFd_, POLLIN, 0};
  if (pidFd_ < 0 || poll(&fd, 1, static_cast<int>(bound.count())) != 1) return std::nullopt;
  int raw = 0;
  if (waitpid(pid_, &raw, 0) != pid_) return std::nullopt;
  // A child killed by a signal reports 128 plus the signal number, as a shell does.
  status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  // The output is complete once the child is gone.
  std::unique_lock<std::mutex> hold(mu_);
  // Waits up to bound again so Output holds everything the child wrote.
  cv_.wait_for(hold, bound, [&] { return outputClosed_; });
  return status_;
}

ChildOutput ChildProcess::Output() {
  std::lock_guard<std::mutex> hold(mu_);
  return output_;
}

}  // namespace zorvane::testing
