// The file operations of finishing a download, of the open-folder button and
// of the finished download's box.
// None of them tells the user anything: a failure leaves things as they were
// and is returned, and the application's rules say what it means.
#pragma once

#include <string>

namespace zorvane::app {

class FileOps {
 public:
  virtual ~FileOps() = default;

  // A file or folder of that name exists.
  virtual bool Exists(const std::string& path) = 0;
  // Moves a file; never replaces an existing one.
  virtual bool MoveNoReplace(const std::string& from, const std::string& to) = 0;
  // Deletes a file (not a folder).
  virtual bool Remove(const std::string& path) = 0;
  // Shows the folder in the desktop's file manager.
  virtual void OpenFolder(const std::string& path) = 0;
  // Opens the file with the desktop's program for its type.
  virtual void OpenFile(const std::string& path) = 0;
};

// Exists, MoveNoReplace and Remove on the platform's calls (file_ops-posix.cc,
// file_ops-win32.cc); OpenFolder and OpenFile are left to the
// window toolkit.
class SystemFileOps : public FileOps {
 public:
  bool Exists(const std::string& path) override;
  bool MoveNoReplace(const std::string& from, const std::string& to) override;
  bool Remove(const std::string& path) override;
};

}  // namespace zorvane::app
