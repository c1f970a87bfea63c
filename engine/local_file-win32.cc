// Files on Windows: created new only, given their full size at creation by
// moving the end of the file, written with WriteFile at each block's offset.
// The handle is kept as a C runtime descriptor, so the engine's int stays.
// Every open names FILE_FLAG_OPEN_REPARSE_POINT, so that a symbolic link or a
// junction at the file's name is opened itself, and then refused: only a
// plain file on a disk is ever read for its size or written.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "engine/local_file.h"
#include "net/wide_text-win32.h"

namespace zorvane {

namespace {

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// CreateFileW without following a reparse point at path; INVALID_HANDLE_VALUE
// unless what it opened is a plain file on a disk. Without
// FILE_FLAG_BACKUP_SEMANTICS a folder does not open either.
HANDLE OpenPlainFile(const std::wstring& wide, DWORD access, DWORD share, DWORD disposition) {
  HANDLE h = ::CreateFileW(wide.c_str(), access, share, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return h;
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    ::CloseHandle(h);
    ::SetLastError(ERROR_INVALID_FUNCTION);
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

}  // namespace

bool LocalPathRefused(const std::string& path) {
  const std::wstring wide = WideText(path);
  if (wide.empty()) return false;
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
         (attributes & FILE_ATTRIBUTE_DEVICE) != 0;
}

std::int64_t LocalFileSize(const std::string& path) {
  std::wstring wide = WideText(path);
  if (wide.empty()) return -1;
  // A folder or a link of that name is no file of that name.
  HANDLE h = OpenPlainFile(wide, GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return -1;
  LARGE_INTEGER size{};
  std::int64_t result = ::GetFileSizeEx(h, &size) ? size.QuadPart : -1;
  ::CloseHandle(h);
  return result;
}

namespace file_platform {

int CreateFull(const std::string& path, std::int64_t size, bool emptyAllowed) {
  std::wstring wide = WideText(path);
  if (wide.empty()) return -1;
  HANDLE h = OpenPlainFile(wide, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           CREATE_NEW);
  if (h == INVALID_HANDLE_VALUE) return -1;
  // Like an empty mapping, size 0 fails, unless the download is an empty file.
  LARGE_INTEGER end{};
  end.QuadPart = size;
  if (size < 0 || (size == 0 && !emptyAllowed) ||
      !::SetFilePointerEx(h, end, nullptr, FILE_BEGIN) || !::SetEndOfFile(h)) {
    ::CloseHandle(h);
    return -1;
  }
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
  if (fd < 0) ::CloseHandle(h);
  return fd;
}

bool WriteAt(int fd, std::int64_t offset, const char* data, int n) {
  HANDLE h = HandleOf(fd);
  if (h == INVALID_HANDLE_VALUE) return false;
  while (n > 0) {
    // Each write names its offset, so workers sharing the handle never move
    // each other's position.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xffffffffu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    DWORD written = 0;
    if (!::WriteFile(h, data, static_cast<DWORD>(n), &written, &at) || written == 0) return false;
    data += written;
    offset += written;
    n -= static_cast<int>(written);
  }
  return true;
}

void Close(int fd) { ::_close(fd); }

namespace {

int OpenExistingHandle(const std::string& path, bool empty) {
  std::wstring wide = WideText(path);
  if (wide.empty()) return -1;
  HANDLE h = OpenPlainFile(wide, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return -1;
  // Emptied only once it is known to be a plain file.
  LARGE_INTEGER start{};
  if (empty && (!::SetFilePointerEx(h, start, nullptr, FILE_BEGIN) || !::SetEndOfFile(h))) {
    ::CloseHandle(h);
    return -1;
  }
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
  if (fd < 0) ::CloseHandle(h);
  return fd;
}

}  // namespace

int OpenExisting(const std::string& path) { return OpenExistingHandle(path, false); }

int StartOver(const std::string& path, std::int64_t size) {
  int fd = OpenExistingHandle(path, true);
  if (fd < 0) return -1;
  LARGE_INTEGER end{};
  end.QuadPart = size;
  HANDLE h = HandleOf(fd);
  if (size <= 0 || !::SetFilePointerEx(h, end, nullptr, FILE_BEGIN) || !::SetEndOfFile(h)) {
    ::_close(fd);
    return -1;
  }
  return fd;
}

int OpenGrown(const std::string& path, std::int64_t size) {
  int fd = OpenExistingHandle(path, false);
  if (fd < 0) return -1;
  HANDLE h = HandleOf(fd);
  LARGE_INTEGER now{};
  LARGE_INTEGER end{};
  end.QuadPart = size;
  if (!::GetFileSizeEx(h, &now) ||
      (now.QuadPart < size &&
       (!::SetFilePointerEx(h, end, nullptr, FILE_BEGIN) || !::SetEndOfFile(h)))) {
    ::_close(fd);
    return -1;
  }
  return fd;
}

bool SyncData(int fd) { return ::FlushFileBuffers(HandleOf(fd)) != 0; }

std::int64_t FreeSpace(const std::string& folder) {
  std::wstring wide = WideText(folder.empty() ? std::string(".") : folder);
  if (wide.empty()) return -1;
  ULARGE_INTEGER available{};
  if (!::GetDiskFreeSpaceExW(wide.c_str(), &available, nullptr, nullptr)) return -1;
  return static_cast<std::int64_t>(available.QuadPart);
}

}  // namespace file_platform
}  // namespace zorvane
