// Control files on Windows: the new text goes to a temporary file that is
// flushed before MoveFileEx replaces the old one with write-through, so that
// after a crash the name holds either the old text or the new. The temporary
// is made new under a random name; no open goes through a reparse point.
#include <windows.h>

#include <cstdint>
#include <random>

#include "engine/control_file.h"
#include "net/wide_text-win32.h"

namespace zorvane::control_platform {

namespace {

// Formats the calling thread's last error code as a number, so it must run before any other system
// call can overwrite that code.
std::string LastErrorText() { return "system error " + std::to_string(::GetLastError()); }

}  // namespace

// FILE_FLAG_OPEN_REPARSE_POINT opens a link as itself rather than its target. The check below then
// refuses anything that is not a disk file, carries the reparse-point attribute or is larger than
// limit.
bool ReadWhole(const std::string& path, std::size_t limit, std::string* text) {
  const std::wstring wide = WideText(path);
  // An empty conversion is taken as a path that cannot be expressed, and the read fails.
  if (wide.empty()) return false;
  HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                           nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  BY_HANDLE_FILE_INFORMATION info{};
  bool ok = ::GetFileType(h) == FILE_TYPE_DISK && ::GetFileInformationByHandle(h, &info) &&
            (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
            ::GetFileSizeEx(h, &size) && static_cast<std::uint64_t>(size.QuadPart) <= limit;
  text->clear();
  char chunk[8192];
  while (ok) {
    DWORD n = 0;
    if (!::ReadFile(h, chunk, sizeof chunk, &n, nullptr)) ok = false;
    if (!ok || n == 0) break;
    text->append(chunk, n);
    // The size is checked again while reading because the file can grow after GetFileSizeEx; the
    // call then returns false with the partial text in *text.
    if (text->size() > limit) ok = false;
  }
  ::CloseHandle(h);
  return ok;
}

bool ReplaceDurably(const std::string& path, const std::string& tempPrefix,
                    const std::string& text, std::string* error, bool flush) {
  const std::wstring widePath = WideText(path);
  // Both the target and the prefix must convert before any file is made.
  if (widePath.empty() || WideText(tempPrefix).empty()) {
    if (error != nullptr) *error = "the path is not UTF-8";
    return false;
  }
  // A new file under a name of its own: CREATE_NEW never opens what is there.
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 random{std::random_device{}() ^
                                      static_cast<std::uint64_t>(::GetCurrentProcessId())};
  std::wstring wideTemp;
  HANDLE h = INVALID_HANDLE_VALUE;
  // Up to 100 random names are tried. A name that exists moves on to the next; any other failure
  // stops at once with h still invalid.
  for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
    std::string candidate = tempPrefix + ".";
    for (int i = 0; i < 6; ++i) candidate += kLetters[random() % (sizeof kLetters - 1)];
    wideTemp = WideText(candidate);
    h = ::CreateFileW(wideTemp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS &&
        ::GetLastError() != ERROR_ALREADY_EXISTS) {
      break;
    }
  }
  if (h == INVALID_HANDLE_VALUE) {
    if (error != nullptr) *error = LastErrorText();
    return false;
  }
  bool ok = true;
  std::size_t at = 0;
  while (ok && at < text.size()) {
    DWORD written = 0;
    // A write that reports zero bytes counts as a failure, so the loop cannot spin without
    // progress.
    ok = ::WriteFile(h, text.data() + at, static_cast<DWORD>(text.size() - at), &written,
                     nullptr) && written > 0;
    at += written;
  }
  ok = ok && (!flush || ::FlushFileBuffers(h));
  // The error text is taken here, before CloseHandle can change the last error.
  if (!ok && error != nullptr) *error = LastErrorText();
  ::CloseHandle(h);
  // MOVEFILE_REPLACE_EXISTING lets the move replace a file already at path; write-through is asked
  // for only when flush is set.
  if (ok && !::MoveFileExW(wideTemp.c_str(), widePath.c_str(),
                           MOVEFILE_REPLACE_EXISTING | (flush ? MOVEFILE_WRITE_THROUGH : 0))) {
    if (error != nullptr) *error = LastErrorText();
    ok = false;
  }
  // Any failure removes the temporary, which may hold part of the text.
  if (!ok) ::DeleteFileW(wideTemp.c_str());
  return ok;
}

bool Exists(const std::string& path) {
  const std::wstring wide = WideText(path);
  if (wide.empty()) return false;
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  // Directories and reparse points count as absent.
  return attributes != INVALID_FILE_ATTRIBUTES &&
         !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}

void Remove(const std::string& path) {
  const std::wstring wide = WideText(path);
  if (!wide.empty()) ::DeleteFileW(wide.c_str());
}

void RemoveTemporaries(const std::string& tempPrefix) {
  const std::size_t slash = tempPrefix.find_last_of("/\\");
  // The folder keeps its trailing separator so that folder + name forms the path; with no
  // separator it stays empty and names resolve in the current directory.
  const std::wstring folder =
      slash == std::string::npos ? std::wstring() : WideText(tempPrefix.substr(0, slash + 1));
  const std::wstring stem =
      WideText((slash == std::string::npos ? tempPrefix : tempPrefix.substr(slash + 1)) + ".");
  // The wildcard only narrows the search; each name is checked again below, since the pattern also
  // matches endings of other lengths.
  const std::wstring pattern = WideText(tempPrefix + ".*");
  if (pattern.empty() || stem.empty()) return;
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
      continue;
    }
    const std::wstring name = found.cFileName;
    if (name.size() != stem.size() + 6 || name.compare(0, stem.size(), stem) != 0) continue;
    bool ours = true;
    for (wchar_t c : name.substr(stem.size())) {
      // Only lower-case letters and digits are accepted, the same set ReplaceDurably draws its
      // endings from.
      ours = ours && ((c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9'));
    }
    if (ours) ::DeleteFileW((folder + name).c_str());
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
}

}  // namespace zorvane::control_platform
