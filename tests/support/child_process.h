// A server program run by a test as a child process: in a process group of
// its own, ended with the test process should that die first, its output in a
// file, stopped and reaped on demand.
#ifndef ZORVANE_TESTS_SUPPORT_CHILD_PROCESS_H_
#define ZORVANE_TESTS_SUPPORT_CHILD_PROCESS_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zorvane::testing {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess() { Stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts argv[0] (a full path) with its standard output and error written
  // to outPath. False with *err set when it could not be started.
  bool Start(const std::vector<std::string>& argv, const std::string& outPath, std::string* err);
  // True when the child has ended, waiting at most ms for it.
  bool Ended(int ms) const;
  // SIGTERM to the whole group, SIGKILL to what is left of it after a few
  // seconds; reaps the child. Safe to call twice.
  void Stop();

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int pidFd_ = -1;  // becomes readable when the child ends
};

// A loopback port that was free a moment ago. The server binds it itself; a
// lost race shows as a failed start, to be retried with another port.
uint16_t FreePort();

// True when a connection to the loopback port is accepted.
bool Accepts(uint16_t port);

// The file's bytes, or "" when it cannot be read.
std::string ReadIfPresent(const std::string& path);

}  // namespace zorvane::testing

#endif  // ZORVANE_TESTS_SUPPORT_CHILD_PROCESS_H_
