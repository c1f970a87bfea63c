// Runs a program as a child process for tests: its stdin fed from a text,
// stdout and stderr collected as they arrive, and every wait bounded, so a
// test waits on what it expects to see instead of sleeping.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zorvane::testing {

struct ChildOutput {
  std::string out;
  std::string err;
};

class ChildProcess {
 public:
  // Starts `program` with `args` in folder `workDir`, the current environment
  // without its proxy variables and `unsetEnv`, the "NAME=value" entries of
  // `setEnv` set, and `stdinText` as its whole input. Throws
  // std::system_error when it cannot be started.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::string& workDir, const std::string& stdinText = {},
               const std::vector<std::string>& unsetEnv = {},
               const std::vector<std::string>& setEnv = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // True once `done` holds for the output collected so far, within the bound.
  bool WaitForOutput(const std::function<bool(const ChildOutput&)>& done,
                     std::chrono::milliseconds bound);
  void Signal(int signal);
  // The exit status (128 + n when ended by signal n); nullopt when the child
  // still runs after the bound.
  std::optional<int> WaitForExit(std::chrono::milliseconds bound);
  ChildOutput Output();

 private:
  void ReadOutput(int outFd, int errFd);

  pid_t pid_ = -1;
  int pidFd_ = -1;
  std::optional<int> status_;
  std::mutex mu_;
  std::condition_variable cv_;
  ChildOutput output_;
  bool outputClosed_ = false;
  std::thread reader_;
  std::thread writer_;
};

}  // namespace zorvane::testing
