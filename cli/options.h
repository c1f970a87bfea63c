// The command line of zorvane-get: its options, their parsing and the checks
// that turn them into the values a task is started with. Nothing here touches
// the network or starts the engine.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/address.h"
#include "cli/checksum.h"

namespace zorvane::cli {

enum class OnExists { kRename, kOverwrite, kAbort, kAsk };
enum class Verbosity { kQuiet, kNormal, kVerbose };

// One address to download and where it goes.
struct DownloadJob {
  CheckedAddress address;
  std::string localPath;  // for the engine: a file path, or a folder ending in "/"
  std::string ftpUser;    // empty: anonymous login
  std::string httpUser;   // http/https: Basic credentials' user; empty: none
  std::optional<std::string> proxy;  // host[:port] of the proxy it goes through; nullopt: direct
  std::string proxySource;  // "--proxy" or the environment variable that named the proxy
  std::optional<ExpectedChecksum> checksum;
};

struct CliOptions {
  std::vector<DownloadJob> jobs;  // the address given, or those of the input file, in order
  bool fromInputFile = false;
  // Several jobs, from an input file or the command line: each is named as it
  // starts and a summary follows them.
  bool listed = false;
  std::string output;  // as the user gave it
  // -o -: the file goes to standard output, in order; nothing is saved.
  bool toStdout = false;
  int workers = 5;
  int tries = 20;  // reconnects of each worker before it gives up
  int retryWaitMs = 5000;  // between a failure and the next try
  // Before a connection's first retry; each next one waits twice as long, up
  // to retryWaitMs. 0 (when --retry-wait is given): every retry waits retryWaitMs.
  int retryBackoffMs = 1000;
  int speedLimit = 0;  // bytes per second for the whole task; 0 = none
  std::optional<std::string> proxy;  // --proxy as typed; each job holds the proxy it uses
  bool noProxy = false;
  int addressFamily = 0;  // -4: 4, -6: 6; 0: a host name's addresses of both families  // --no-proxy: the environment's proxies are not used
  std::optional<std::string> referer;
  std::optional<std::string> userAgent;
  std::vector<std::string> headers;  // "Name: value", checked
  int connectTimeoutMs = 20000;
  int sendTimeoutMs = 20000;
  int replyTimeoutMs = 20000;
  std::string ftpUser;  // --ftp-user; each job holds the user it logs in with
  std::string httpUser;  // --http-user
  // Logins and passwords for http, https and ftp hosts: --netrc-file, or
  // the .netrc of the home folder when there is one; none with --no-netrc.
  std::optional<std::string> netrcFile;
  bool noNetrc = false;
  std::string caCertificate;  // https: extra trust anchors (PEM); empty: none
  bool insecure = false;      // https: the server's certificate is not checked
  bool locationTrusted = false;      // -H secrets go along redirects to other hosts
  bool allowHttpsDowngrade = false;  // a redirect from https to http is followed
  OnExists onExists = OnExists::kRename;
  // -c: an existing file without a control file is the download's start.
  bool continuePartial = false;
  // -N: fetched only when the server's file is newer than the saved one,
  // which it then replaces; implies remoteTime.
  bool timestamping = false;
  // -R: the saved file takes the server's Last-Modified as its time.
  bool remoteTime = false;
  // Netscape cookie files: read before the first download, written after
  // the last; session cookies written only with keepSessionCookies.
  std::optional<std::string> loadCookies;
  std::optional<std::string> saveCookies;
  bool keepSessionCookies = false;
  Verbosity verbosity = Verbosity::kNormal;
  bool json = false;  // a JSON line per download on stdout; the rest on stderr
  // Blocks as first laid out and open-ended block requests; otherwise idle
  // workers split the block with the most left and requests are closed.
  bool fixedBlocks = false;
  // Take every http(s) address as an HLS playlist, whatever its name.
  bool stream = false;
  // Streams: the variant (or representation) with the highest bandwidth not
  // above this, in bits per second; 0: the highest of all.
  std::int64_t maxBandwidth = 0;
  bool live = false;  // a live HLS playlist is recorded until Ctrl-C or its end
  // Print the variants (representations) a stream address offers, download
  // nothing else. Goes with toStdout: the playlist's bytes come as -o -'s do.
  bool listVariants = false;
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
// "800000", "800k", "2.5M", "1G": a bit rate in bits per second; k, M and G
// are powers of 1000, as stream bandwidths are counted. Refuses 0 and what
// is above 10^15.
bool ParseBitRate(std::string_view text, std::int64_t* bitsPerSecond, std::string* error);
// Seconds, with an optional fraction, as milliseconds (at least 1).
bool ParseSeconds(std::string_view text, int* milliseconds, std::string* error);
// Decides the engine's local path for -o: an existing folder or a text ending
// in "/" is a folder the engine names the file in; anything else is a file in
// an existing folder. The folder must exist and take new files.
bool ResolveOutput(const std::string& output, const CheckedAddress& address,
                   std::string* localPath, std::string* error);
// Checks a -H text, "Name: value", and gives the header line as it is sent:
// the name, ": " and the value without surrounding blanks. Refuses names that
// are not HTTP tokens, control characters (line breaks would start a line of
// their own) and the headers that the engine writes itself.
bool CheckHeader(std::string_view text, std::string* header, std::string* error);
// A --user-agent text: printable, not empty.
bool CheckHeaderValue(std::string_view value, std::string* error);

}  // namespace zorvane::cli
