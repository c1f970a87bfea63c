#include "cli/ordered_output.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace zorvane::cli {
namespace {

// A call that must wait gives the engine's worker back its turn after this,
// so that a stop is seen.
constexpr std::chrono::milliseconds kWaitSlice{100};

}  // namespace

OrderedOutput::OrderedOutput(std::int64_t window, Writer write)
    : window_(window), write_(std::move(write)) {}

void OrderedOutput::WriteFrom(std::int64_t offset, const char* data, int n) {
  // What lies before the stream's end went out already (a block fetched anew).
  const std::int64_t skip = next_ - offset;
  if (skip >= n || error_ != 0) return;
  if (skip > 0) {
    data += skip;
    n -= static_cast<int>(skip);
  }
  if (const int error = write_(data, static_cast<size_t>(n)); error != 0) {
    error_ = error;
    return;
  }
  next_ += n;
}

void OrderedOutput::WriteHeld() {
  while (!held_.empty() && error_ == 0 && held_.begin()->first <= next_) {
    auto first = held_.begin();
    const std::string bytes = std::move(first->second);
    const std::int64_t offset = first->first;
    heldBytes_ -= static_cast<std::int64_t>(bytes.size());
    held_.erase(first);
    WriteFrom(offset, bytes.data(), static_cast<int>(bytes.size()));
  }
}

int OrderedOutput::Take(std::int64_t offset, const char* data, int n) {
  if (n <= 0 || offset < 0) return 1;
  std::unique_lock<std::mutex> hold(lock_);
  if (error_ != 0) return -error_;
  if (offset > next_) {
    // Held only within the window; bytes beyond it wait for the stream.
    const auto fits = [&] { return error_ != 0 || offset + n <= next_ + window_; };
    if (!fits() && !moved_.wait_for(hold, kWaitSlice, fits)) return 0;
    if (error_ != 0) return -error_;
    if (offset > next_) {
      std::string& slot = held_[offset];
      if (static_cast<std::int64_t>(slot.size()) < n) {
        heldBytes_ += n - static_cast<std::int64_t>(slot.size());
        slot.assign(data, static_cast<size_t>(n));
      }
      mostHeld_ = std::max(mostHeld_, heldBytes_);
      return 1;
    }
  }
  WriteFrom(offset, data, n);
  WriteHeld();
  moved_.notify_all();
  return error_ != 0 ? -error_ : 1;
}

std::int64_t OrderedOutput::written() const {
  std::lock_guard<std::mutex> hold(lock_);
  return next_;
}

int OrderedOutput::error() const {
  std::lock_guard<std::mutex> hold(lock_);
  return error_;
}

std::int64_t OrderedOutput::held() const {
  std::lock_guard<std::mutex> hold(lock_);
  return heldBytes_;
}

std::int64_t OrderedOutput::mostHeld() const {
  std::lock_guard<std::mutex> hold(lock_);
  return mostHeld_;
}

}  // namespace zorvane::cli
