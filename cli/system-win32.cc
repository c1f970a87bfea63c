// zorvane-get's system calls on Windows: the console in UTF-16 with its
// virtual-terminal sequences, events for wake-ups, console mode without echo
// for secrets. Paths are UTF-8 here and UTF-16 for Windows.
#include <windows.h>
// After windows.h, which they need.
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "cli/system.h"
#include "net/wide_text-win32.h"

namespace zorvane::cli {
namespace {

HANDLE HandleOf(Stream stream) {
  return ::GetStdHandle(stream == Stream::kOut ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool IsConsole(HANDLE h) {
  DWORD mode = 0;
  // A handle counts as a console only if GetConsoleMode succeeds on it; files and pipes fail it.
  return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) != 0;
}

void WriteAllTo(HANDLE h, std::string_view text) {
  if (IsConsole(h)) {
    // The console takes UTF-16 whatever its code page; our texts are UTF-8.
    std::wstring wide = WideText(std::string(text));
    const wchar_t* data = wide.c_str();
    DWORD left = static_cast<DWORD>(wide.size());
    while (left > 0) {
      DWORD written = 0;
      // A failed or empty console write drops the rest of the text.
      if (!::WriteConsoleW(h, data, left, &written, nullptr) || written == 0) return;
      data += written;
      left -= written;
    }
    return;
  }
  while (!text.empty()) {
    DWORD written = 0;
    if (!::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written == 0) {
      return;  // a closed output loses the text, nothing more
    }
    text.remove_prefix(written);
  }
}

HANDLE EventOf(Waitable w) { return reinterpret_cast<HANDLE>(w); }

bool IsRaised(Waitable w) {
  // A zero-timeout wait tests the event without blocking; -1 means no source and reads as not
  // raised.
  return w != -1 && ::WaitForSingleObject(EventOf(w), 0) == WAIT_OBJECT_0;
}

// Waits until `input` has something to read or `cancel` is raised; false for
// the cancel. Pipes cannot be waited on, so they are looked at in 10 ms slices.
bool WaitReadable(HANDLE input, Waitable cancel) {
  const DWORD type = ::GetFileType(input);
  while (true) {
    if (IsRaised(cancel)) return false;
    // A console is waited on through its own handle; with no cancel, only that handle is passed.
    if (type == FILE_TYPE_CHAR && IsConsole(input)) {
      // The console is line-buffered: once it has input, the read returns a
      // line (or nothing on Ctrl-C).
      HANDLE both[2] = {input, EventOf(cancel)};
      DWORD r = ::WaitForMultipleObjects(cancel != -1 ? 2 : 1, both, FALSE, INFINITE);
      if (r == WAIT_OBJECT_0) return true;
      if (r == WAIT_OBJECT_0 + 1) return false;
      // Any other result, such as WAIT_FAILED, also ends the read as cancelled.
      return false;
    }
    // Disk files and other handles that are neither console nor pipe are taken as always readable.
    if (type != FILE_TYPE_PIPE) return true;
    DWORD available = 0;
    if (!::PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr) || available > 0) {
      return true;  // data, or the writer is gone and the read ends the input
    }
    // Each empty look waits 10 ms, on the cancel event when there is one, so a cancel is noticed
    // within that slice.
    if (cancel != -1) {
      if (::WaitForSingleObject(EventOf(cancel), 10) == WAIT_OBJECT_0) return false;
    } else {
      ::Sleep(10);
    }
  }
}

bool ReadLine(HANDLE input, Waitable cancel, std::string* line) {
  line->clear();
  while (true) {
    if (!WaitReadable(input, cancel)) return false;
    char c;
    DWORD n = 0;
    // A failed read or end of input keeps a non-empty partial line as the last line and fails an
    // empty one.
    if (!::ReadFile(input, &c, 1, &n, nullptr) || n == 0) return !line->empty();
    if (c == '\n') return true;
    // Carriage returns are dropped, so console input ending in CRLF yields the bare line.
    if (c != '\r') line->push_back(c);
  }
}

}  // namespace

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  // argv is in the ANSI code page; the wide command line has every character.
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  // If the wide command line splits into a different count than argc, argv is used as given.
  if (wide == nullptr || count != argc) {
    if (wide != nullptr) ::LocalFree(wide);
    return std::vector<std::string>(argv, argv + argc);
  }
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(Utf8Text(wide[i], -1));
  ::LocalFree(wide);
  return arguments;
}

bool IsTerminal(Stream stream) {
  HANDLE h = HandleOf(stream);
  // _isatty() alone also says yes for the NUL device.
  if (::_isatty(stream == Stream::kOut ? 1 : 2) == 0 || !IsConsole(h)) return false;
  // The progress line is redrawn with "\r\033[K".
  DWORD mode = 0;
  ::GetConsoleMode(h, &mode);
  ::SetConsoleMode(h, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  return true;
}

int TerminalColumns(Stream stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(HandleOf(stream), &info)) return 80;
  // The width comes from the visible window, not the buffer: a window from column 0 to 119 gives
  // 120.
  int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? columns : 80;
}

