// zorvane-get: downloads addresses with the Zorvane engine from a terminal or
// a script.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/downloads.h"
#include "cli/options.h"
#include "cli/session.h"
#include "cli/stop_signals.h"
#include "cli/system.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // The workers allocate little and seldom (their buffers once per run): one
  // heap for all threads, not an arena of its own each, that mostly sits idle.
  mallopt(M_ARENA_MAX, 1);
#endif
  // Before anything else: the engine's threads inherit the blocked signals.
  zorvane::cli::StopSignals signals;

  const std::vector<std::string> arguments = zorvane::cli::ProgramArguments(argc, argv);
  std::vector<const char*> argumentTexts;
  for (const std::string& argument : arguments) argumentTexts.push_back(argument.c_str());

  zorvane::cli::CliOptions options;
  std::string error;
  switch (zorvane::cli::ParseCommandLine(static_cast<int>(argumentTexts.size()),
                                         argumentTexts.data(), &options, &error)) {
    case zorvane::cli::ParseOutcome::kDone:
      return 0;
    case zorvane::cli::ParseOutcome::kUsageError:
      std::fprintf(stderr, "zorvane-get: %s (see --help)\n", error.c_str());
      return zorvane::cli::kExitUsage;
    case zorvane::cli::ParseOutcome::kRun:
      break;
  }

  // stdout carries results only (--json); what a person reads goes to stderr.
  zorvane::cli::Console console(options.verbosity, zorvane::cli::Stream::kErr);
  // With -o - stdout carries the file itself.
  if (options.toStdout) console.ResultsTo(zorvane::cli::Stream::kErr);
  return zorvane::cli::RunDownloads(options, console, signals);
}
