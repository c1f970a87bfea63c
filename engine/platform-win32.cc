// Clock, local time, thread ids and sleeping on Windows.
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <thread>

#include "engine/platform.h"
#include "engine/wide_text-win32.h"

namespace zorvane {

std::tm LocalTimeNow() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_s(&t, &now);
  return t;
}

std::int64_t TickCount() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int PlatformThreadId() { return static_cast<int>(::GetCurrentThreadId()); }

void SleepMs(int ms) { ::Sleep(ms < 0 ? 0 : static_cast<DWORD>(ms)); }

std::FILE* OpenFileStream(const char* path, const char* mode) {
  // fopen() takes the ANSI code page; our paths are UTF-8.
  const std::wstring widePath = WideText(path);
  if (widePath.empty()) return nullptr;
  return ::_wfopen(widePath.c_str(), WideText(mode).c_str());
}

std::array<std::uint8_t, 16> Md5Digest(const void* data, std::size_t size) {
  std::array<std::uint8_t, 16> digest{};
  BCRYPT_ALG_HANDLE md5 = nullptr;
  if (::BCryptOpenAlgorithmProvider(&md5, BCRYPT_MD5_ALGORITHM, nullptr, 0) != 0) return digest;
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (::BCryptCreateHash(md5, &hash, nullptr, 0, nullptr, 0, 0) == 0) {
    ::BCryptHashData(hash, static_cast<PUCHAR>(const_cast<void*>(data)), static_cast<ULONG>(size),
                     0);
    ::BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
    ::BCryptDestroyHash(hash);
  }
  ::BCryptCloseAlgorithmProvider(md5, 0);
  return digest;
}

}  // namespace zorvane