void WriteAll(Stream stream, std::string_view text) { WriteAllTo(HandleOf(stream), text); }

namespace {
// 100-ns intervals from 1601 to 1970.
constexpr std::int64_t kEpochShift = 116444736000000000LL;
}  // namespace

bool FileModifiedTime(const std::string& path, std::int64_t* seconds) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  const std::wstring wide = WideText(path);
  // An empty wide path counts as a failure; folders and reparse points such as links report no
  // time.
  if (wide.empty() || !::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return false;
  }
  // The two 32-bit halves form a count of 100-ns ticks since 1601; subtracting kEpochShift and
  // dividing by 10,000,000 gives Unix seconds, so kEpochShift + 15,000,000 ticks gives 1 after
  // truncation.
  const std::int64_t ticks =
      (static_cast<std::int64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
      data.ftLastWriteTime.dwLowDateTime;
  *seconds = (ticks - kEpochShift) / 10000000;
  return true;
}

bool SetFileModifiedTime(const std::string& path, std::int64_t seconds, std::string* reason) {
  const std::wstring wide = WideText(path);
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its target, so only that entry's
  // time changes.
  HANDLE h = wide.empty() ? INVALID_HANDLE_VALUE
                          : ::CreateFileW(wide.c_str(), FILE_WRITE_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *reason = LastSystemError();
    return false;
  }
  // The reverse of FileModifiedTime's conversion: 1 second gives kEpochShift + 10,000,000 ticks.
  const std::int64_t ticks = seconds * 10000000 + kEpochShift;
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFF);
  time.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
  // Only the last-write time is passed; null creation and access times leave those unchanged.
  const bool set = ::SetFileTime(h, nullptr, nullptr, &time) != 0;
  if (!set) *reason = LastSystemError();
  ::CloseHandle(h);
  return set;
}

bool WritePrivateFile(const std::string& path, std::string_view text, std::string* reason) {
  const std::wstring wide = WideText(path);
  if (wide.empty()) {
    *reason = "the path cannot be used";
    return false;
  }
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  // A missing file passes through to be created; an existing folder or reparse point is refused.
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    *reason = "not a regular file";
    return false;
  }
  // Not shared while it is written; the user's profile folders keep it private.
  HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *reason = LastSystemError();
    return false;
  }
  // CREATE_ALWAYS has already emptied any earlier contents, so text is written from the start.
  bool ok = true;
  while (ok && !text.empty()) {
    DWORD written = 0;
    // Each WriteFile asks for at most 1 MiB (1u << 20 bytes), which also keeps the count within a
    // DWORD.
    const DWORD ask = static_cast<DWORD>(std::min<size_t>(text.size(), 1u << 20));
    ok = ::WriteFile(h, text.data(), ask, &written, nullptr) != 0 && written > 0;
    if (!ok) *reason = LastSystemError();
    // written is 0 after a failure, so removing it leaves text unchanged.
    text.remove_prefix(written);
  }
  ::CloseHandle(h);
  return ok;
}

int WriteOutputBytes(const char* data, size_t n) {
  // WriteFile on the handle itself: no text mode turns "\n" into "\r\n".
  HANDLE h = HandleOf(Stream::kOut);
  while (n > 0) {
    DWORD written = 0;
    const DWORD ask = static_cast<DWORD>(std::min<size_t>(n, 1u << 20));
    if (!::WriteFile(h, data, ask, &written, nullptr)) {
      const DWORD error = ::GetLastError();
      // Broken-pipe errors map to EPIPE and everything else to EIO, so the result is an errno
      // value that SystemErrorText can describe.
      return error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA ? EPIPE : EIO;
    }
    if (written == 0) return EIO;
    data += written;
    n -= written;
  }
  return 0;
}

// error is an errno value here, not a Windows error code.
std::string SystemErrorText(int error) { return std::strerror(error); }

std::string LastSystemError() {
  const DWORD error = ::GetLastError();
  wchar_t* text = nullptr;
  DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = n > 0 ? Utf8Text(text, static_cast<int>(n)) : std::string();
  if (text != nullptr) ::LocalFree(text);
  // Trailing line breaks, spaces and periods are trimmed, so "Access is denied.\r\n" becomes
  // "Access is denied".
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  // A code with no message text gives "error " and the number, such as "error 87".
  return message.empty() ? "error " + std::to_string(error) : message;
}

Wakeup::Wakeup() {
  // A manual-reset event stays set after Raise until Drain resets it, so any number of raises
  // merge into one.
  HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // A failed creation leaves -1, the value ok() checks for.
  waitable_ = event != nullptr ? reinterpret_cast<Waitable>(event) : -1;
}

Wakeup::~Wakeup() {
  if (ok()) ::CloseHandle(EventOf(waitable_));
}

bool Wakeup::ok() const { return waitable_ != -1; }

void Wakeup::Raise() { ::SetEvent(EventOf(waitable_)); }

void Wakeup::Drain() { ::ResetEvent(EventOf(waitable_)); }

