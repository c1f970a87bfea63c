// What zorvane-get needs from the operating system besides the engine: the
// standard streams and the terminal, waits on several sources at once, and
// the folders and files of -o. system-posix.cc and system-win32.cc realise it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zorvane::cli {

// The program's arguments as UTF-8 texts.
std::vector<std::string> ProgramArguments(int argc, char** argv);

enum class Stream { kOut, kErr };

bool IsTerminal(Stream stream);
// Columns of the terminal behind the stream, asked afresh each time so that a
// resized window is seen; 80 when it does not tell.
int TerminalColumns(Stream stream);
// Writes all of text; a closed output loses the text, nothing more.
void WriteAll(Stream stream, std::string_view text);
// Writes the bytes of a download to standard output as they are (binary,
// never through the console's text conversion). 0 when all were written,
// else the system's error number (EPIPE for a reader that went away).
int WriteOutputBytes(const char* data, size_t n);
// The text for an error number WriteOutputBytes gave.
std::string SystemErrorText(int error);
// The reason of the latest failed system call, for a message.
std::string LastSystemError();

// Something a wait can watch: a descriptor on POSIX, a handle on Windows.
using Waitable = std::intptr_t;

// A flag that one thread raises and another waits on.
class Wakeup {
 public:
  Wakeup();
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  bool ok() const;
  Waitable waitable() const { return waitable_; }
  void Raise();
  // Lowers the flag again.
  void Drain();

 private:
  Waitable waitable_;
};

// Waits until one of the sources is ready, at most timeoutMs (-1: no limit);
// ready[i] tells which are. False when the wait itself failed.
bool WaitForAny(const Waitable* sources, bool* ready, int count, int timeoutMs);

// One line of standard input without its end. False when nothing could be
// read, or when `cancel` became ready first.
bool ReadInputLine(Waitable cancel, std::string* line);

enum class SecretResult { kRead, kNoTerminal, kCancelled };
// Reads a line from the user's terminal with echo off; `cancel` ready
// abandons the prompt (the terminal is restored either way).
SecretResult ReadSecretLine(const std::string& prompt, Waitable cancel, std::string* secret);

// Separators the user may write between folders.
bool IsFolderSeparator(char c);
// The path with the platform's own folder separators.
std::string NativePath(std::string path);

enum class PathKind { kMissing, kFolder, kOther };
PathKind KindOfPath(const std::string& path);
// Creates a new file in the folder and deletes it again: write access tried
// the way the engine will use the folder. The reason when that fails.
bool CanCreateFileIn(const std::string& folder, std::string* reason);
bool RemoveFile(const std::string& path, std::string* reason);
// The modification time of the regular file at path (a link is not
// followed), in seconds since 1970; false when there is none.
bool FileModifiedTime(const std::string& path, std::int64_t* seconds);
// Sets the modification time of the regular file at path (a link is neither
// followed nor changed) to seconds since 1970.
bool SetFileModifiedTime(const std::string& path, std::int64_t seconds, std::string* reason);

// A small file of the user's, such as a .netrc: a regular file of at most
// `limit` bytes, read whole. *othersMayRead tells whether users other than
// its owner may read it too (POSIX; false where the system does not say).
// *missing tells a file that is not there from one that cannot be read.
bool ReadUserFile(const std::string& path, size_t limit, std::string* text, bool* othersMayRead,
                  bool* missing, std::string* reason);
// Writes text as the whole of the file at path, which only its owner may
// read and write (0600 on POSIX): a new file, or a regular one emptied. A
// symbolic link or anything else but a regular file at path is refused,
// never followed.
bool WritePrivateFile(const std::string& path, std::string_view text, std::string* reason);
// The .netrc the user keeps in the home folder: $HOME/.netrc on POSIX,
// %USERPROFILE%\_netrc on Windows; empty when there is no home folder.
std::string HomeNetrcPath();

}  // namespace zorvane::cli
