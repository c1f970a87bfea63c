// Ctrl-C and termination requests as readable events instead of handlers:
// the signals are blocked before any engine thread starts (threads inherit
// the mask), and the main loop reads them from a descriptor it polls.
#pragma once

namespace zorvane::cli {

class StopSignals {
 public:
  // Blocks SIGINT, SIGTERM and SIGHUP in the calling thread and ignores
  // SIGPIPE. Construct it before any other thread exists.
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Readable while a signal is pending.
  int fd() const { return fd_; }
  // The pending signal's number, removed; 0 when none is pending.
  int Take();

 private:
  int fd_ = -1;
};

// The exit status of a program stopped by `signal`: 128 plus its number.
inline int ExitStatusFor(int signal) { return 128 + signal; }

}  // namespace zorvane::cli
