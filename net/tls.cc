// What every platform's TLS shares: the texts of certificate problems.
#include "net/tls.h"

namespace zorvane {

const char* CertificateProblemText(CertificateProblem problem) {
  switch (problem) {
    case CertificateProblem::kNone: return "";
    case CertificateProblem::kExpired: return "证书已过期";
    case CertificateProblem::kNotYetValid: return "证书尚未生效";
    case CertificateProblem::kWrongHost: return "证书与主机名不符";
    case CertificateProblem::kSelfSigned: return "自签名证书不受信任";
    case CertificateProblem::kUntrustedIssuer: return "证书颁发者不受信任";
    case CertificateProblem::kOther: return "证书无效";
  }
  return "证书无效";
}

}  // namespace zorvane
