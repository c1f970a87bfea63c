/*
 * Turns SIGINT, SIGTERM and SIGHUP into a readable descriptor: the constructor blocks them and
 * opens a non-blocking signalfd for the same set, and Take reads one signal from it.
 */
#include "cli/stop_signals.h"

#include <csignal>

#include <sys/signalfd.h>
#include <unistd.h>

namespace zorvane::cli {

StopSignals::StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // A closed stdout (zorvane-get | head) must show as a failed write, not kill us.
  std::signal(SIGPIPE, SIG_IGN);
  waitable_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

bool StopSignals::ok() const { return waitable_ >= 0; }

StopSignals::~StopSignals() {
  if (waitable_ >= 0) close(static_cast<int>(waitable_));
}

int StopSignals::Take() {
  signalfd_siginfo info{};
  // EAGAIN when nothing is pending, or a short read, yields 0.
  if (waitable_ < 0 ||
      read(static_cast<int>(waitable_), &info, sizeof info) != static_cast<ssize_t>(sizeof info)) {
    return 0;
  }
  return static_cast<int>(info.ssi_signo);
}

}  // namespace zorvane::cli
