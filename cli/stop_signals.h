// Ctrl-C and termination requests as events the main loop waits on. On POSIX
// the signals are blocked before any engine thread starts (threads inherit
// the mask) and read from a descriptor; on Windows the console's control
// handler raises an event.
#pragma once

#include "cli/system.h"

namespace zorvane::cli {

class StopSignals {
 public:
  // Blocks SIGINT, SIGTERM and SIGHUP in the calling thread and ignores
  // SIGPIPE (on Windows: takes Ctrl-C, Ctrl-Break and closing the console).
  // Construct it before any other thread exists.
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Ready while a signal is pending.
  Waitable waitable() const { return waitable_; }
  bool ok() const;
  // The pending signal's number, removed; 0 when none is pending.
  int Take();

 private:
  Waitable waitable_ = -1;
};

// The exit status of a program stopped by `signal`: 128 plus its number.
inline int ExitStatusFor(int signal) { return 128 + signal; }

}  // namespace zorvane::cli
