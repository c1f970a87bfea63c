// The command line of zorvane-get: its options, their parsing and the checks
// that turn them into the values a task is started with. Nothing here touches
// the network or starts the engine.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/address.h"

namespace zorvane::cli {

enum class OnExists { kRename, kAbort, kAsk };
enum class Verbosity { kQuiet, kNormal, kVerbose };

struct CliOptions {
  CheckedAddress address;
  std::string output;     // as the user gave it
  std::string localPath;  // for the engine: a file path, or a folder ending in "/"
  int workers = 5;
  int speedLimit = 0;  // bytes per second for the whole task; 0 = none
  std::optional<std::string> proxy;
  std::optional<std::string> referer;
  int connectTimeoutMs = 20000;
  int sendTimeoutMs = 20000;
  int replyTimeoutMs = 20000;
  std::string ftpUser;  // empty: anonymous login
  OnExists onExists = OnExists::kRename;
  Verbosity verbosity = Verbosity::kNormal;
  // Blocks as first laid out and open-ended block requests; otherwise idle
  // workers split the block with the most left and requests are closed.
  bool fixedBlocks = false;
};

enum class ParseOutcome {
  kRun,         // options are complete and checked
  kDone,        // help or version was printed
  kUsageError,  // *error says why
};

ParseOutcome ParseCommandLine(int argc, const char* const* argv, CliOptions* out,
                              std::string* error);

// "750", "500k", "1.5M", "2G": k, M and G are powers of 1024. Refuses what
// does not fit the engine's 32-bit rate.
bool ParseByteRate(std::string_view text, int* bytesPerSecond, std::string* error);
// Seconds, with an optional fraction, as milliseconds (at least 1).
bool ParseSeconds(std::string_view text, int* milliseconds, std::string* error);
// Decides the engine's local path for -o: an existing folder or a text ending
// in "/" is a folder the engine names the file in; anything else is a file in
// an existing folder. The folder must exist and take new files.
bool ResolveOutput(const std::string& output, const CheckedAddress& address,
                   std::string* localPath, std::string* error);

}  // namespace zorvane::cli
