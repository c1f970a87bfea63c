#include "cli/options.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/system.h"
#include "engine/platform.h"
#include "engine/task.h"
#include "share_link/link_rules.h"

namespace zorvane::cli {
namespace {

// The engine keeps the local path in a buffer of the platform's path limit.
constexpr size_t kMaxLocalPath = kPathLimit - 1;
// The engine's FTP login fields.
constexpr size_t kMaxFtpUser = 250;
constexpr int kMaxWorkers = 64;

// Reads digits with an optional fraction; false for anything else.
bool ParseDecimal(std::string_view text, long double* value) {
  long double whole = 0;
  long double scale = 1;
  bool digits = false;
  bool point = false;
  for (char c : text) {
    if (c == '.' && !point) {
      point = true;
    } else if (c >= '0' && c <= '9') {
      digits = true;
      if (point) {
        scale /= 10;
        whole += (c - '0') * scale;
      } else {
        whole = whole * 10 + (c - '0');
      }
    } else {
      return false;
    }
  }
  *value = whole;
  return digits;
}

std::string FolderOf(const std::string& file) {
  size_t slash = file.size();
  while (slash > 0 && !IsFolderSeparator(file[slash - 1])) --slash;
  if (slash == 0) return ".";
  if (slash == 1) return file.substr(0, 1);
  return file.substr(0, slash - 1);
}

// Existence and write access, tried the way the engine will use the folder:
// a new file created in it. access() alone says yes to root on read-only
// places and knows nothing of full or read-only file systems.
bool CheckFolder(const std::string& folder, std::string* error) {
  switch (KindOfPath(folder)) {
    case PathKind::kMissing:
      *error = "no such folder: " + folder;
      return false;
    case PathKind::kOther:
      *error = "not a folder: " + folder;
      return false;
    case PathKind::kFolder:
      break;
  }
  if (std::string reason; !CanCreateFileIn(folder, &reason)) {
    *error = "cannot write in folder " + folder + ": " + reason;
    return false;
  }
  return true;
}

bool MentionsPassword(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--") return false;
    if (arg.starts_with("--ftp-password") || arg.starts_with("--password") ||
        arg.starts_with("--ftp-passwd")) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool ParseByteRate(std::string_view text, int* bytesPerSecond, std::string* error) {
  long double multiplier = 1;
  std::string_view number = text;
  if (!number.empty()) {
    switch (number.back()) {
      case 'k': case 'K': multiplier = 1024.0L; break;
      case 'm': case 'M': multiplier = 1024.0L * 1024; break;
      case 'g': case 'G': multiplier = 1024.0L * 1024 * 1024; break;
      default: break;
    }
    if (multiplier != 1) number.remove_suffix(1);
  }
  long double value = 0;
  if (!ParseDecimal(number, &value)) {
    *error = "bad rate '" + std::string(text) + "': expected a number with k, M or G";
    return false;
  }
  const long double bytes = value * multiplier;
  if (bytes > INT_MAX) {
    *error = "rate " + std::string(text) + " is more than the engine can hold (" +
             std::to_string(INT_MAX) + " bytes/s)";
    return false;
  }
  *bytesPerSecond = static_cast<int>(bytes);
  if (bytes > 0 && *bytesPerSecond == 0) *bytesPerSecond = 1;
  return true;
}

bool ParseSeconds(std::string_view text, int* milliseconds, std::string* error) {
  long double seconds = 0;
  if (!ParseDecimal(text, &seconds)) {
    *error = "bad time '" + std::string(text) + "': expected seconds, such as 20 or 2.5";
    return false;
  }
  const long double ms = std::round(seconds * 1000);
  if (ms < 1) {
    *error = "time " + std::string(text) + "s is too short: at least 0.001";
    return false;
  }
  if (ms > INT_MAX) {
    *error = "time " + std::string(text) + "s is more than the engine can hold (" +
             std::to_string(INT_MAX / 1000) + " s)";
    return false;
  }
  *milliseconds = static_cast<int>(ms);
  return true;
}

bool ResolveOutput(const std::string& output, const CheckedAddress& address,
                   std::string* localPath, std::string* error) {
  if (output.empty()) {
    *error = "the output path is empty";
    return false;
  }
  const bool folderGiven =
      IsFolderSeparator(output.back()) || KindOfPath(output) == PathKind::kFolder;
  std::string path;
  if (folderGiven) {
    std::string folder = output;
    while (folder.size() > 1 && IsFolderSeparator(folder.back())) folder.pop_back();
    if (!CheckFolder(folder, error)) return false;
    const std::string withSlash =
        folder.size() == 1 && IsFolderSeparator(folder[0]) ? folder : folder + kPathSeparator;
    // With no file name in the address the engine would have nothing to name
    // the file after.
    path = address.endsInSlash ? withSlash + "index.html" : withSlash;
  } else {
    if (!CheckFolder(FolderOf(output), error)) return false;
    path = output;
  }
  if (path.size() > kMaxLocalPath) {
    *error = "the output path is longer than " + std::to_string(kMaxLocalPath) + " bytes";
    return false;
  }
  *localPath = NativePath(path);
  return true;
}

ParseOutcome ParseCommandLine(int argc, const char* const* argv, CliOptions* out,
                              std::string* error) {
  if (MentionsPassword(argc, argv)) {
    *error = "passwords are not taken from the command line, where other users can see "
             "them: set ZORVANE_FTP_PASSWORD or answer the prompt";
    return ParseOutcome::kUsageError;
  }

  CLI::App app{"Downloads one http, ftp, mms or rtsp address with several connections.",
               "zorvane-get"};
  app.set_version_flag("--version", "zorvane-get 0.1");
  app.footer(
      "The FTP password is read from ZORVANE_FTP_PASSWORD, or asked for without echo.\n"
      "Exit status: 0 complete, 1 failed, 2 usage error, 130 interrupted.");

  std::string url;
  std::string output = ".";
  std::string rate;
  std::string connectTimeout;
  std::string sendTimeout;
  std::string replyTimeout;
  std::string proxy;
  std::string referer;
  std::string onExists = "rename";
  std::string shareLink;
  auto* urlOption = app.add_option("url", url, "Address to download")->type_name("URL");
  auto* shareLinkOption =
      app.add_option("--share-link", shareLink,
                     "A video player's share link (http://...swf) instead of URL: the "
                     "desktop program's link check and address rules give the video's "
                     "address, and -o FOLDER/NAME saves it as NAME.mp4")
          ->type_name("LINK");
  urlOption->excludes(shareLinkOption);
  app.add_option("-o,--output", output,
                 "Folder to save in (the server's name is used) or file path")
      ->type_name("PATH")
      ->capture_default_str();
  app.add_option("-n,--workers", out->workers, "Connections used at once")
      ->type_name("N")
      ->check(CLI::Range(1, kMaxWorkers))
      ->capture_default_str();
  app.add_option("--limit-rate", rate, "Overall speed limit in bytes/s (k, M, G suffixes)")
      ->type_name("RATE");
  app.add_option("--proxy", proxy, "HTTP proxy")->type_name("HOST[:PORT]");
  app.add_option("--referer", referer, "Referer sent with HTTP requests")->type_name("TEXT");
  app.add_option("--connect-timeout", connectTimeout, "Connect time-out [20]")
      ->type_name("SECONDS");
  app.add_option("--send-timeout", sendTimeout, "Send time-out [20]")
      ->type_name("SECONDS");
  app.add_option("--reply-timeout", replyTimeout,
                 "Time-out while waiting for a reply or data [20]")
      ->type_name("SECONDS");
  app.add_option("--ftp-user", out->ftpUser, "FTP user name [anonymous]")
      ->type_name("USER");
  app.add_option("--on-exists", onExists,
                 "When the file exists: rename (numbered name), abort or ask")
      ->type_name("ACTION")
      ->check(CLI::IsMember({"rename", "abort", "ask"}))
      ->capture_default_str();
  app.add_flag("--fixed-blocks", out->fixedBlocks,
               "Keep the blocks as first laid out: a connection that finishes early "
               "does not take over half of a slower one's block");
  bool verboseFlag = false;
  bool quietFlag = false;
  auto* verbose = app.add_flag("-v,--verbose", verboseFlag, "Print the engine's log on stderr");
  auto* quiet = app.add_flag("-q,--quiet", quietFlag, "Print errors only");
  quiet->excludes(verbose);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    app.exit(e);
    return ParseOutcome::kDone;
  } catch (const CLI::CallForVersion& e) {
    app.exit(e);
    return ParseOutcome::kDone;
  } catch (const CLI::ParseError& e) {
    *error = e.what();
    return ParseOutcome::kUsageError;
  }

  auto fail = [&](std::string message) {
    *error = std::move(message);
    return ParseOutcome::kUsageError;
  };
  std::string why;
  const bool fromShareLink = app.count("--share-link") > 0;
  if (fromShareLink) {
    const share_link::LinkVerdict verdict = share_link::CheckLink(shareLink);
    if (verdict != share_link::LinkVerdict::kPasses) {
      return fail(share_link::MessageFor(verdict).text);
    }
    url = share_link::VideoAddressFor(shareLink);
  } else if (url.empty()) {
    return fail("an address to download is required (or --share-link)");
  }
  if (!CheckAddress(url, &out->address, &why)) return fail(why);
  if (!rate.empty() && !ParseByteRate(rate, &out->speedLimit, &why)) {
    return fail("--limit-rate: " + why);
  }
  const std::pair<std::string*, int*> timeouts[] = {{&connectTimeout, &out->connectTimeoutMs},
                                                    {&sendTimeout, &out->sendTimeoutMs},
                                                    {&replyTimeout, &out->replyTimeoutMs}};
  const char* timeoutNames[] = {"--connect-timeout", "--send-timeout", "--reply-timeout"};
  for (size_t i = 0; i < 3; ++i) {
    if (!timeouts[i].first->empty() && !ParseSeconds(*timeouts[i].first, timeouts[i].second, &why)) {
      return fail(std::string(timeoutNames[i]) + ": " + why);
    }
  }
  if (app.count("--proxy") > 0) {
    if (proxy.empty() || proxy.size() > 255) return fail("--proxy: expected host[:port]");
    out->proxy = proxy;
  }
  if (app.count("--referer") > 0) out->referer = referer;

  if (!out->address.user.empty()) {
    if (!out->ftpUser.empty() && out->ftpUser != out->address.user) {
      return fail("the address names user '" + out->address.user + "' but --ftp-user says '" +
                  out->ftpUser + "'");
    }
    out->ftpUser = out->address.user;
  }
  if (out->ftpUser.size() > kMaxFtpUser) {
    return fail("the FTP user name is longer than " + std::to_string(kMaxFtpUser) +
                " characters");
  }

  out->onExists = onExists == "abort" ? OnExists::kAbort
                  : onExists == "ask" ? OnExists::kAsk
                                      : OnExists::kRename;
  out->verbosity = verboseFlag ? Verbosity::kVerbose
                   : quietFlag  ? Verbosity::kQuiet
                                : Verbosity::kNormal;
  // As the desktop program names its files: the name given, then ".mp4". A
  // folder keeps the server's name.
  if (fromShareLink && !output.empty() && !IsFolderSeparator(output.back()) &&
      KindOfPath(output) != PathKind::kFolder) {
    output += ".mp4";
  }
  out->output = output;
  if (!ResolveOutput(output, out->address, &out->localPath, &why)) return fail(why);
  return ParseOutcome::kRun;
}

}  // namespace zorvane::cli
