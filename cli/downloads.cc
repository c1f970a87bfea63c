#include "cli/downloads.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/checksum.h"
#include "cli/cookie_file.h"
#include "cli/json_line.h"
#include "cli/netrc.h"
#include "cli/system.h"
#include "cli/progress.h"
#include "cli/session.h"

namespace zorvane::cli {
namespace {

constexpr size_t kMaxPassword = 255;
// The engine's FTP login field; Basic user names are held to the same.
constexpr size_t kMaxLogin = 250;

bool Interrupted(int status) { return status >= 128; }

const char* StatusName(int status) {
  if (status == kExitComplete) return "complete";
  if (status == kExitChecksumMismatch) return "checksum-mismatch";
  if (Interrupted(status)) return "interrupted";
  return "failed";
}

// The .netrc of this run, read once before the first download.
struct NetrcFile {
  std::string path;  // as messages name it
  std::vector<NetrcEntry> entries;
};

bool TakesCredentials(const DownloadJob& job) {
  return job.address.scheme == "ftp" || job.address.scheme == "http" ||
         job.address.scheme == "https";
}

// Reads --netrc-file, or the home folder's .netrc when there is one. A file
// the user named must be usable (exit status 2 otherwise); a broken ~/.netrc
// is passed over with a warning. Returns an exit status, or -1 to go on.
int LoadNetrc(const CliOptions& options, Console& console, NetrcFile* netrc) {
  if (options.noNetrc) return -1;
  if (std::none_of(options.jobs.begin(), options.jobs.end(), TakesCredentials)) return -1;
  const bool named = options.netrcFile.has_value();
  const std::string path = named ? *options.netrcFile : HomeNetrcPath();
  if (path.empty()) return -1;
  std::string text;
  bool othersMayRead = false;
  bool missing = false;
  std::string why;
  if (!ReadUserFile(path, kMaxNetrcSize, &text, &othersMayRead, &missing, &why)) {
    if (!named && missing) return -1;
    if (named) {
      console.Error("--netrc-file: cannot read " + path + ": " + why);
      return kExitUsage;
    }
    console.Error("warning: " + path + " is not used: " + why);
    return -1;
  }
  if (othersMayRead) {
    console.Error("warning: other users can read " + path +
                  ", which holds passwords; make it private with chmod 600");
  }
  std::vector<NetrcEntry> entries;
  if (!ParseNetrc(text, &entries, &why)) {
    if (named) {
      console.Error("--netrc-file: " + path + ": " + why);
      return kExitUsage;
    }
    console.Error("warning: " + path + " is not used: " + why);
    return -1;
  }
  netrc->path = path;
  netrc->entries = std::move(entries);
  return -1;
}

bool IsAuthorizationHeader(const std::string& header) {
  constexpr std::string_view kName = "authorization:";
  if (header.size() < kName.size()) return false;
  for (size_t i = 0; i < kName.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(header[i])) != kName[i]) return false;
  }
  return true;
}

// The login of a job that names none, from the .netrc entry of its host;
// the entry's password goes with it. A login from the address, --ftp-user
// or --http-user is never replaced.
void TakeNetrcLogin(const CliOptions& options, const NetrcFile& netrc, Console& console,
                    DownloadJob* job, std::optional<std::string>* password) {
  const bool ftp = job->address.scheme == "ftp";
  std::string& user = ftp ? job->ftpUser : job->httpUser;
  if (!user.empty()) {
    // The user's own login: the entry's password only when it is that login's.
    if (const NetrcEntry* e = FindNetrcEntry(netrc.entries, job->address.host, user);
        e != nullptr && e->password) {
      *password = *e->password;
    }
    return;
  }
  // A -H Authorization line already speaks for the user.
  if (!ftp && std::any_of(options.headers.begin(), options.headers.end(),
                          IsAuthorizationHeader)) {
    return;
  }
  const NetrcEntry* e = FindNetrcEntry(netrc.entries, job->address.host, "");
  if (e == nullptr || !e->login || e->login->empty()) return;
  const std::string where = netrc.path + " line " + std::to_string(e->line);
  if (e->login->size() > kMaxLogin ||
      (!ftp && e->login->find(':') != std::string::npos)) {
    console.Error("warning: the login of " + where + " is not used: " +
                  (ftp ? "longer than 250 characters"
                       : "a colon cannot be part of a Basic user name"));
    return;
  }
  user = *e->login;
  if (e->password) *password = *e->password;
  if (console.verbose()) {
    console.Info("login " + user + " for " + job->address.host + " from " + where);
  }
}

