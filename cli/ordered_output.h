// The bytes of a download put in the file's order for a stream that only
// goes forward (standard output), while several connections deliver places
// of the file side by side. Bytes ahead of the stream's end are held in
// memory up to a bound; a connection whose bytes lie beyond it waits until
// the stream has caught up.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace zorvane::cli {

class OrderedOutput {
 public:
  // write: puts bytes on the stream in the order given; 0 or an error number.
  using Writer = std::function<int(const char* data, size_t n)>;
  // window: bytes from the stream's end within which arrivals are held.
  OrderedOutput(std::int64_t window, Writer write);

  // The engine's data sink: 1 taken, 0 not yet (waited a short while), or
  // -error when the stream failed (and every later call says so too).
  int Take(std::int64_t offset, const char* data, int n);

  // Bytes written to the stream so far.
  std::int64_t written() const;
  // The stream's error number; 0 while it works.
  int error() const;
  // Bytes held now; never more than the window.
  std::int64_t held() const;
  // The most bytes held at once.
  std::int64_t mostHeld() const;

 private:
  // Under lock_: writes what lies at the stream's end, held bytes included.
  void WriteFrom(std::int64_t offset, const char* data, int n);
  void WriteHeld();

  const std::int64_t window_;
  const Writer write_;
  mutable std::mutex lock_;
  std::condition_variable moved_;
  std::int64_t next_ = 0;  // the stream's end: file offset of its next byte
  std::map<std::int64_t, std::string> held_;
  std::int64_t heldBytes_ = 0;
  std::int64_t mostHeld_ = 0;
  int error_ = 0;
};

}  // namespace zorvane::cli
