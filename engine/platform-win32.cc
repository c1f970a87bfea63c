// Clock, local time, thread ids and sleeping on Windows.
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <fcntl.h>
#include <io.h>

#include <cstring>
#include <thread>

#include "engine/platform.h"
#include "net/wide_text-win32.h"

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

// A negative ms would wrap to a huge DWORD, so it is clamped to 0.
void SleepMs(int ms) { ::Sleep(ms < 0 ? 0 : static_cast<DWORD>(ms)); }

bool IsPrivateFolder(const char* path) {
  if (path == nullptr) return false;
  const std::wstring widePath = WideText(path);
  // An empty conversion result is refused rather than passed to the attribute query.
  if (widePath.empty()) return false;
  const DWORD attributes = ::GetFileAttributesW(widePath.c_str());
  // Only two things are checked: that it is a directory and that it is not a reparse point.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

bool MakePrivateFolder(const char* path) {
  if (path == nullptr) return false;
  const std::wstring widePath = WideText(path);
  // The folder takes the user's own folder's access rules, as every file we make.
  return !widePath.empty() && ::CreateDirectoryW(widePath.c_str(), nullptr) != 0;
}

std::FILE* OpenFileStream(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) return nullptr;
  // fopen() takes the ANSI code page; our paths are UTF-8.
  const std::wstring widePath = WideText(path);
  if (widePath.empty()) return nullptr;
  const bool update = std::strchr(mode, '+') != nullptr;
  // A read-only mode goes straight to _wfopen, with the mode widened as well.
  if (mode[0] == 'r' && !update) return ::_wfopen(widePath.c_str(), WideText(mode).c_str());
  // A mode that writes opens a reparse point itself and refuses it, and
  // refuses anything but a plain file on a disk; "w" empties the file only then.
  const DWORD access = update ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE;
  // "r+" needs an existing file, while "w" and "a" create one when it is missing; truncation is
  // not part of the disposition, so nothing is emptied before the checks below pass.
  const DWORD disposition = mode[0] == 'r' ? OPEN_EXISTING : OPEN_ALWAYS;
  // Both sharing flags let other handles read and write the file while this one is open.
  HANDLE h = ::CreateFileW(widePath.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                           nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION info{};
  LARGE_INTEGER start{};
  // A type other than FILE_TYPE_DISK refuses pipes and devices; the attribute test refuses
  // directories and reparse points.
  if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
      (mode[0] == 'w' &&
       (!::SetFilePointerEx(h, start, nullptr, FILE_BEGIN) || !::SetEndOfFile(h)))) {
    ::CloseHandle(h);
    return nullptr;
  }
  int flags = update ? _O_RDWR : _O_WRONLY;
  if (mode[0] == 'a') flags |= _O_APPEND;
  // Without 'b' in the mode, the descriptor opens in text mode and the CRT translates line
  // endings.
  flags |= std::strchr(mode, 'b') != nullptr ? _O_BINARY : _O_TEXT;
  // On success the descriptor owns the handle, so the handle is closed directly only when this
  // call fails.
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), flags);
  if (fd < 0) {
    ::CloseHandle(h);
    return nullptr;
  }
  std::FILE* stream = ::_fdopen(fd, mode);
  // Closing the descriptor also closes the underlying handle.
  if (stream == nullptr) ::_close(fd);
  return stream;
}

struct Digest::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  ULONG length = 0;
  ~State() {
    if (hash) ::BCryptDestroyHash(hash);
    if (algorithm) ::BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

Digest::Digest(DigestAlgorithm algorithm) {
  const wchar_t* name = algorithm == DigestAlgorithm::kMd5    ? BCRYPT_MD5_ALGORITHM
                        : algorithm == DigestAlgorithm::kSha1 ? BCRYPT_SHA1_ALGORITHM
                                                              : BCRYPT_SHA256_ALGORITHM;
  auto state = std::make_unique<State>();
  // Each early return leaves state_ null, and the State destructor releases whatever was opened.
  if (::BCryptOpenAlgorithmProvider(&state->algorithm, name, nullptr, 0) != 0) return;
  ULONG written = 0;
  // The hash length is read once here and later sizes the buffer in Finish.
  if (::BCryptGetProperty(state->algorithm, BCRYPT_HASH_LENGTH,
                          reinterpret_cast<PUCHAR>(&state->length), sizeof state->length, &written,
                          0) != 0) {
    return;
  }
  if (::BCryptCreateHash(state->algorithm, &state->hash, nullptr, 0, nullptr, 0, 0) != 0) return;
  state_ = std::move(state);
}

Digest::~Digest() = default;

void Digest::Update(const void* data, std::size_t size) {
  // BCryptHashData takes a 32-bit count.
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (state_ && size > 0) {
    // Input is fed in pieces of at most 1 GiB; for example, 2.5 GiB goes in as 1 GiB, 1 GiB, then
    // 0.5 GiB.
    const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
    // A failed piece drops the state, which also ends the loop.
    if (::BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes), piece, 0) != 0) state_.reset();
    bytes += piece;
    size -= piece;
  }
}

std::vector<std::uint8_t> Digest::Finish() {
  if (!state_) return {};
  std::vector<std::uint8_t> digest(state_->length);
  const bool done =
      ::BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0) == 0;
  // The state is released even on success, so the digest cannot be fed again and ok() reads false
  // afterwards.
  state_.reset();
  if (!done) return {};
  return digest;
}

}  // namespace zorvane