bool WaitForAny(const Waitable* sources, bool* ready, int count, int timeoutMs) {
  HANDLE handles[MAXIMUM_WAIT_OBJECTS];
  // WaitForMultipleObjects takes at most MAXIMUM_WAIT_OBJECTS handles; more returns false without
  // waiting.
  if (count > MAXIMUM_WAIT_OBJECTS) return false;
  for (int i = 0; i < count; ++i) handles[i] = EventOf(sources[i]);
  const DWORD r = ::WaitForMultipleObjects(static_cast<DWORD>(count), handles, FALSE,
                                           timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
  if (r == WAIT_FAILED) return false;
  // Every source that is ready, not only the first one the wait names.
  for (int i = 0; i < count; ++i) ready[i] = IsRaised(sources[i]);
  return true;
}

bool ReadInputLine(Waitable cancel, std::string* line) {
  return ReadLine(::GetStdHandle(STD_INPUT_HANDLE), cancel, line);
}

SecretResult ReadSecretLine(const std::string& prompt, Waitable cancel, std::string* secret) {
  // CONIN$ and CONOUT$ open the process's console directly, even when standard input or output is
  // redirected.
  HANDLE in = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) return SecretResult::kNoTerminal;
  HANDLE out = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD saved = 0;
  if (out == INVALID_HANDLE_VALUE || !::GetConsoleMode(in, &saved)) {
    if (out != INVALID_HANDLE_VALUE) ::CloseHandle(out);
    ::CloseHandle(in);
    return SecretResult::kNoTerminal;
  }
  WriteAllTo(out, prompt);
  ::SetConsoleMode(in, (saved | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~ENABLE_ECHO_INPUT);
  const bool read = ReadLine(in, cancel, secret);
  ::SetConsoleMode(in, saved);
  // Without echo the Enter key did not move to the next line either.
  WriteAllTo(out, "\n");
  ::CloseHandle(out);
  ::CloseHandle(in);
  // A cancelled or failed read leaves no partial secret behind.
  if (!read) secret->clear();
  return read ? SecretResult::kRead : SecretResult::kCancelled;
}

bool IsFolderSeparator(char c) { return c == '/' || c == '\\'; }

// Every forward slash becomes a backslash, so "a/b/c" becomes "a\b\c".
std::string NativePath(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

PathKind KindOfPath(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(WideText(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::kMissing;
  // Anything that exists and is not a folder, files and devices alike, counts as kOther.
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::kFolder : PathKind::kOther;
}

bool CanCreateFileIn(const std::string& folder, std::string* reason) {
  // counter is shared by every call in the process, so probe names differ between calls as well as
  // between attempts; folder must be non-empty, since back() is read.
  static std::atomic<unsigned> counter{0};
  const std::string separator = IsFolderSeparator(folder.back()) ? "" : "\\";
  // Up to 100 names are tried; only a clash with an existing file moves on to the next, and any
  // other error stops at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string probe = folder + separator + ".zorvane-get-" +
                              std::to_string(::GetCurrentProcessId()) + "-" +
                              std::to_string(counter++);
    const std::wstring wide = WideText(probe);
    // FILE_FLAG_DELETE_ON_CLOSE removes the probe when its handle closes, so nothing is left in
    // the folder.
    HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      ::CloseHandle(h);
      return true;
    }
    if (::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  *reason = LastSystemError();
  return false;
}

bool RemoveFile(const std::string& path, std::string* reason) {
  if (::DeleteFileW(WideText(path).c_str())) return true;
  *reason = LastSystemError();
  return false;
}

bool ReadUserFile(const std::string& path, size_t limit, std::string* text, bool* othersMayRead,
                  bool* missing, std::string* reason) {
  *missing = false;
  *othersMayRead = false;
  // othersMayRead is never set true here; only whether the file opens is checked, not who else may
  // read it.
  HANDLE h = ::CreateFileW(WideText(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    *missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    *reason = *missing ? "no such file" : "cannot be opened";
    return false;
  }
  // FILE_TYPE_DISK rules out pipes, consoles and other devices.
  bool ok = ::GetFileType(h) == FILE_TYPE_DISK;
  if (!ok) *reason = "not a regular file";
  LARGE_INTEGER size{};
  if (ok && (!::GetFileSizeEx(h, &size) || static_cast<unsigned long long>(size.QuadPart) > limit)) {
    *reason = "larger than " + std::to_string(limit) + " bytes";
    ok = false;
  }
  if (ok) {
    // The text is sized to the measured length and filled by one ReadFile; a read returning fewer
    // bytes fails.
    text->assign(static_cast<size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    // An empty file succeeds without any read.
    ok = text->empty() ||
         (::ReadFile(h, text->data(), static_cast<DWORD>(text->size()), &read, nullptr) &&
          read == text->size());
    if (!ok) *reason = "cannot be read";
  }
  ::CloseHandle(h);
  return ok;
}

std::string HomeNetrcPath() {
  const wchar_t* profile = _wgetenv(L"USERPROFILE");
  if (profile == nullptr || *profile == L'\0') return {};
  // The name is _netrc under the profile folder, joined with a backslash.
  return Utf8Text(profile, -1) + "\\_netrc";
}

}  // namespace zorvane::cli
