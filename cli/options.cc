/*
 * Turns the command line into CliOptions and the list of DownloadJobs to run, or into a usage
 * error, or into help or version output. ParseCommandLine refuses passwords first, then builds a
 * CLI11 parser whose options write into locals and into *out, pre-scans the arguments for other
 * tools' habits, and parses. Text values such as rates, times, headers and the proxy are then
 * checked and converted, and contradicting combinations refused. Jobs are made last along one of
 * three paths, several addresses, one address or an input file, each through makeJob and
 * ResolveOutput. The value parsers and header checks are exposed for other callers too.
 */
#include "cli/options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/input_file.h"
#include "cli/proxy_env.h"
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
// Upper end of the range check on -n.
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

// The folder part of a path: "a/b/c.txt" gives "a/b", "c.txt" gives "." and "/c.txt" gives "/",
// since a separator at the start is the root and is kept.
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
  // CanCreateFileIn's reason is passed on after the folder's name.
  if (std::string reason; !CanCreateFileIn(folder, &reason)) {
    *error = "cannot write in folder " + folder + ": " + reason;
    return false;
  }
  return true;
}

// ASCII letters only, so header names compare the same in every locale.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The characters of an HTTP token, which a header name is.
bool IsTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// The text for a message: control characters written as \r, \n or \xHH,
// so that what the user typed cannot break or colour the message.
std::string Printable(std::string_view text) {
  std::string out;
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      // Five bytes are needed, the four of \xHH and the terminating NUL, so 8 is enough.
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

// Headers the engine writes itself; a second copy would contradict it.
struct OwnHeader {
  const char* name;  // lower case
  const char* instead;
};
// Compared with the lowered name in CheckHeader, so "HOST" and "Host" are refused alike.
constexpr OwnHeader kOwnHeaders[] = {
    {"host", "the engine names the address's host"},
    {"range", "the engine asks for the ranges of its blocks"},
    {"user-agent", "use --user-agent"},
    {"referer", "use --referer"},
};

// The folder case is checked before fopen so that the reason names it; the file is opened and
// closed again without reading anything.
bool CanReadFile(const std::string& path, std::string* reason) {
  if (KindOfPath(path) == PathKind::kFolder) {
    *reason = "it is a folder";
    return false;
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *reason = std::strerror(errno);
    return false;
  }
  std::fclose(file);
  return true;
}

// A Basic user name: printable, no colon (it ends the user in user:password,
// RFC 7617), at most kMaxFtpUser bytes like the FTP user.
bool CheckHttpUser(std::string_view user, std::string* error) {
  // The size counts bytes.
  if (user.size() > kMaxFtpUser) {
    *error = "longer than " + std::to_string(kMaxFtpUser) + " characters";
    return false;
  }
  for (char c : user) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      *error = "control characters are refused";
      return false;
    }
    if (c == ':') {
      *error = "a colon cannot be part of a Basic user name";
      return false;
    }
  }
  return true;
}

// A prefix match, so "--password=x", "--password" followed by its value and "--ftp-passwd" are all
// found; the value never reaches CLI11 or any message.
bool MentionsPassword(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // After "--" every argument is an address, so one that begins like an option is not taken for
    // a password.
    if (arg == "--") return false;
    if (arg.starts_with("--ftp-password") || arg.starts_with("--password") ||
        arg.starts_with("--ftp-passwd") || arg.starts_with("--http-password") ||
        arg.starts_with("--http-passwd")) {
      return true;
    }
  }
  return false;
}


// Options of other download tools that users type out of habit, and what
// zorvane-get offers instead.
struct ForeignOption {
  const char* name;
  const char* hint;  // follows "unknown option 'NAME': "
};
// Searched only for names the parser does not know (see CheckArgumentsForHabits), so an entry here
// never hides one of zorvane-get's own options.
constexpr ForeignOption kForeignOptions[] = {
    {"-O", "use -o PATH to name the file, or -o - to write it to standard output"},
    {"--output-document", "use -o PATH"},
    {"--remote-name", "the file is named after the address without asking; -o PATH names it"},
    {"-k", "use --insecure to skip the certificate check"},
    {"--no-check-certificate", "use --insecure"},
    {"--check-certificate", "use --insecure"},
    {"-P", "use -o DIR/ (with the slash) to save in a folder"},
    {"--directory-prefix", "use -o DIR/"},
    {"--dir", "use -o DIR/"},
    {"-d", "use -o DIR/"},
    {"-C", "use -c to continue a file from its end; an unfinished download of zorvane-get's "
           "own continues when the same command is run again"},
    {"-x", "use --proxy HOST:PORT for a proxy, -n N for the number of connections"},
    {"-s", "use -q for quiet, -n N for the number of connections"},
    {"--split", "use -n N"},
    {"--max-connection-per-server", "use -n N"},
    {"-L", "redirects are followed without asking"},
    {"--location", "redirects are followed without asking"},
    {"-A", "use --user-agent TEXT"},
    {"-U", "use --user-agent TEXT"},
    {"-e", "use --referer TEXT"},
    {"-t", "use --tries N"},
    {"-u", "use --http-user USER or --ftp-user USER (the password comes from the "
                 "environment or a prompt)"},
    {"--user", "use --http-user USER or --ftp-user USER"},
    {"--max-download-limit", "use --limit-rate RATE"},
    {"--noproxy", "use --no-proxy, or no_proxy in the environment for a list of hosts"},
    {"--silent", "use -q"},
};

