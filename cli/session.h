// One download from start to exit status: fills the task record from the
// options, starts the task, shows progress while it runs, stops it on Ctrl-C
// and turns the way it ended into the program's exit status.
#pragma once

#include <string>

#include "cli/console.h"
#include "cli/options.h"
#include "cli/stop_signals.h"

namespace zorvane::cli {

inline constexpr int kExitComplete = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// ftpPassword is used only for an ftp:// address with a user.
int RunDownload(const CliOptions& options, const std::string& ftpPassword, Console& console,
                StopSignals& signals);

}  // namespace zorvane::cli
