// The control file that lies beside an unfinished download (<file>.zorvane):
// what a later start needs to continue it in the same file. A small text
// format of our own, versioned on its first line and sealed by a digest on
// its last, replaced whole and durably so that it never claims more than the
// data file holds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zorvane {

// The check line that seals `text` (everything before it): "check <digest>\n".
std::string ControlFileCheckLine(std::string_view text);

inline constexpr const char* kControlFileSuffix = ".zorvane";
inline constexpr int kControlFormatVersion = 1;
// A control file larger than this is no control file of ours.
inline constexpr std::size_t kControlFileLimit = 4 * 1024 * 1024;
inline constexpr std::size_t kControlBlockLimit = 100000;

struct ControlBlock {
  std::int64_t start = 0;
  std::int64_t length = 0;
  std::int64_t done = 0;  // bytes from start on that are in the data file
  bool operator==(const ControlBlock&) const = default;
};

struct ControlRecord {
  std::string address;  // as given, any password taken out
  std::int64_t size = 0;
  std::string etag;          // empty when the server sent none
  std::string lastModified;  // empty when the server sent none
  std::int64_t unit = 0;     // 0: blocks in bytes; else the packet length
  std::vector<ControlBlock> blocks;
  bool operator==(const ControlRecord&) const = default;
};

// "<dataPath>.zorvane".
std::string ControlFilePath(const std::string& dataPath);

// The address with the password of its user part removed ("ftp://u:p@h/x"
// gives "ftp://u@h/x").
std::string AddressWithoutPassword(std::string_view address);

// The record's text. A password in the address is taken out here as well.
std::string EncodeControlRecord(const ControlRecord& record);
// Reads a record's text; false with *error saying what is wrong when it is
// not a complete, consistent record of a version this program reads. Its
// blocks must tile the file: together they cover [0, size) once, no more and
// no less (packet blocks: from the first block's start, after the header).
bool DecodeControlRecord(std::string_view text, ControlRecord* record, std::string* error);

enum class ControlFileRead { kMissing, kRead, kDamaged };
ControlFileRead ReadControlFile(const std::string& path, ControlRecord* record,
                                std::string* error);
// Replaces the file at path with the record: a new temporary file beside it
// (path + ".tmp." and a random ending), flushed to disk, renamed over the old
// one. flush false leaves the flushing to the system: the record survives the
// process, not a crash of the system.
bool WriteControlFile(const std::string& path, const ControlRecord& record, std::string* error,
                      bool flush = true);
bool ControlFileExists(const std::string& path);
void RemoveControlFile(const std::string& path);

// Sum of the done counts.
std::int64_t ControlDoneBytes(const ControlRecord& record);

// Platform seam for the file calls above.
namespace control_platform {
// The whole file, up to limit bytes; false when it cannot be read or is larger.
bool ReadWhole(const std::string& path, std::size_t limit, std::string* text);
// Writes text to a new temporary file beside path, named tempPrefix and a
// random ending, flushes it to disk, renames it over path and makes the
// rename itself durable where the platform needs that (flush false: neither
// is flushed). The temporary is never opened through a symbolic link or
// anything else that was there before.
bool ReplaceDurably(const std::string& path, const std::string& tempPrefix,
                    const std::string& text, std::string* error, bool flush = true);
bool Exists(const std::string& path);
void Remove(const std::string& path);
// Removes the temporaries ReplaceDurably left behind when the process died
// between their creation and their rename: regular files named tempPrefix,
// a dot and six letters or digits. Nothing else is touched.
void RemoveTemporaries(const std::string& tempPrefix);
}  // namespace control_platform

}  // namespace zorvane
