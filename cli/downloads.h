// The downloads of one run, one after another: the FTP password of each, the
// download, the check of its checksum, its JSON line, and at the end the
// summary of a list and the run's exit status.
#pragma once

#include "cli/console.h"
#include "cli/options.h"
#include "cli/stop_signals.h"

namespace zorvane::cli {

// 0 when every download completed; otherwise the status of the first one that
// did not. A stop signal ends the run at once with its own status.
int RunDownloads(const CliOptions& options, Console& console, StopSignals& signals);

}  // namespace zorvane::cli