// The password never comes from the command line: the environment, the
// .netrc or the terminal with echo off. FTP asks for one when a user is named
// (anonymous logins take the environment's if set); HTTP only for a user
// named with --http-user or in the .netrc. Returns an exit status, or -1 to go on.
int ObtainPassword(const DownloadJob& job, const std::optional<std::string>& fromNetrc,
                   bool loginFromNetrc, StopSignals& signals, Console& console,
                   std::string* password) {
  password->clear();
  const bool ftp = job.address.scheme == "ftp";
  if (!ftp && job.httpUser.empty()) return -1;
  const char* kind = ftp ? "FTP" : "HTTP";
  const char* variable = ftp ? "ZORVANE_FTP_PASSWORD" : "ZORVANE_HTTP_PASSWORD";
  const std::string& user = ftp ? job.ftpUser : job.httpUser;
  const char* fromEnvironment = std::getenv(variable);
  // A login the .netrc gave keeps the password written beside it; a login
  // the user gave takes the environment's first.
  if (fromNetrc && (loginFromNetrc || fromEnvironment == nullptr)) {
    *password = *fromNetrc;
  } else if (fromEnvironment != nullptr) {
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
  if (result.estimatedSize < 0) {
    line.Null("estimated_size");
  } else {
    line.Integer("estimated_size", result.estimatedSize);
  }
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

// The run's cookie jar: the --load-cookies file's, or an empty one for
// --save-cookies; null without either. Returns an exit status, or -1 to go on.
int LoadCookies(const CliOptions& options, Console& console,
                std::shared_ptr<SharedCookieJar>* jar) {
  if (!options.loadCookies && !options.saveCookies) return -1;
  *jar = std::make_shared<SharedCookieJar>(kMaxCookies);
  if (!options.loadCookies) return -1;
  const std::string& path = *options.loadCookies;
  std::string text;
  bool othersMayRead = false;
  bool missing = false;
  std::string why;
  if (!ReadUserFile(path, kMaxCookieFileSize, &text, &othersMayRead, &missing, &why)) {
    console.Error("--load-cookies: cannot read " + path + ": " + why);
    return kExitUsage;
  }
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  std::vector<CookieJar::Cookie> cookies;
  if (!ParseCookieFile(text, now, &cookies, &why)) {
    console.Error("--load-cookies: " + path + ": " + why);
    return kExitUsage;
  }
  for (CookieJar::Cookie& c : cookies) (*jar)->Add(std::move(c), now);
  if (console.verbose()) {
    console.Info(std::to_string(cookies.size()) + " cookies from " + path);
  }
  return -1;
}

// Writes the jar to --save-cookies; false (told) when it cannot.
bool SaveCookies(const CliOptions& options, const SharedCookieJar& jar, Console& console) {
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  const std::string text = FormatCookieFile(jar.Cookies(), now, options.keepSessionCookies);
  if (std::string why; !WritePrivateFile(*options.saveCookies, text, &why)) {
    console.Error("--save-cookies: cannot write " + *options.saveCookies + ": " + why);
    return false;
  }
  return true;
}

}  // namespace

int RunDownloads(const CliOptions& options, Console& console, StopSignals& signals) {
  int firstFailure = kExitComplete;
  std::vector<std::string> failures;
  size_t attempted = 0;
  int stopStatus = 0;
  NetrcFile netrc;
  if (const int status = LoadNetrc(options, console, &netrc); status >= 0) return status;
  std::shared_ptr<SharedCookieJar> cookies;
  if (const int status = LoadCookies(options, console, &cookies); status >= 0) return status;
  for (const DownloadJob& listedJob : options.jobs) {
    // A stop that came between two downloads.
    if (const int signal = signals.Take(); signal != 0) {
      stopStatus = ExitStatusFor(signal);
      break;
    }
    if (options.listed) console.Info(listedJob.address.url);
    ++attempted;
    DownloadResult result;
    std::string password;
    DownloadJob job = listedJob;
    std::optional<std::string> netrcPassword;
    const bool hadLogin = !(job.address.scheme == "ftp" ? job.ftpUser : job.httpUser).empty();
    if (TakesCredentials(job)) TakeNetrcLogin(options, netrc, console, &job, &netrcPassword);
    const bool loginFromNetrc =
        !hadLogin && !(job.address.scheme == "ftp" ? job.ftpUser : job.httpUser).empty();
    if (const int status =
            ObtainPassword(job, netrcPassword, loginFromNetrc, signals, console, &password);
        status >= 0) {
      result.status = status;
      result.error = Interrupted(status) ? "interrupted" : "no usable password";
    } else {
      result = RunDownload(options, job, password, console, signals, cookies);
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

  // Written whatever became of the downloads, as the other tools do.
  if (options.saveCookies && !SaveCookies(options, *cookies, console) &&
      firstFailure == kExitComplete) {
    firstFailure = kExitFailed;
  }
  if (options.listed) {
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