// An address as a message may show it: without user and password.
std::string WithoutLogin(std::string_view text) {
  const size_t sep = text.find("://");
  if (sep == std::string_view::npos) return std::string(text);
  const size_t hostStart = sep + 3;
  const size_t slash = text.find('/', hostStart);
  const size_t at = text.substr(0, slash).rfind('@');
  if (at == std::string_view::npos || at < hostStart) return std::string(text);
  return std::string(text.substr(0, hostStart)) + std::string(text.substr(at + 1));
}

// Any text holding "://" counts, whatever its scheme.
bool LooksLikeAddress(std::string_view text) {
  return text.find("://") != std::string_view::npos;
}

// Goes through the arguments as the parser will, for the mistakes it would
// only call "not expected": an option of another tool (with what to use
// instead), and an address given as a path. False with the
// message when one is found.
bool CheckArgumentsForHabits(const CLI::App& app, int argc, const char* const* argv,
                             std::string* error) {
  // Matches "-o" against the short names and "--output" against the long names of each
  // non-positional option.
  auto ours = [&app](std::string_view name) -> const CLI::Option* {
    for (const CLI::Option* option : app.get_options()) {
      if (option->get_positional()) continue;
      for (const std::string& s : option->get_snames()) {
        if (name == "-" + s) return option;
      }
      for (const std::string& l : option->get_lnames()) {
        if (name == "--" + l) return option;
      }
    }
    return nullptr;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    // A lone "-" (standard input or output) and every argument not starting with '-' are values or
    // addresses, not options.
    if (arg.size() < 2 || arg[0] != '-') continue;
    // Only long options carry "=value"; "--output=dl/" is looked up as "--output".
    const size_t equals = arg.starts_with("--") ? arg.find('=') : std::string_view::npos;
    const std::string_view name = arg.substr(0, equals);
    if (const CLI::Option* option = ours(name)) {
      const bool takesValue = option->get_items_expected_min() > 0;
      // An option given without "=" takes the next argument as its value, which is stepped over
      // here so that "-o -" or a header value starting with '-' is not read as an option.
      if (takesValue && equals == std::string_view::npos && i + 1 < argc) {
        const std::string_view value = argv[++i];
        if ((name == "-o" || name == "--output" || name == "-i" || name == "--input-file") &&
            LooksLikeAddress(value)) {
          *error = std::string(name) + " takes a path, and '" + WithoutLogin(value) +
                   "' is an address: give " + std::string(name) + " PATH, then the address";
          return false;
        }
      }
      continue;
    }
    // "-n5" and "-qv" are ours for the parser to read.
    if (!arg.starts_with("--") && arg.size() > 2 && ours(arg.substr(0, 2))) continue;
    // Any dash argument the parser would not know ends the scan here, with a hint when it is in
    // kForeignOptions.
    for (const ForeignOption& foreign : kForeignOptions) {
      if (name == foreign.name) {
        *error = "unknown option '" + std::string(name) + "': " + foreign.hint;
        return false;
      }
    }
    *error = "unknown option '" + std::string(name) + "'";
    return false;
  }
  return true;
}

// Words of a text, wrapped to lines of at most `width` columns after an
// indent of `indent` blanks (the first line's indent is the caller's).
std::string Wrapped(const std::string& text, size_t firstRoom, size_t indent, size_t width) {
  std::string out;
  size_t room = firstRoom;
  size_t used = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    at = end + 1;
    if (word.empty()) continue;
    if (used > 0 && used + 1 + word.size() > room) {
      out += "\n" + std::string(indent, ' ');
      room = width - indent;
      used = 0;
    }
    if (used > 0) {
      out += ' ';
      ++used;
    }
    out += word;
    used += word.size();
  }
  return out;
}

