#include "cli/failure_text.h"

#include "net/tls.h"

namespace zorvane::cli {
namespace {

struct CertificateExplanation {
  CertificateProblem problem;
  const char* english;  // follows "the certificate of <host> "
  bool anotherCaHelps;
};

constexpr CertificateExplanation kCertificates[] = {
    {CertificateProblem::kExpired, "has expired", false},
    {CertificateProblem::kNotYetValid, "is not valid yet", false},
    {CertificateProblem::kWrongHost, "is for another host (wrong host)", false},
    {CertificateProblem::kSelfSigned, "is self-signed: its issuer is untrusted", true},
    {CertificateProblem::kUntrustedIssuer, "is from an untrusted issuer", true},
    {CertificateProblem::kOther, "was refused", false},
};

constexpr const char* kTlsSetupPrefix = "TLS初始化失败: ";
constexpr const char* kHandshakePrefix = "TLS握手失败: ";
constexpr const char* kNoTlsHere = "此版本不支持HTTPS";

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// "[host]" and "(detail)" as the engine writes them after a certificate problem.
std::string Between(const std::string& text, char open, char close) {
  size_t begin = text.find(open);
  if (begin == std::string::npos) return {};
  size_t end = text.find(close, begin + 1);
  return end == std::string::npos ? std::string() : text.substr(begin + 1, end - begin - 1);
}

}  // namespace

std::string ExplainFailure(const std::string& line) {
  const std::string certificate = kCertificateFailurePrefix;
  if (StartsWith(line, certificate)) {
    const std::string rest = line.substr(certificate.size());
    for (const CertificateExplanation& e : kCertificates) {
      if (!StartsWith(rest, CertificateProblemText(e.problem))) continue;
      std::string out = "the certificate of " + Between(rest, '[', ']') + " " + e.english;
      if (e.problem == CertificateProblem::kOther) out += ": " + Between(rest, '(', ')');
      if (e.anotherCaHelps) out += " (--ca-certificate FILE trusts another CA)";
      return out;
    }
  }
  if (StartsWith(line, kTlsSetupPrefix)) {
    const std::string rest = line.substr(std::string(kTlsSetupPrefix).size());
    if (rest == kNoTlsHere) return "https is not supported by this build for Windows yet";
    return "TLS could not be set up: " + rest;
  }
  if (StartsWith(line, kHandshakePrefix)) {
    return "the TLS handshake failed: " + line.substr(std::string(kHandshakePrefix).size());
  }
  return line;
}

}  // namespace zorvane::cli
