#include "cli/downloads.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "cli/checksum.h"
#include "cli/json_line.h"
#include "cli/progress.h"
#include "cli/session.h"

namespace zorvane::cli {
namespace {

constexpr size_t kMaxPassword = 255;

bool Interrupted(int status) { return status >= 128; }

const char* StatusName(int status) {
  if (status == kExitComplete) return "complete";
  if (status == kExitChecksumMismatch) return "checksum-mismatch";
  if (Interrupted(status)) return "interrupted";
  return "failed";
}

// The password never comes from the command line: the environment, or the
// terminal with echo off. FTP asks for one when a user is named (anonymous
// logins take the environment's if set); HTTP only for --http-user. Returns
// an exit status, or -1 to go on.
int ObtainPassword(const DownloadJob& job, StopSignals& signals, Console& console,
                   std::string* password) {
  password->clear();
  const bool ftp = job.address.scheme == "ftp";
  if (!ftp && job.httpUser.empty()) return -1;
  const char* kind = ftp ? "FTP" : "HTTP";
  const char* variable = ftp ? "ZORVANE_FTP_PASSWORD" : "ZORVANE_HTTP_PASSWORD";
  const std::string& user = ftp ? job.ftpUser : job.httpUser;
  if (const char* fromEnvironment = std::getenv(variable)) {
    *password = fromEnvironment;
  } else if (!user.empty()) {
    const std::string prompt =
        std::string(kind) + " password for " + user + "@" + job.address.host + ": ";
    switch (Console::ReadSecret(prompt, signals.waitable(), password)) {
      case Console::SecretResult::kRead:
        break;
      case Console::SecretResult::kNoTerminal:
        console.Error(std::string("no ") + kind + " password: set " + variable +
                      " or run on a terminal");
        return kExitUsage;
      case Console::SecretResult::kCancelled: {
        const int signal = signals.Take();
        return signal != 0 ? ExitStatusFor(signal) : kExitUsage;
      }
    }
  }
  if (password->size() > kMaxPassword) {
    console.Error(std::string("the ") + kind + " password is longer than 255 characters");
    return kExitUsage;
  }
  return -1;
}

// A complete download whose digest differs becomes a mismatch; the file stays.
void VerifyChecksum(const ExpectedChecksum& expected, Console& console, DownloadResult* result) {
  std::string actual;
  std::string why;
  if (!FileDigestHex(result->path, expected.algorithm, &actual, &why)) {
    result->status = kExitFailed;
    result->error = "cannot check the " + expected.name + " checksum: " + why;
  } else if (actual != expected.hex) {
    result->status = kExitChecksumMismatch;
    result->error = expected.name + " checksum mismatch: " + result->path + " has " + actual +
                    ", expected " + expected.hex + "; the file is kept";
  } else {
    console.Info(expected.name + " checksum verified");
    return;
  }
  console.Error(result->error);
}

std::string ResultJson(const DownloadJob& job, const DownloadResult& result) {
  JsonLine line;
  line.Text("address", job.address.url);
  if (result.path.empty()) {
    line.Null("path");
  } else {
    line.Text("path", result.path);
  }
  line.Integer("size", result.size)
      .Decimal("seconds", result.seconds)
      .Decimal("average_speed", result.seconds > 0 ? result.size / result.seconds : 0)
      .Text("status", StatusName(result.status))
      .Integer("exit_status", result.status);
  if (result.error.empty()) {
    line.Null("error");
  } else {
    line.Text("error", result.error);
  }
  // The engine's cause as a stable name, and the server's reply code with it.
  if (result.failure.code == FailureCode::kNone) {
    line.Null("failure");
  } else {
    line.Text("failure", FailureCodeName(result.failure.code));
  }
  const bool replied = result.failure.code == FailureCode::kHttpStatus ||
                       result.failure.code == FailureCode::kServerBusy ||
                       result.failure.code == FailureCode::kProxyRefused ||
                       result.failure.code == FailureCode::kFtpReply ||
                       result.failure.code == FailureCode::kNoSuchFile ||
                       result.failure.code == FailureCode::kCredentialsRefused;
  if (replied && result.failure.status > 0) {
    line.Integer("server_status", result.failure.status);
  } else {
    line.Null("server_status");
  }
  return line.Finish();
}

}  // namespace

int RunDownloads(const CliOptions& options, Console& console, StopSignals& signals) {
  int firstFailure = kExitComplete;
  std::vector<std::string> failures;
  size_t attempted = 0;
  int stopStatus = 0;
  for (const DownloadJob& job : options.jobs) {
    // A stop that came between two downloads.
    if (const int signal = signals.Take(); signal != 0) {
      stopStatus = ExitStatusFor(signal);
      break;
    }
    if (options.fromInputFile) console.Info(job.address.url);
    ++attempted;
    DownloadResult result;
    std::string password;
    if (const int status = ObtainPassword(job, signals, console, &password); status >= 0) {
      result.status = status;
      result.error = Interrupted(status) ? "interrupted" : "no usable password";
    } else {
      result = RunDownload(options, job, password, console, signals);
      if (result.status == kExitComplete && job.checksum) {
        VerifyChecksum(*job.checksum, console, &result);
      }
    }
    if (options.json) console.Result(ResultJson(job, result));
    if (result.status != kExitComplete) {
      if (firstFailure == kExitComplete) firstFailure = result.status;
      failures.push_back(job.address.url + ": " + result.error);
    }
    if (Interrupted(result.status)) {
      stopStatus = result.status;
      break;
    }
  }

  if (options.fromInputFile) {
    std::string summary = std::to_string(options.jobs.size()) +
                          (options.jobs.size() == 1 ? " download: " : " downloads: ") +
                          std::to_string(attempted - failures.size()) + " complete, " +
                          std::to_string(failures.size()) + " not";
    if (attempted < options.jobs.size()) {
      summary += ", " + std::to_string(options.jobs.size() - attempted) + " not started";
    }
    for (const std::string& failure : failures) summary += "\n  " + failure;
    console.Info(summary);
  }
  return stopStatus != 0 ? stopStatus : firstFailure;
}

}  // namespace zorvane::cli
