// A server program run by a test as a child process: in a process group of
// its own, ended with the test process should that die first, its output in a
// file, stopped and reaped on demand.
#ifndef ZORVANE_TESTS_SUPPORT_SERVER_PROCESS_H_
#define ZORVANE_TESTS_SUPPORT_SERVER_PROCESS_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace zorvane::testing {

class ServerProcess {
 public:
  ServerProcess() = default;
  ~ServerProcess() { Stop(); }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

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

// The file's bytes, or "" when it cannot be read.
std::string ReadIfPresent(const std::string& path);

}  // namespace zorvane::testing

#endif  // ZORVANE_TESTS_SUPPORT_SERVER_PROCESS_H_
