// zorvane-get: downloads one address with the Zorvane engine from a terminal
// or a script.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/options.h"
#include "cli/session.h"
#include "cli/stop_signals.h"
#include "cli/system.h"

namespace {

using zorvane::cli::Console;
using zorvane::cli::kExitUsage;

constexpr size_t kMaxFtpPassword = 255;

// The password never comes from the command line: the environment, or the
// terminal with echo off. Returns an exit status, or -1 to go on.
int ObtainFtpPassword(const zorvane::cli::CliOptions& options, zorvane::cli::StopSignals& signals,
                      Console& console, std::string* password) {
  if (options.address.scheme != "ftp") return -1;
  if (const char* fromEnvironment = std::getenv("ZORVANE_FTP_PASSWORD")) {
    *password = fromEnvironment;
  } else if (!options.ftpUser.empty()) {
    const std::string prompt =
        "FTP password for " + options.ftpUser + "@" + options.address.host + ": ";
    switch (Console::ReadSecret(prompt, signals.waitable(), password)) {
      case Console::SecretResult::kRead:
        break;
      case Console::SecretResult::kNoTerminal:
        console.Error("no FTP password: set ZORVANE_FTP_PASSWORD or run on a terminal");
        return kExitUsage;
      case Console::SecretResult::kCancelled: {
        const int signal = signals.Take();
        return signal != 0 ? zorvane::cli::ExitStatusFor(signal) : kExitUsage;
      }
    }
  }
  if (password->size() > kMaxFtpPassword) {
    console.Error("the FTP password is longer than 255 characters");
    return kExitUsage;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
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
      return kExitUsage;
    case zorvane::cli::ParseOutcome::kRun:
      break;
  }

  Console console(options.verbosity);
  std::string password;
  if (const int status = ObtainFtpPassword(options, signals, console, &password); status >= 0) {
    return status;
  }
  return zorvane::cli::RunDownload(options, password, console, signals);
}