// --help: the options as a person reads them, within 80 columns: names, the
// argument's name and what the option does, with its default.
std::string HelpText(const CLI::App& app) {
  constexpr size_t kWidth = 80;
  constexpr size_t kColumn = 28;
  std::string out =
      "Usage: zorvane-get [OPTIONS] URL...\n"
      "       zorvane-get [OPTIONS] -i FILE\n"
      "       zorvane-get [OPTIONS] --share-link LINK\n\n" +
      Wrapped(app.get_description(), kWidth, 0, kWidth) + "\n\nOptions:\n";
  for (const CLI::Option* option : app.get_options()) {
    if (option->get_positional()) continue;
    std::string names;
    for (const std::string& s : option->get_snames()) names += (names.empty() ? "-" : ", -") + s;
    for (const std::string& l : option->get_lnames()) names += (names.empty() ? "--" : ", --") + l;
    if (option->get_items_expected_min() > 0) {
      // The validators have no descriptions: the name is the argument's alone.
      names += " " + option->get_type_name();
    }
    std::string line = "  " + names;
    // "  -o, --output PATH" is 19 columns and is padded to column 28; names that leave fewer than
    // two blanks before that column put the description on the next line, indented to 28.
    if (line.size() + 2 > kColumn) {
      line += "\n" + std::string(kColumn, ' ');
    } else {
      line += std::string(kColumn - line.size(), ' ');
    }
    std::string description = option->get_description();
    // Options with capture_default_str show their default, such as [.] for -o or [rename] for
    // --on-exists.
    if (!option->get_default_str().empty()) description += " [" + option->get_default_str() + "]";
    out += line + Wrapped(description, kWidth - kColumn, kColumn, kWidth) + "\n";
  }
  out += "\n" + app.get_footer() + "\n";
  return out;
}
}  // namespace

// The suffix means powers of 1024: "1.5k" gives 1536, "2M" gives 2097152. The product is cut to an
// int, and a positive rate below 1 byte/s, such as "0.5", is raised to 1 so it does not read as 0.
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
  // Checked before the cast, since converting a value outside int's range is undefined.
  if (bytes > INT_MAX) {
    *error = "rate " + std::string(text) + " is more than the engine can hold (" +
             std::to_string(INT_MAX) + " bytes/s)";
    return false;
  }
  *bytesPerSecond = static_cast<int>(bytes);
  if (bytes > 0 && *bytesPerSecond == 0) *bytesPerSecond = 1;
  return true;
}

// Here the suffixes mean powers of 1000 and the result is rounded: "2.5M" gives 2500000, while
// "0.4" rounds to 0 and is refused. The upper end, 1e15, is the 1000000G of the message.
bool ParseBitRate(std::string_view text, std::int64_t* bitsPerSecond, std::string* error) {
  long double multiplier = 1;
  std::string_view number = text;
  if (!number.empty()) {
    switch (number.back()) {
      case 'k': case 'K': multiplier = 1e3L; break;
      case 'm': case 'M': multiplier = 1e6L; break;
      case 'g': case 'G': multiplier = 1e9L; break;
      default: break;
    }
    if (multiplier != 1) number.remove_suffix(1);
  }
  long double value = 0;
  if (!ParseDecimal(number, &value)) {
    *error = "bad bit rate '" + std::string(text) + "': expected bits/s, such as 800k or 2.5M";
    return false;
  }
  const long double bits = std::round(value * multiplier);
  if (bits < 1 || bits > 1e15L) {
    *error = "bit rate " + std::string(text) + " is outside 1 bit/s to 1000000G";
    return false;
  }
  *bitsPerSecond = static_cast<std::int64_t>(bits);
  return true;
}

// "2.5" gives 2500 ms; "0.0004" rounds to 0 ms and is refused, so every accepted time is at least
// 1 ms.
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

// A tab is allowed, as HTTP field values allow it; a carriage return or line feed gets its own
// message because it would start another header line.
bool CheckHeaderValue(std::string_view value, std::string* error) {
  for (char c : value) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
      *error = c == '\r' || c == '\n' ? "line breaks are refused"
                                      : "control characters are refused";
      return false;
    }
  }
  return true;
}

// "X-Token:  abc\t" becomes "X-Token: abc": the value is checked before the blanks around it are
// cut, and the name keeps the case as typed. An empty value gives "X-Token: ".
bool CheckHeader(std::string_view text, std::string* header, std::string* error) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    *error = "expected 'Name: value'";
    return false;
  }
  const std::string_view name = text.substr(0, colon);
  std::string_view value = text.substr(colon + 1);
  if (name.empty()) {
    *error = "the header has no name";
    return false;
  }
  for (char c : name) {
    if (!IsTokenChar(c)) {
      *error = "'" + Printable(name) + "' is not a header name";
      return false;
    }
  }
  for (const OwnHeader& own : kOwnHeaders) {
    if (Lower(name) == own.name) {
      *error = std::string(name) + " is refused: " + own.instead;
      return false;
    }
  }
  if (!CheckHeaderValue(value, error)) return false;
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  *header = std::string(name) + ": " + std::string(value);
  return true;
}

