// Ctrl-C on Windows: the console runs its control handler on a thread of its
// own; the handler records the request and raises an event.
#include <windows.h>

#include <atomic>
#include <csignal>

#include "cli/stop_signals.h"

namespace zorvane::cli {
namespace {

std::atomic<int> gPending{0};
HANDLE gRaised = nullptr;

BOOL WINAPI OnControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      gPending = SIGINT;
      break;
    default:  // closing the console, logging off, shutting down
      gPending = SIGTERM;
      break;
  }
  ::SetEvent(gRaised);
  return TRUE;
}

}  // namespace

StopSignals::StopSignals() {
  gRaised = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (gRaised == nullptr) return;
  if (!::SetConsoleCtrlHandler(OnControl, TRUE)) {
    ::CloseHandle(gRaised);
    gRaised = nullptr;
    return;
  }
  waitable_ = reinterpret_cast<Waitable>(gRaised);
}

StopSignals::~StopSignals() {
  if (!ok()) return;
  ::SetConsoleCtrlHandler(OnControl, FALSE);
  ::CloseHandle(gRaised);
  gRaised = nullptr;
}

bool StopSignals::ok() const { return waitable_ != -1; }

int StopSignals::Take() {
  if (!ok()) return 0;
  ::ResetEvent(gRaised);
  return gPending.exchange(0);
}

}  // namespace zorvane::cli
