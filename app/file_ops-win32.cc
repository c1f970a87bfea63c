// The finishing file operations on Windows, with UTF-16 names.
#include <windows.h>

#include "app/file_ops.h"
#include "net/wide_text-win32.h"

namespace zorvane::app {

bool SystemFileOps::Exists(const std::string& path) {
  return !path.empty() && ::GetFileAttributesW(WideText(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool SystemFileOps::MoveNoReplace(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty()) return false;
  // Without MOVEFILE_REPLACE_EXISTING an existing target makes the move fail.
  return ::MoveFileExW(WideText(from).c_str(), WideText(to).c_str(), MOVEFILE_COPY_ALLOWED) != 0;
}

bool SystemFileOps::Remove(const std::string& path) {
  return !path.empty() && ::DeleteFileW(WideText(path).c_str()) != 0;
}

}  // namespace zorvane::app