// Returns kDone after --help or --version, kUsageError with the message in *error, or kRun with
// out->jobs holding one job per download.
ParseOutcome ParseCommandLine(int argc, const char* const* argv, CliOptions* out,
                              std::string* error) {
  // Done before any parsing, so no later error message that quotes arguments can show a password.
  if (MentionsPassword(argc, argv)) {
    *error = "passwords are not taken from the command line, where other users can see "
             "them: set ZORVANE_FTP_PASSWORD or ZORVANE_HTTP_PASSWORD, or answer the prompt";
    return ParseOutcome::kUsageError;
  }

  CLI::App app{"Downloads http, https, ftp, mms or rtsp addresses with several connections.",
               "zorvane-get"};
  app.set_version_flag("--version", "zorvane-get " ZORVANE_VERSION);
  app.footer(
      "Several addresses are downloaded one after another into the -o folder.\n"
      "An input file holds one address a line; an indented out=NAME line under an\n"
      "address names its file in the -o folder, checksum=ALGORITHM=HEX gives its\n"
      "digest. Blank lines and lines starting with # are skipped. The downloads run\n"
      "one after another.\n"
      "The FTP password is read from ZORVANE_FTP_PASSWORD, the HTTP password of\n"
      "--http-user from ZORVANE_HTTP_PASSWORD, or from ~/.netrc (a machine entry\n"
      "with that login); either is otherwise asked for without echo. Without a user\n"
      "given, ~/.netrc's login and password for the host are used.\n"
      "http_proxy, https_proxy, all_proxy and no_proxy are read as curl reads them\n"
      "(HTTP_PROXY in upper case is not).\n"
      "Exit status: 0 every download complete, 1 failed, 2 usage error, 3 checksum\n"
      "mismatch (the file is kept), 130 interrupted. With several addresses or an\n"
      "input file: the status of the first download that did not complete.");

  std::vector<std::string> urls;
  std::string url;
  std::string inputFile;
  std::string output = ".";
  std::string rate;
  std::string connectTimeout;
  std::string retryWait;
  std::string sendTimeout;
  std::string replyTimeout;
  std::string proxy;
  std::string referer;
  std::string userAgent;
  std::vector<std::string> headers;
  std::string checksum;
  std::string onExists = "rename";
  std::string shareLink;
  // Every positional argument goes into urls.
  auto* urlOption = app.add_option("url", urls, "Addresses to download")->type_name("URL");
  auto* shareLinkOption =
      app.add_option("--share-link", shareLink,
                     "A video player's share link (http://...swf) instead of URL: the "
                     "desktop program's link check and address rules give the video's "
                     "address, and -o FOLDER/NAME saves it as NAME.mp4")
          ->type_name("LINK");
  // excludes makes CLI11 raise a parse error when both are given, reported as a usage error below.
  urlOption->excludes(shareLinkOption);
  auto* inputFileOption =
      app.add_option("-i,--input-file", inputFile,
                     "Download the addresses listed in FILE (- reads standard input)")
          ->type_name("FILE");
  inputFileOption->excludes(shareLinkOption);
  app.add_option("-o,--output", output,
                 "Folder to save in (the server's name is used), file path, or - for "
                 "standard output")
      ->type_name("PATH")
      ->capture_default_str();
  // The default shown by --help is the value out->workers holds before parsing.
  app.add_option("-n,--workers", out->workers, "Connections used at once")
      ->type_name("N")
      ->check(CLI::Range(1, kMaxWorkers).description(""))
      ->capture_default_str();
  app.add_option("--tries", out->tries, "Reconnects of each connection before it gives up")
      ->type_name("N")
      ->check(CLI::Range(1, 999).description(""))
      ->capture_default_str();
  app.add_option("--retry-wait", retryWait,
                 "Wait between a failure and each next try [1, doubling up to 5]")
      ->type_name("SECONDS");
  app.add_option("--limit-rate", rate, "Overall speed limit in bytes/s (k, M, G suffixes)")
      ->type_name("RATE");
  auto* proxyOption =
      app.add_option("--proxy", proxy,
                     "HTTP proxy for http and https, instead of the environment's; "
                     "USER:PASSWORD@ gives it credentials (never shown)")
          ->type_name("[http://][USER:PASSWORD@]HOST[:PORT]");
  app.add_flag("--no-proxy", out->noProxy,
               "Use no proxy from the environment (http_proxy, https_proxy, all_proxy)")
      ->excludes(proxyOption);
  app.add_option("--referer", referer, "Referer sent with HTTP requests")->type_name("TEXT");
  app.add_option("--user-agent", userAgent, "User-Agent sent with HTTP requests")
      ->type_name("TEXT");
  // Each -H takes exactly one value, so the arguments after it are not taken as further headers.
  app.add_option("-H,--header", headers, "Extra HTTP request header; may be repeated")
      ->type_name("'NAME: VALUE'")
      ->allow_extra_args(false);
  app.add_option("--checksum", checksum,
                 "Check the saved file: sha-256, sha-1 or md5 and the digest in hex")
      ->type_name("ALGORITHM=HEX");
  app.add_option("--connect-timeout", connectTimeout, "Connect time-out [20]")
      ->type_name("SECONDS");
  app.add_option("--send-timeout", sendTimeout, "Send time-out [20]")
      ->type_name("SECONDS");
  app.add_option("--reply-timeout", replyTimeout,
                 "Time-out while waiting for a reply or data [20]")
      ->type_name("SECONDS");
  app.add_option("--ftp-user", out->ftpUser, "FTP user name [anonymous]")
      ->type_name("USER");
  app.add_option("--http-user", out->httpUser,
                 "http/https: user name for Basic authentication, sent only to the address's "
                 "host when it asks")
      ->type_name("USER");
  std::string netrcFile;
  auto* netrcOption =
      app.add_option("--netrc-file", netrcFile,
                     "Logins and passwords of http, https and ftp hosts from FILE instead "
                     "of ~/.netrc")
          ->type_name("FILE");
  app.add_flag("--no-netrc", out->noNetrc, "Read no .netrc file")->excludes(netrcOption);
  app.add_option("--ca-certificate", out->caCertificate,
                 "https: also trust the CA certificates in this PEM file")
      ->type_name("FILE");
  app.add_flag("--insecure", out->insecure,
               "https: do not check the server's certificate (unsafe)");
  app.add_flag("--location-trusted", out->locationTrusted,
               "Send -H Authorization, Cookie and Proxy-Authorization along redirects to "
               "other hosts too (by default only to the address's own scheme, host and port)");
  app.add_flag("--allow-https-downgrade", out->allowHttpsDowngrade,
               "Follow a redirect from https to http (refused by default); no credentials "
               "or secure cookies go over it");
  app.add_option("--on-exists", onExists,
                 "When the file exists: rename (numbered name), overwrite, abort or ask")
      ->type_name("ACTION")
      ->check(CLI::IsMember({"rename", "overwrite", "abort", "ask"}).description(""))
      ->capture_default_str();
  app.add_flag("-c,--continue", out->continuePartial,
               "Take an existing file that has no control file as the start of the "
               "download and fetch the rest (the server must take ranges)");
  app.add_flag("-N,--timestamping", out->timestamping,
               "Download only when the server's file is newer than the saved one "
               "(If-Modified-Since), and replace it then; implies -R");
  app.add_flag("-R,--remote-time", out->remoteTime,
               "Give the saved file the server's Last-Modified time");
  std::string loadCookies;
  std::string saveCookies;
  app.add_option("--load-cookies", loadCookies,
                 "http/https: send the cookies of this Netscape cookie file (as curl and "
                 "wget write it) where they belong")
      ->type_name("FILE");
  auto* saveCookiesOption =
      app.add_option("--save-cookies", saveCookies,
                     "Write the cookies to this file at the end (private to you); without "
                     "--keep-session-cookies, those that end with the session are left out")
          ->type_name("FILE");
  app.add_flag("--keep-session-cookies", out->keepSessionCookies,
               "Write session cookies as well")
      ->needs(saveCookiesOption);
  app.add_flag("--json", out->json,
               "Print a JSON object per download on stdout");
  app.add_flag("--fixed-blocks", out->fixedBlocks,
               "Keep the blocks as first laid out: a connection that finishes early "
               "does not take over half of a slower one's block");
  app.add_flag("--stream,--hls", out->stream,
               "Take the address as an HLS playlist or DASH manifest and save its stream "
               "as one file, whatever the address's name (one ending in .m3u8 or .mpd is "
               "taken so anyway)");
  std::string maxBandwidth;
  app.add_option("--max-bandwidth", maxBandwidth,
                 "Streams: take the variant (DASH: the video and the audio) with the "
                 "highest bandwidth not above this many bits/s (k, M, G: powers of 1000), "
                 "or the highest of all when none is that low")
      ->type_name("BITS");
  app.add_flag("--live", out->live,
               "Streams: record a live HLS playlist (one without EXT-X-ENDLIST) until "
               "Ctrl-C or its end, and save what arrived; without it a live stream is refused");
  app.add_flag("--list-variants", out->listVariants,
               "Print the variants of an HLS master playlist, or the video and audio "
               "of a DASH manifest, with their bandwidth and resolution; download nothing");
  bool ipv4Only = false;
  bool ipv6Only = false;
  auto* ipv4 = app.add_flag("-4,--inet4-only", ipv4Only,
                            "Connect to the IPv4 addresses of host names only");
  app.add_flag("-6,--inet6-only", ipv6Only, "Connect to the IPv6 addresses of host names only")
      ->excludes(ipv4);
  bool verboseFlag = false;
  bool quietFlag = false;
  auto* verbose = app.add_flag("-v,--verbose", verboseFlag, "Print the engine's log on stderr");
  auto* quiet = app.add_flag("-q,--quiet", quietFlag, "Print errors only");
  quiet->excludes(verbose);

  // Before app.parse, so that habits and addresses given to -o or -i get a specific hint instead
  // of CLI11's general message.
  if (!CheckArgumentsForHabits(app, argc, argv, error)) return ParseOutcome::kUsageError;
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    // Help goes to standard output and ends the program with status 0.
    WriteAll(Stream::kOut, HelpText(app));
    return ParseOutcome::kDone;
  } catch (const CLI::CallForVersion& e) {
    // app.exit prints the version text set by set_version_flag.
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
  // count says how often an option was given, 0 when never.
  const bool fromShareLink = app.count("--share-link") > 0;
  const bool urlGiven = app.count("url") > 0 || fromShareLink;
  out->fromInputFile = app.count("--input-file") > 0;
  if (!urls.empty()) url = urls.front();
  // Set whenever more than one download may follow.
  out->listed = out->fromInputFile || urls.size() > 1;
  // Equal means both sources were given or neither: an address with -i is refused as both, no
  // address and no -i as neither.
  if (urlGiven == out->fromInputFile) {
    return fail(urlGiven ? "give an address or --input-file, not both"
                         : "an address, --share-link or --input-file is required");
  }
  if (fromShareLink) {
    const share_link::LinkVerdict verdict = share_link::CheckLink(shareLink);
    if (verdict != share_link::LinkVerdict::kPasses) {
      return fail(share_link::MessageFor(verdict).text);
    }
    // The derived address replaces url; urls stays empty, as --share-link excludes it.
    url = share_link::VideoAddressFor(shareLink);
  }
  if (!rate.empty() && !ParseByteRate(rate, &out->speedLimit, &why)) {
    return fail("--limit-rate: " + why);
  }
  if (!maxBandwidth.empty() && !ParseBitRate(maxBandwidth, &out->maxBandwidth, &why)) {
    return fail("--max-bandwidth: " + why);
  }
  // The four times are read the same way into milliseconds; those not given keep the defaults in
  // *out.
  const std::pair<std::string*, int*> timeouts[] = {{&connectTimeout, &out->connectTimeoutMs},
                                                    {&sendTimeout, &out->sendTimeoutMs},
                                                    {&replyTimeout, &out->replyTimeoutMs},
                                                    {&retryWait, &out->retryWaitMs}};
  const char* timeoutNames[] = {"--connect-timeout", "--send-timeout", "--reply-timeout",
                                "--retry-wait"};
  // 4 is the number of entries in both arrays.
  for (size_t i = 0; i < 4; ++i) {
    if (!timeouts[i].first->empty() && !ParseSeconds(*timeouts[i].first, timeouts[i].second, &why)) {
      return fail(std::string(timeoutNames[i]) + ": " + why);
    }
  }
  // A wait the user named holds for every retry.
  if (!retryWait.empty()) out->retryBackoffMs = 0;
  if (app.count("--proxy") > 0) {
    std::string hostPort;
    // ParseProxyAddress only checks the text here; the host and port it yields are dropped and the
    // text as given is kept.
    if (!ParseProxyAddress(proxy, &hostPort, &why)) return fail("--proxy: " + why);
    out->proxy = proxy;
  }
  if (app.count("--referer") > 0) out->referer = referer;
  if (app.count("--netrc-file") > 0) {
    if (netrcFile.empty()) return fail("--netrc-file: the path is empty");
    out->netrcFile = netrcFile;
  }
  // The file is opened once now so a missing or unreadable one fails before any download starts.
  if (!out->caCertificate.empty()) {
    if (out->insecure) return fail("--ca-certificate and --insecure contradict each other");
    if (std::string reason; !CanReadFile(out->caCertificate, &reason)) {
      return fail("--ca-certificate: cannot read " + out->caCertificate + ": " + reason);
    }
  }

  // count tells an explicit empty --user-agent apart from none, so the empty text is refused
  // instead of ignored.
  if (app.count("--user-agent") > 0) {
    if (userAgent.empty()) return fail("--user-agent: the text is empty");
    if (!CheckHeaderValue(userAgent, &why)) return fail("--user-agent: " + why);
    out->userAgent = userAgent;
  }
  for (const std::string& text : headers) {
    std::string header;
    if (!CheckHeader(text, &header, &why)) {
      return fail("--header '" + Printable(text) + "': " + why);
    }
    // Two Authorization lines would leave the server to pick one.
    const std::string_view name = std::string_view(header).substr(0, header.find(':'));
    if (!out->httpUser.empty() && name.size() == 13 &&
        std::equal(name.begin(), name.end(), "authorization",
                   [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; })) {
      return fail("--header Authorization and --http-user cannot go together");
    }
    out->headers.push_back(std::move(header));
  }

  if (!out->httpUser.empty() && !CheckHttpUser(out->httpUser, &why)) {
    return fail("--http-user: " + why);
  }
  if (out->ftpUser.size() > kMaxFtpUser) {
    return fail("the FTP user name is longer than " + std::to_string(kMaxFtpUser) +
                " characters");
  }
  // IsMember has already limited the text to these four words, so the last branch is "rename".
  out->onExists = onExists == "abort"       ? OnExists::kAbort
                  : onExists == "ask"       ? OnExists::kAsk
                  : onExists == "overwrite" ? OnExists::kOverwrite
                                            : OnExists::kRename;
  // 0 allows both families; the two flags exclude each other in the parser.
  out->addressFamily = ipv4Only ? 4 : ipv6Only ? 6 : 0;
  if (out->timestamping && out->continuePartial) {
    return fail("-N replaces a file that is older, -c continues it: give one of them");
  }
  // -N implies -R, as its help text says.
  if (out->timestamping) out->remoteTime = true;
  if (app.count("--load-cookies") > 0) {
    if (loadCookies.empty()) return fail("--load-cookies: the path is empty");
    out->loadCookies = loadCookies;
  }
  if (app.count("--save-cookies") > 0) {
    if (saveCookies.empty()) return fail("--save-cookies: the path is empty");
    out->saveCookies = saveCookies;
  }
  // -v and -q exclude each other in the parser, so at most one of them is set here.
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
  out->toStdout = output == "-";
  // These checks come before the -o - block, since --list-variants sets toStdout below and would
  // otherwise get that block's messages.
  if (out->listVariants) {
    if (app.count("--output") > 0) {
      return fail("--list-variants prints a list and saves nothing; drop -o");
    }
    if (out->fromInputFile || urls.size() > 1 || fromShareLink) {
      return fail("--list-variants lists one stream address; give one");
    }
    if (!checksum.empty()) return fail("--list-variants saves nothing to check");
    if (out->continuePartial || out->timestamping || out->remoteTime) {
      return fail("-c, -N and -R are about a saved file; --list-variants saves none");
    }
    // The playlist's bytes come the way -o -'s do, into memory.
    out->toStdout = true;
    // Cleared so that the -o - block below does not refuse --stream given with --list-variants.
    out->stream = false;
  }
  if (out->toStdout) {
    if (out->fromInputFile || urls.size() > 1) {
      return fail("-o - writes one download to standard output; give one address");
    }
    if (!checksum.empty()) return fail("--checksum checks a saved file; -o - saves none");
    if (out->stream) return fail("--stream saves a stream into a file; it cannot go with -o -");
    if (out->continuePartial) return fail("-c continues a file; -o - saves none");
    if (out->timestamping || out->remoteTime) {
      return fail("-N and -R are about a saved file; -o - saves none");
    }
  }

  // The address, its FTP user and its checksum; the local path is left to the caller.
  auto makeJob = [&](const std::string& text, const std::string& checksumText, DownloadJob* job,
                     std::string* reason) {
    // CheckAddress fills job->address; everything below reads from it.
    if (!CheckAddress(text, &job->address, reason)) return false;
    job->ftpUser = out->ftpUser;
    if (!job->address.user.empty()) {
      if (!out->ftpUser.empty() && out->ftpUser != job->address.user) {
        *reason = "the address names user '" + job->address.user + "' but --ftp-user says '" +
                  out->ftpUser + "'";
        return false;
      }
      job->ftpUser = job->address.user;
    }
    // Only http and https jobs carry the Basic user.
    if (job->address.scheme == "http" || job->address.scheme == "https") {
      job->httpUser = out->httpUser;
    }
    ProxyChoice proxyChoice;
    // Chosen per address, as the scheme, the host and no_proxy all bear on whether and which proxy
    // applies.
    if (!ChooseProxy(job->address, out->proxy, out->noProxy, ProcessEnvironment(), &proxyChoice,
                     reason)) {
      return false;
    }
    job->proxy = proxyChoice.proxy;
    job->proxySource = proxyChoice.source;
    // Checked again because the address's user may have replaced --ftp-user above.
    if (job->ftpUser.size() > kMaxFtpUser) {
      *reason = "the FTP user name is longer than " + std::to_string(kMaxFtpUser) + " characters";
      return false;
    }
    if (!checksumText.empty()) {
      ExpectedChecksum expected;
      if (!ParseChecksum(checksumText, &expected, reason)) {
        *reason = (out->fromInputFile ? "checksum=: " : "--checksum: ") + *reason;
        return false;
      }
      job->checksum = expected;
    }
    return true;
  };

  // Several addresses: each is saved in the -o folder under the name ResolveOutput gives it.
  if (urls.size() > 1) {
    if (!checksum.empty()) {
      return fail("--checksum goes with one address; for several, give checksum= under each "
                  "address of an input file");
    }
    if (output.empty() ||
        !(IsFolderSeparator(output.back()) || KindOfPath(output) == PathKind::kFolder)) {
      return fail("with several addresses, -o names a folder (end it with '" +
                  std::string(1, kPathSeparator) + "')");
    }
    for (const std::string& text : urls) {
      DownloadJob job;
      // WithoutLogin keeps the address's password out of the message.
      if (!makeJob(text, "", &job, &why)) return fail(WithoutLogin(text) + ": " + why);
      if (!ResolveOutput(output, job.address, &job.localPath, &why)) return fail(why);
      out->jobs.push_back(std::move(job));
    }
    return ParseOutcome::kRun;
  }

  // One address, from a URL or --share-link.
  if (!out->fromInputFile) {
    DownloadJob job;
    if (!makeJob(url, checksum, &job, &why)) return fail(why);
    if (out->toStdout) {
      job.localPath = "-";  // no file is made; the engine wants a name all the same
      out->jobs.push_back(std::move(job));
      return ParseOutcome::kRun;
    }
    if (!ResolveOutput(output, job.address, &job.localPath, &why)) return fail(why);
    out->jobs.push_back(std::move(job));
    return ParseOutcome::kRun;
  }

  if (!checksum.empty()) {
    return fail("--checksum goes with one address; in an input file, give checksum= under "
                "each address");
  }
  // The answers would be read from the same standard input the list was read from.
  if (inputFile == "-" && out->onExists == OnExists::kAsk) {
    return fail("--on-exists ask reads its answers from standard input, which holds the list");
  }
  if (output.empty() ||
      !(IsFolderSeparator(output.back()) || KindOfPath(output) == PathKind::kFolder)) {
    return fail("with --input-file, -o names a folder (end it with '" +
                std::string(1, kPathSeparator) + "')");
  }
  // "dl", an existing folder, becomes "dl/", so that out= names can be appended as they stand.
  const std::string folder = IsFolderSeparator(output.back()) ? output : output + kPathSeparator;

  std::string text;
  if (!ReadInputText(inputFile, &text, &why)) return fail("--input-file: " + why);
  std::vector<InputEntry> entries;
  if (!ParseInputList(text, &entries, &why)) return fail(inputFile + ": " + why);
  for (const InputEntry& entry : entries) {
    auto entryFail = [&](const std::string& reason) {
      return fail(inputFile + ": line " + std::to_string(entry.line) + ": " + reason);
    };
    DownloadJob job;
    if (!makeJob(entry.address, entry.checksum.value_or(""), &job, &why)) return entryFail(why);
    std::string target = folder;
    if (entry.out) {
      const std::string& name = *entry.out;
      // A name starting with a separator, or one like "C:x" with a colon as its second character,
      // would leave the -o folder and is refused.
      if (IsFolderSeparator(name.front()) || (name.size() > 1 && name[1] == ':')) {
        return entryFail("out= names a file in the -o folder, not a whole path");
      }
      target += name;
    }
    // Without out= the folder alone is resolved and the server's name used; a name ending in a
    // separator is taken as a folder inside -o, which must exist.
    if (!ResolveOutput(target, job.address, &job.localPath, &why)) return entryFail(why);
    out->jobs.push_back(std::move(job));
  }
  return ParseOutcome::kRun;
}

}  // namespace zorvane::cli
