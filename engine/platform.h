// Clock, local time, thread ids and sleeping: the platform calls of the engine
// outside sockets and files.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace zorvane {

// The separator of folders in local paths; a local path that ends in it names a folder.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

std::tm LocalTimeNow();
// Milliseconds of a steady clock.
std::int64_t TickCount();
int PlatformThreadId();
void SleepMs(int ms);

// std::fopen for a UTF-8 path. A mode that writes ("w", "a" or "+") opens only
// a regular file: a symbolic link at path is not followed, and a pipe or a
// device is refused without waiting on it (null). A mode that only reads
// opens what fopen opens, so that a list may come through a pipe.
std::FILE* OpenFileStream(const char* path, const char* mode);

// A folder whose content only this user can change: a directory itself (not
// a link to one), owned by the user and writable by no one else. Windows: a
// directory that is not a reparse point.
bool IsPrivateFolder(const char* path);
// Makes a new folder that only this user may enter or change (mode 0700);
// false when something is there already or it cannot be made (errno says).
bool MakePrivateFolder(const char* path);

enum class DigestAlgorithm { kMd5, kSha1, kSha256 };

// A message digest fed in pieces, from the platform's crypto library.
class Digest {
 public:
  explicit Digest(DigestAlgorithm algorithm);
  ~Digest();
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  // False when the platform could not set the algorithm up or a piece failed.
  bool ok() const { return state_ != nullptr; }
  void Update(const void* data, std::size_t size);
  // The digest of everything fed so far; empty when not ok(). Ends the digest.
  std::vector<std::uint8_t> Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// MD5 of the bytes.
inline std::array<std::uint8_t, 16> Md5Digest(const void* data, std::size_t size) {
  Digest digest(DigestAlgorithm::kMd5);
  digest.Update(data, size);
  const std::vector<std::uint8_t> bytes = digest.Finish();
  std::array<std::uint8_t, 16> out{};
  std::copy_n(bytes.begin(), std::min(bytes.size(), out.size()), out.begin());
  return out;
}

}  // namespace zorvane
