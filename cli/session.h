// One download from start to exit status: fills the task record from the
// options, starts the task, shows progress while it runs, stops it on Ctrl-C
// and turns the way it ended into the program's exit status.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cli/console.h"
#include "cli/options.h"
#include "cli/stop_signals.h"
#include "engine/failure.h"
#include "http/cookie_jar.h"

namespace zorvane::cli {

inline constexpr int kExitComplete = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitChecksumMismatch = 3;

// How one download ended.
struct DownloadResult {
  int status = kExitFailed;  // the exit status it stands for
  std::string path;          // the local file; empty when none was named
  int64_t size = 0;          // bytes in the file: the whole size, or what arrived
  double seconds = 0;        // from the start of the task to its end
  // A stream's size as reckoned at its end: the bytes its segments (and
  // playlists) came to, exact when it completed; -1 for other downloads.
  int64_t estimatedSize = -1;
  std::string error;         // what went wrong, as told to the user; empty when complete
  Failure failure;           // the engine's cause of a failed download; kNone otherwise
};

// password is the FTP password of an ftp:// address, or the HTTP password of
// the job's --http-user; empty: none given. cookies: the run's cookie jar,
// which http and https downloads send from and add to; null: none.
DownloadResult RunDownload(const CliOptions& options, const DownloadJob& job,
                           const std::string& password, Console& console, StopSignals& signals,
                           const std::shared_ptr<SharedCookieJar>& cookies = nullptr);

}  // namespace zorvane::cli
