#include "engine/platform.h"

#include <openssl/evp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace zorvane {

std::tm LocalTimeNow() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  return t;
}

std::int64_t TickCount() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int PlatformThreadId() { return static_cast<int>(::syscall(SYS_gettid)); }

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::FILE* OpenFileStream(const char* path, const char* mode) { return std::fopen(path, mode); }

std::array<std::uint8_t, 16> Md5Digest(const void* data, std::size_t size) {
  std::array<std::uint8_t, 16> digest{};
  unsigned int length = 0;
  EVP_Digest(data, size, digest.data(), &length, EVP_md5(), nullptr);
  return digest;
}

}  // namespace zorvane
