/*
 * Turns an engine Failure into one English sentence for the user. DescribeFailure calls Cause,
 * which switches on the failure code and builds text from the Failure's host, port, status,
 * detail, byte counts and system error. Certificate refusals go to Certificate, which looks the
 * problem up in kCertificates, and server replies go to ServerAnswered. DescribeFailure then
 * rewrites an unresolved name when -4 or -6 narrowed the lookup, and adds the number of tries when
 * retries ran out. No state is shared: each function reads only the Failure it is given.
 */
#include "cli/failure_text.h"

#include <cstring>

#include "cli/progress.h"
#include "net/tls.h"

namespace zorvane::cli {
namespace {

struct CertificateExplanation {
  CertificateProblem problem;
  const char* english;  // follows "the certificate of <host> "
  // True only for the self-signed and untrusted-issuer rows, where pointing at --ca-certificate is
  // appended to the text.
  bool anotherCaHelps;
};

// Certificate searches these rows in order. A problem value that matches no row gets the generic
// "was refused" text at the end of Certificate.
constexpr CertificateExplanation kCertificates[] = {
    {CertificateProblem::kExpired, "has expired", false},
    {CertificateProblem::kNotYetValid, "is not valid yet", false},
    {CertificateProblem::kWrongHost, "is for another host (wrong host)", false},
    {CertificateProblem::kSelfSigned, "is self-signed: its issuer is untrusted", true},
    {CertificateProblem::kUntrustedIssuer, "is from an untrusted issuer", true},
    {CertificateProblem::kOther, "was refused", false},
};

// Gives just the host when the port is 0 or negative. A host holding a colon that is not already
// bracketed is taken as an IPv6 literal, so "::1" with port 443 gives "[::1]:443", while "[::1]"
// is kept as it is. An empty host never reaches front(), because find returns npos first.
std::string HostPort(const Failure& f) {
  if (f.port <= 0) return f.host;
  const bool v6 = f.host.find(':') != std::string::npos && f.host.front() != '[';
  return (v6 ? "[" + f.host + "]" : f.host) + ":" + std::to_string(f.port);
}

// Adds ": detail" only when there is one, so ("the connection failed", "reset") gives "the
// connection failed: reset".
std::string WithDetail(std::string text, const std::string& detail) {
  return detail.empty() ? text : text + ": " + detail;
}

std::string Certificate(const Failure& f) {
  for (const CertificateExplanation& e : kCertificates) {
    // certificateProblem is held as an int, so the enum is cast to compare.
    if (static_cast<int>(e.problem) != f.certificateProblem) continue;
    std::string out = "the certificate of " + f.host + " " + e.english;
    // Only the catch-all row takes the engine's detail; the other rows' words already say what
    // went wrong.
    if (e.problem == CertificateProblem::kOther && !f.detail.empty()) out += ": " + f.detail;
    if (e.anotherCaHelps) out += " (--ca-certificate FILE trusts another CA)";
    return out;
  }
  return WithDetail("the certificate of " + f.host + " was refused", f.detail);
}

// Prefers the server's own reply text in detail over the bare status number. The hints depend on
// the status alone, whichever failure code routed here.
std::string ServerAnswered(const Failure& f) {
  std::string out = f.detail.empty() ? "server answered " + std::to_string(f.status)
                                     : "server answered " + f.detail;
  if (f.status == 401) out += " (--http-user USER gives credentials)";
  if (f.status == 407) out += " (the proxy wants credentials)";
  return out;
}

// Each code has its own case. The text at the end is reached only for a value that none of the
// cases name.
std::string Cause(const Failure& f) {
  switch (f.code) {
    case FailureCode::kNone: return "no failure";
    case FailureCode::kNameNotResolved: return "no such host: " + f.host;
    case FailureCode::kProxyNameNotResolved: return "no such proxy host: " + f.host;
    case FailureCode::kConnectionRefused: return "connection refused by " + HostPort(f);
    case FailureCode::kConnectTimedOut: return "connecting to " + HostPort(f) + " timed out";
    case FailureCode::kTimedOut: return "the server stopped sending (timed out)";
    case FailureCode::kConnectionClosed: return "the server closed the connection";
    case FailureCode::kNetworkError: return WithDetail("the connection failed", f.detail);
    case FailureCode::kRequestTooLong: return "the address is too long to send";
    case FailureCode::kHeadTooLong: return "the server's answer head is too long";
    case FailureCode::kHttpStatus: return ServerAnswered(f);
    case FailureCode::kServerBusy: return ServerAnswered(f) + " (busy; try again later)";
    case FailureCode::kCredentialsRefused:
      return f.detail.empty() ? "the server refused the user name or password"
                              : "the server refused the user name or password: " + f.detail;
    case FailureCode::kProxyRefused:
      // With no detail, the proxy's status number is shown instead.
      return "the proxy refused the tunnel: " +
             (f.detail.empty() ? std::to_string(f.status) : f.detail);
    case FailureCode::kTlsUnavailable:
      return f.detail.empty() ? "https is not supported by this build"
                              : "https needs OpenSSL, which cannot be loaded: " + f.detail;
    case FailureCode::kTlsSetup: return WithDetail("TLS could not be set up", f.detail);
    case FailureCode::kTlsHandshake: return WithDetail("the TLS handshake failed", f.detail);
    case FailureCode::kCertificateRejected: return Certificate(f);
    case FailureCode::kRedirectInvalid:
      return f.detail.empty() ? "a redirect without a location" : f.detail;
    case FailureCode::kTooManyRedirects:
      // Here status carries the redirect limit rather than a server reply, e.g. 20 gives "more
      // than 20".
      return "too many redirects (more than " + std::to_string(f.status) + ")";
    case FailureCode::kRedirectUnsupported:
      return WithDetail("a redirect the downloader cannot follow", f.detail);
    case FailureCode::kSizeUnknown: return "the server did not tell the file's size";
    case FailureCode::kInvalidLength:
      return f.detail.empty() ? "the server sent an invalid Content-Length" : f.detail;
    case FailureCode::kWrongRange:
      return WithDetail("the server sent other bytes than asked for", f.detail);
    case FailureCode::kFileChanged: return "the file changed on the server";
    case FailureCode::kValidatorsDiffer:
      return "the server gave different validators (ETag/Last-Modified) to different "
             "connections, so no two parts can be known to be of the same file";
    case FailureCode::kInsecureRedirect:
      return "refused a redirect from https to plain http (" + f.detail +
             "); --allow-https-downgrade follows it";
    case FailureCode::kRangesRefused:
      return WithDetail("the server cannot continue a transfer mid-file", f.detail);
    case FailureCode::kFtpReply: return ServerAnswered(f);
    case FailureCode::kNoSuchFile: return "no such file on the server";
    case FailureCode::kLoginFailed: return "the server did not let the user in";
    case FailureCode::kDataConnection:
      return WithDetail("the data connection could not be made", f.detail);
    case FailureCode::kTransferCut:
      return f.detail.empty() ? "the transfer was cut before the file's end" : f.detail;
    case FailureCode::kProtocolError:
      return f.detail.empty() ? "the server broke the protocol" : f.detail;
    case FailureCode::kPlaylistInvalid: return WithDetail("the playlist could not be read", f.detail);
    case FailureCode::kStreamRefused: return WithDetail("the stream cannot be downloaded", f.detail);
    case FailureCode::kRemuxFailed:
      return WithDetail("the segments could not be joined into one file", f.detail);
    // Here detail is the file's name, put before "could not be", and systemError is an errno value
    // that strerror renders when nonzero.
    case FailureCode::kLocalFile: {
      std::string out = "the local file " + (f.detail.empty() ? std::string() : f.detail + " ") +
                        "could not be created or written";
      if (f.systemError != 0) out += ": " + std::string(std::strerror(f.systemError));
      return out;
    }
    case FailureCode::kUnsafeLocalPath:
      return "refused to write to " + f.detail +
             ": it is a symbolic link or a special file, not a regular file";
    case FailureCode::kDiskFull:
      // need and have are byte counts shown through FormatBytes. With need 0, the plain "no space
      // left" text is used instead.
      if (f.need > 0) {
        return "not enough disk space: need " + FormatBytes(f.need) + ", have " +
               FormatBytes(f.have);
      }
      return "no space left on device";
    case FailureCode::kNameClash: return "no free name for the file beside " + f.detail;
    case FailureCode::kStopped: return "stopped";
    case FailureCode::kIncomplete: return "the task ended before the file was complete";
  }
  return "the download failed";
}

}  // namespace

// Example: kNameNotResolved with addressFamily 6 and host a.test gives "no such host, or no IPv6
// address for it (-6): a.test". Any addressFamily other than 4 or 6 keeps Cause's text.
std::string DescribeFailure(const Failure& failure, int addressFamily) {
  std::string out = Cause(failure);
  if (failure.code == FailureCode::kNameNotResolved && (addressFamily == 4 || addressFamily == 6)) {
    out = std::string("no such host, or no IPv") + (addressFamily == 4 ? "4" : "6") +
          " address for it (-" + (addressFamily == 4 ? "4" : "6") + "): " + failure.host;
  }
  // A single try adds nothing even when retries are used up. With tries 3 this appends " (gave up
  // after 3 tries)".
  if (failure.retriesUsedUp && failure.tries > 1) {
    out += " (gave up after " + std::to_string(failure.tries) + " tries)";
  }
  return out;
}

}  // namespace zorvane::cli
