// TLS through Schannel (SSPI) over the socket layer's sockets. Schannel only
// transforms bytes: this file moves them through the non-blocking socket in
// the layer's slices, and checks the server's certificate itself with the
// system's chain engine (CertGetCertificateChain and the SSL policy), since
// Schannel is told to leave that to the program.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wincrypt.h>
#define SECURITY_WIN32
#include <security.h>
// SCH_CREDENTIALS and TLS_PARAMETERS are declared only with this.
#define SCHANNEL_USE_BLACKLISTS
#include <subauth.h>
#include <schannel.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include "net/wide_text-win32.h"
#include "net/socket.h"
#include "net/tls.h"

namespace zorvane {

namespace {

// The name of a security status, with its number, for the log.
std::string StatusName(SECURITY_STATUS status) {
  struct Named {
    SECURITY_STATUS status;
    const char* name;
  };
  static constexpr Named kNames[] = {
      {SEC_E_ILLEGAL_MESSAGE, "SEC_E_ILLEGAL_MESSAGE"},
      {SEC_E_ALGORITHM_MISMATCH, "SEC_E_ALGORITHM_MISMATCH"},
      {SEC_E_UNSUPPORTED_FUNCTION, "SEC_E_UNSUPPORTED_FUNCTION"},
      {SEC_E_INTERNAL_ERROR, "SEC_E_INTERNAL_ERROR"},
      {SEC_E_DECRYPT_FAILURE, "SEC_E_DECRYPT_FAILURE"},
      {SEC_E_MESSAGE_ALTERED, "SEC_E_MESSAGE_ALTERED"},
      {SEC_E_INVALID_TOKEN, "SEC_E_INVALID_TOKEN"},
      {SEC_E_INVALID_HANDLE, "SEC_E_INVALID_HANDLE"},
      {SEC_E_WRONG_PRINCIPAL, "SEC_E_WRONG_PRINCIPAL"},
      {SEC_E_CERT_EXPIRED, "SEC_E_CERT_EXPIRED"},
      {SEC_E_UNTRUSTED_ROOT, "SEC_E_UNTRUSTED_ROOT"},
      {SEC_E_CERT_UNKNOWN, "SEC_E_CERT_UNKNOWN"},
      {SEC_E_NO_CREDENTIALS, "SEC_E_NO_CREDENTIALS"},
      {SEC_E_INSUFFICIENT_MEMORY, "SEC_E_INSUFFICIENT_MEMORY"},
      {SEC_E_BUFFER_TOO_SMALL, "SEC_E_BUFFER_TOO_SMALL"},
      {SEC_E_CONTEXT_EXPIRED, "SEC_E_CONTEXT_EXPIRED"},
      {SEC_E_OUT_OF_SEQUENCE, "SEC_E_OUT_OF_SEQUENCE"},
      {SEC_E_UNKNOWN_CREDENTIALS, "SEC_E_UNKNOWN_CREDENTIALS"},
      {SEC_E_TARGET_UNKNOWN, "SEC_E_TARGET_UNKNOWN"},
      {SEC_E_INCOMPLETE_MESSAGE, "SEC_E_INCOMPLETE_MESSAGE"},
      {SEC_I_INCOMPLETE_CREDENTIALS, "SEC_I_INCOMPLETE_CREDENTIALS"},
      {SEC_I_RENEGOTIATE, "SEC_I_RENEGOTIATE"},
  };
  char number[16];
  std::snprintf(number, sizeof number, "0x%08lX", static_cast<unsigned long>(status));
  for (const Named& n : kNames) {
    if (n.status == status) return std::string(n.name) + " (" + number + ")";
  }
  return std::string("SSPI status ") + number;
}

// The name of a certificate policy error, with its number, for the log.
std::string PolicyErrorName(DWORD error) {
  struct Named {
    DWORD error;
    const char* name;
  };
  static constexpr Named kNames[] = {
      {static_cast<DWORD>(CERT_E_EXPIRED), "CERT_E_EXPIRED: a certificate is outside its validity period"},
      {static_cast<DWORD>(CERT_E_CN_NO_MATCH), "CERT_E_CN_NO_MATCH: the certificate names another host"},
      {static_cast<DWORD>(CERT_E_UNTRUSTEDROOT), "CERT_E_UNTRUSTEDROOT: the chain ends at an untrusted root"},
      {static_cast<DWORD>(CERT_E_CHAINING), "CERT_E_CHAINING: no chain to a trusted root"},
      {static_cast<DWORD>(CERT_E_WRONG_USAGE), "CERT_E_WRONG_USAGE: the certificate is not for servers"},
      {static_cast<DWORD>(CERT_E_REVOKED), "CERT_E_REVOKED: the certificate is revoked"},
      {static_cast<DWORD>(TRUST_E_CERT_SIGNATURE), "TRUST_E_CERT_SIGNATURE: a signature does not verify"},
      {static_cast<DWORD>(CERT_E_INVALID_NAME), "CERT_E_INVALID_NAME: a name is not allowed"},
      {static_cast<DWORD>(CERT_E_ROLE), "CERT_E_ROLE: a certificate that is no CA signed another"},
      {static_cast<DWORD>(TRUST_E_BASIC_CONSTRAINTS), "TRUST_E_BASIC_CONSTRAINTS: the basic constraints are broken"},
      {static_cast<DWORD>(CERT_E_CRITICAL), "CERT_E_CRITICAL: an unknown critical extension"},
  };
  char number[16];
  std::snprintf(number, sizeof number, "0x%08lX", static_cast<unsigned long>(error));
  for (const Named& n : kNames) {
    if (n.error == error) return std::string(n.name) + " (" + number + ")";
  }
  return std::string("certificate policy error ") + number;
}

// Trust anchors from a PEM file: every CERTIFICATE block in it, in a store of
// its own. Null with a reason when the file cannot be read or holds none.
HCERTSTORE LoadAnchors(const std::string& path, std::string* reason) {
  std::ifstream in(WideText(path).c_str(), std::ios::binary);
  if (path.empty() || !in) {
    *reason = "the file cannot be opened";
    return nullptr;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  HCERTSTORE store =
      ::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
  if (store == nullptr) {
    *reason = "no certificate store";
    return nullptr;
  }
  static constexpr char kBegin[] = "-----BEGIN CERTIFICATE-----";
  static constexpr char kEnd[] = "-----END CERTIFICATE-----";
  int added = 0;
  for (size_t at = text.find(kBegin); at != std::string::npos; at = text.find(kBegin, at)) {
    size_t end = text.find(kEnd, at);
    if (end == std::string::npos) break;
    end += sizeof kEnd - 1;
    const std::string block = text.substr(at, end - at);
    at = end;
    DWORD size = 0;
    if (!::CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()),
                                CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
      continue;
    }
    std::vector<BYTE> der(size);
    if (!::CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()),
                                CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr)) {
      continue;
    }
    if (::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                           CERT_STORE_ADD_USE_EXISTING, nullptr)) {
      ++added;
    }
  }
  if (added == 0) {
    ::CertCloseStore(store, 0);
    *reason = "no PEM certificate in it";
    return nullptr;
  }
  return store;
}

// Every call into SSPI and the chain engine is made under this lock. Wine's
// Schannel keeps its handles in one table that it grows and reads without a
// lock of its own, and five connections shaking hands and decrypting at once
// crashed the process there now and then. The calls themselves are short
// (no socket waits happen under the lock), so Windows loses nothing to it.
std::mutex& SspiLock() {
  static std::mutex lock;
  return lock;
}

class SchannelContext : public TlsContext {
 public:
  ~SchannelContext() override {
    std::lock_guard<std::mutex> hold(SspiLock());
    if (haveCredentials) ::FreeCredentialsHandle(&credentials);
    if (anchors != nullptr) ::CertCloseStore(anchors, 0);
  }

  CredHandle credentials{};
  bool haveCredentials = false;
  bool verify = true;
  HCERTSTORE anchors = nullptr;  // trusted beside the system's roots; null when none
};

// Client credentials for TLS 1.2 and later. SCH_CREDENTIALS is what systems
// with TLS 1.3 take; systems (and wine versions) without it take the older
// SCHANNEL_CRED.
SECURITY_STATUS AcquireCredentials(CredHandle* handle) {
  const DWORD flags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
  TimeStamp expiry;
  TLS_PARAMETERS parameters{};
  parameters.grbitDisabledProtocols =
      static_cast<DWORD>(~(SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT));
  SCH_CREDENTIALS modern{};
  modern.dwVersion = SCH_CREDENTIALS_VERSION;
  modern.dwFlags = flags | SCH_USE_STRONG_CRYPTO;
  modern.cTlsParameters = 1;
  modern.pTlsParameters = &parameters;
  SECURITY_STATUS status = ::AcquireCredentialsHandleW(
      nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr, &modern,
      nullptr, nullptr, handle, &expiry);
  if (status == SEC_E_OK) return status;
  SCHANNEL_CRED older{};
  older.dwVersion = SCHANNEL_CRED_VERSION;
  older.dwFlags = flags;
  older.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;
  status = ::AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W),
                                       SECPKG_CRED_OUTBOUND, nullptr, &older, nullptr, nullptr,
                                       handle, &expiry);
  if (status == SEC_E_OK) return status;
  older.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
  return ::AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W),
                                     SECPKG_CRED_OUTBOUND, nullptr, &older, nullptr, nullptr,
                                     handle, &expiry);
}

bool IsIpAddress(const std::string& host) {
  in6_addr raw;
  return inet_pton(AF_INET, host.c_str(), &raw) == 1 || inet_pton(AF_INET6, host.c_str(), &raw) == 1;
}

struct Verdict {
  CertificateProblem problem = CertificateProblem::kNone;
  std::string detail;
};

// Whether `certificate` is one of the anchors in `store`.
bool InStore(HCERTSTORE store, PCCERT_CONTEXT certificate) {
  PCCERT_CONTEXT found = ::CertFindCertificateInStore(
      store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, certificate, nullptr);
  if (found == nullptr) return false;
  ::CertFreeCertificateContext(found);
  return true;
}

// What the chain's certificates say about time: kExpired or kNotYetValid for
// the first one outside its period, kNone when all are inside.
CertificateProblem TimeProblem(PCCERT_CHAIN_CONTEXT chain) {
  if (chain->cChain == 0) return CertificateProblem::kNone;
  const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
  for (DWORD i = 0; i < simple->cElement; ++i) {
    LONG when = ::CertVerifyTimeValidity(nullptr, simple->rgpElement[i]->pCertContext->pCertInfo);
    if (when < 0) return CertificateProblem::kNotYetValid;
    if (when > 0) return CertificateProblem::kExpired;
  }
  return CertificateProblem::kNone;
}

// The chain of the server's certificate built by the system and checked with
// the SSL policy for `host`. A chain that ends at one of the extra anchors
// counts as trusted; everything else about it is checked as for any other.
Verdict VerifyServer(PCCERT_CONTEXT server, HCERTSTORE anchors, const std::wstring& host) {
  Verdict verdict;
  // The certificates the server sent, and the extra anchors, for the chain to use.
  HCERTSTORE pool = ::CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
  if (pool == nullptr) {
    verdict.problem = CertificateProblem::kOther;
    verdict.detail = "no certificate store";
    return verdict;
  }
  if (server->hCertStore != nullptr) ::CertAddStoreToCollection(pool, server->hCertStore, 0, 0);
  if (anchors != nullptr) ::CertAddStoreToCollection(pool, anchors, 0, 0);

  LPSTR usages[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (!::CertGetCertificateChain(nullptr, server, nullptr, pool, &para, 0, nullptr, &chain)) {
    char number[16];
    std::snprintf(number, sizeof number, "0x%08lX", ::GetLastError());
    ::CertCloseStore(pool, 0);
    verdict.problem = CertificateProblem::kOther;
    verdict.detail = std::string("the chain could not be built (") + number + ")";
    return verdict;
  }

  const CERT_SIMPLE_CHAIN* simple = chain->cChain > 0 ? chain->rgpChain[0] : nullptr;
  const DWORD elements = simple != nullptr ? simple->cElement : 0;
  const bool anchored = anchors != nullptr && elements > 0 &&
                        InStore(anchors, simple->rgpElement[elements - 1]->pCertContext);
  // The chain's own status first, as the policy of some systems lets a
  // partial chain pass; revocation is not asked for, so its bits say nothing.
  DWORD trust = chain->TrustStatus.dwErrorStatus &
                ~static_cast<DWORD>(CERT_TRUST_REVOCATION_STATUS_UNKNOWN |
                                    CERT_TRUST_IS_OFFLINE_REVOCATION);
  if (anchored) {
    trust &= ~static_cast<DWORD>(CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN);
  }
  if (trust != 0) {
    char number[16];
    std::snprintf(number, sizeof number, "0x%08lX", static_cast<unsigned long>(trust));
    if (trust & CERT_TRUST_IS_PARTIAL_CHAIN) {
      verdict.problem = CertificateProblem::kUntrustedIssuer;
      verdict.detail = "no chain to a trusted root";
    } else if (trust & CERT_TRUST_IS_UNTRUSTED_ROOT) {
      // A root that is the server's own certificate is a self-signed one.
      verdict.problem = elements == 1 ? CertificateProblem::kSelfSigned
                                      : CertificateProblem::kUntrustedIssuer;
      verdict.detail = "the chain ends at an untrusted root";
    } else if (trust & CERT_TRUST_IS_NOT_TIME_VALID) {
      CertificateProblem time = TimeProblem(chain);
      verdict.problem = time == CertificateProblem::kNone ? CertificateProblem::kExpired : time;
      verdict.detail = "a certificate is outside its validity period";
    } else {
      verdict.problem = CertificateProblem::kOther;
      verdict.detail = "the chain is not valid";
    }
    verdict.detail += std::string(" (trust status ") + number + ")";
    ::CertFreeCertificateChain(chain);
    ::CertCloseStore(pool, 0);
    return verdict;
  }

  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  // A chain that ends at an extra anchor is trusted for this run.
  policy.dwFlags = anchored ? CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG : 0;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status)) {
    verdict.problem = CertificateProblem::kOther;
    verdict.detail = "the SSL policy could not be checked";
  } else if (status.dwError != 0) {
    verdict.detail = PolicyErrorName(status.dwError);
    switch (static_cast<HRESULT>(status.dwError)) {
      case CERT_E_EXPIRED: {
        CertificateProblem time = TimeProblem(chain);
        verdict.problem = time == CertificateProblem::kNone ? CertificateProblem::kExpired : time;
        break;
      }
      case CERT_E_CN_NO_MATCH:
        verdict.problem = CertificateProblem::kWrongHost;
        break;
      case CERT_E_UNTRUSTEDROOT:
        verdict.problem = elements == 1 ? CertificateProblem::kSelfSigned
                                        : CertificateProblem::kUntrustedIssuer;
        break;
      case CERT_E_CHAINING:
        verdict.problem = CertificateProblem::kUntrustedIssuer;
        break;
      default:
        verdict.problem = CertificateProblem::kOther;
        break;
    }
  }
  ::CertFreeCertificateChain(chain);
  ::CertCloseStore(pool, 0);
  return verdict;
}

class SchannelSession : public TlsSession {
 public:
  SchannelSession(std::shared_ptr<TlsContext> context, int s, const std::string& host)
      : context_(std::move(context)), s_(s), host_(WideText(host)),
        sendsName_(!IsIpAddress(host)) {}
  ~SchannelSession() override {
    std::lock_guard<std::mutex> hold(SspiLock());
    if (haveContext_) ::DeleteSecurityContext(&handle_);
  }

  HandshakeResult Handshake(int sendTimeoutMs, int replyTimeoutMs,
                            const StopFlag& stop) override;
  int ReadNow(char* buffer, int n) override;
  int WaitReadable(int timeoutMs) override;
  int Send(int timeoutMs, int length, const char* data) override;
  bool EndedWithoutCloseNotify() const override { return endedWithoutCloseNotify_; }

 private:
  SchannelContext& Context() const { return *static_cast<SchannelContext*>(context_.get()); }
  // One call of InitializeSecurityContext with what has been received (none
  // on the first). Its token for the server goes to pending_; the bytes it
  // did not take stay in received_.
  SECURITY_STATUS Negotiate();
  // Sends pending_ in slices, idle for at most idleLimitMs in a row (0: no
  // limit); kOk, a failed socket's status, or kStopped.
  SocketStatus Flush(int idleLimitMs, const StopFlag& stop);
  // Reads what the socket holds into received_: bytes read (> 0), 0 at the
  // connection's end, kWouldBlock, or a negative status.
  int Fill();
  // Decrypts what received_ holds into plain_: 1 with progress (plain bytes,
  // the server's close, a finished renegotiation), 0 when a record is
  // incomplete, or a negative status.
  int Decrypt();
  // A renegotiation (or TLS 1.3 message after the handshake) that
  // DecryptMessage handed back: 1 done, 0 the server's next bytes are needed,
  // or a negative status.
  int Renegotiate();
  bool QuerySizes();
  std::string VerifyAfterRenegotiation();

  std::shared_ptr<TlsContext> context_;
  int s_;
  std::wstring host_;
  bool sendsName_;
  CtxtHandle handle_{};
  bool haveContext_ = false;
  SecPkgContext_StreamSizes sizes_{};
  std::vector<char> received_;  // ciphertext from the server not yet used
  std::string plain_;           // decrypted bytes not yet read
  size_t plainAt_ = 0;
  std::string pending_;  // handshake bytes for the server not yet sent
  int sendTimeoutMs_ = 0;
  bool renegotiating_ = false;
  bool closed_ = false;  // the server said close_notify
  bool ended_ = false;   // the connection ended
  bool broken_ = false;  // a record went out in part: the stream is lost
  bool endedWithoutCloseNotify_ = false;
};

SECURITY_STATUS SchannelSession::Negotiate() {
  const ULONG wanted = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                       ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_EXTENDED_ERROR |
                       ISC_REQ_MANUAL_CRED_VALIDATION | ISC_REQ_USE_SUPPLIED_CREDS;
  SecBuffer in[2] = {};
  in[0].BufferType = SECBUFFER_TOKEN;
  in[0].cbBuffer = static_cast<unsigned long>(received_.size());
  in[0].pvBuffer = received_.data();
  in[1].BufferType = SECBUFFER_EMPTY;
  SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
  SecBuffer out[2] = {};
  out[0].BufferType = SECBUFFER_TOKEN;
  out[1].BufferType = SECBUFFER_ALERT;
  SecBufferDesc outDesc{SECBUFFER_VERSION, 2, out};
  ULONG got = 0;
  const bool first = !haveContext_;
  wchar_t* target = sendsName_ ? host_.data() : nullptr;
  std::unique_lock<std::mutex> hold(SspiLock());
  SECURITY_STATUS status = ::InitializeSecurityContextW(
      &Context().credentials, first ? nullptr : &handle_, target, wanted, 0, 0,
      first ? nullptr : &inDesc, 0, first ? &handle_ : nullptr, &outDesc, &got, nullptr);
  if (first && (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED ||
                status == SEC_E_INCOMPLETE_MESSAGE || status == SEC_I_INCOMPLETE_CREDENTIALS)) {
    haveContext_ = true;
  }
  for (SecBuffer& b : out) {
    if (b.pvBuffer == nullptr) continue;
    if (b.BufferType == SECBUFFER_TOKEN && b.cbBuffer > 0) {
      pending_.append(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
    }
    ::FreeContextBuffer(b.pvBuffer);
  }
  hold.unlock();
  if (first || status == SEC_E_INCOMPLETE_MESSAGE) return status;
  if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer > 0 &&
      in[1].cbBuffer <= received_.size()) {
    received_.erase(received_.begin(), received_.end() - in[1].cbBuffer);
  } else if (status != SEC_I_INCOMPLETE_CREDENTIALS) {
    received_.clear();
  }
  return status;
}

SocketStatus SchannelSession::Flush(int idleLimitMs, const StopFlag& stop) {
  int idle = 0;
  size_t sent = 0;
  while (sent < pending_.size()) {
    int r = SendWithTimeout(s_, kSliceMs, static_cast<int>(pending_.size() - sent),
                            pending_.data() + sent);
    if (r > 0) {
      sent += static_cast<size_t>(r);
      idle = 0;
      continue;
    }
    if (!IsStatus(r, SocketStatus::kWaitTimeout)) {
      pending_.erase(0, sent);
      return r == 0 ? SocketStatus::kSend : StatusOf(r);
    }
    idle += kSliceMs;
    if (idleLimitMs > 0 && idle > idleLimitMs) {
      pending_.erase(0, sent);
      return SocketStatus::kWaitTimeout;
    }
    if (stop.Raised()) {
      pending_.erase(0, sent);
      return SocketStatus::kStopped;
    }
  }
  pending_.clear();
  return SocketStatus::kOk;
}

int SchannelSession::Fill() {
  // A record is at most 16 KiB and some bytes; a server whose bytes never
  // make one whole is cut off long before it fills the memory.
  constexpr size_t kMostHeld = 1 << 20;
  if (received_.size() > kMostHeld) return AsResult(SocketStatus::kTls);
  char chunk[16 * 1024 + 512];
  int r = socket_platform::ReadNow(s_, chunk, sizeof chunk);
  if (r > 0) received_.insert(received_.end(), chunk, chunk + r);
  return r;
}

HandshakeResult SchannelSession::Handshake(int sendTimeoutMs, int replyTimeoutMs,
                                           const StopFlag& stop) {
  HandshakeResult result;
  sendTimeoutMs_ = sendTimeoutMs;
  SECURITY_STATUS status = Negotiate();
  bool askedAgain = false;
  // Idle time in empty slices while the server's reply is awaited, reset by
  // every byte that arrives, as the socket layer counts its receive waits.
  unsigned idle = 0;
  for (;;) {
    if (!pending_.empty()) {
      SocketStatus sent = Flush(sendTimeoutMs, stop);
      if (sent == SocketStatus::kStopped) {
        result.outcome = HandshakeOutcome::kStopped;
        return result;
      }
      if (sent == SocketStatus::kWaitTimeout) {
        result.outcome = HandshakeOutcome::kTimedOut;
        result.status = sent;
        return result;
      }
      if (sent != SocketStatus::kOk) {
        result.status = sent;
        return result;
      }
    }
    if (status == SEC_E_OK) break;
    if (status == SEC_I_INCOMPLETE_CREDENTIALS && !askedAgain) {
      // The server asks for a client certificate; there is none to give, so
      // the handshake goes on without one.
      askedAgain = true;
      status = Negotiate();
      continue;
    }
    if (status != SEC_I_CONTINUE_NEEDED && status != SEC_E_INCOMPLETE_MESSAGE) {
      result.detail = StatusName(status);
      return result;
    }
    if (status == SEC_I_CONTINUE_NEEDED && !received_.empty()) {
      status = Negotiate();
      continue;
    }
    int r = Fill();
    if (r > 0) {
      idle = 0;
      status = Negotiate();
      continue;
    }
    if (r == 0) {
      result.status = SocketStatus::kPeerClosed;
      result.detail = "the server closed the connection during the handshake";
      return result;
    }
    if (r != socket_platform::kWouldBlock) {
      result.status = StatusOf(r);
      return result;
    }
    int ready = socket_platform::WaitReadable(s_, kSliceMs);
    if (ready < 0) {
      result.status = SocketStatus::kWait;
      return result;
    }
    if (ready > 0) continue;
    idle += kSliceMs;
    if (idle > static_cast<unsigned>(replyTimeoutMs)) {
      result.outcome = HandshakeOutcome::kTimedOut;
      result.status = SocketStatus::kReceiveTimeout;
      return result;
    }
    if (stop.Raised()) {
      result.outcome = HandshakeOutcome::kStopped;
      return result;
    }
  }

  if (!QuerySizes()) {
    result.detail = "the session's record sizes are unknown";
    return result;
  }
  // Systems that take the credentials' protocol limits only as a hint (wine)
  // may agree on an older version; such a session ends here.
  SecPkgContext_ConnectionInfo info{};
  std::unique_lock<std::mutex> hold(SspiLock());
  if (::QueryContextAttributesW(&handle_, SECPKG_ATTR_CONNECTION_INFO, &info) == SEC_E_OK &&
      (info.dwProtocol & (SP_PROT_SSL2 | SP_PROT_SSL3 | SP_PROT_TLS1_0 | SP_PROT_TLS1_1)) != 0) {
    char number[16];
    std::snprintf(number, sizeof number, "0x%lX", static_cast<unsigned long>(info.dwProtocol));
    result.detail = std::string("the server chose a protocol older than TLS 1.2 (") + number + ")";
    return result;
  }
  if (Context().verify) {
    PCCERT_CONTEXT server = nullptr;
    SECURITY_STATUS got =
        ::QueryContextAttributesW(&handle_, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &server);
    if (got != SEC_E_OK || server == nullptr) {
      result.outcome = HandshakeOutcome::kCertificateRefused;
      result.problem = CertificateProblem::kOther;
      result.detail = "the server sent no certificate";
      return result;
    }
    Verdict verdict = VerifyServer(server, Context().anchors, host_);
    ::CertFreeCertificateContext(server);
    if (verdict.problem != CertificateProblem::kNone) {
      result.outcome = HandshakeOutcome::kCertificateRefused;
      result.problem = verdict.problem;
      result.detail = verdict.detail;
      return result;
    }
  }
  result.outcome = HandshakeOutcome::kDone;
  return result;
}

bool SchannelSession::QuerySizes() {
  std::lock_guard<std::mutex> hold(SspiLock());
  return ::QueryContextAttributesW(&handle_, SECPKG_ATTR_STREAM_SIZES, &sizes_) == SEC_E_OK &&
         sizes_.cbMaximumMessage > 0;
}

std::string SchannelSession::VerifyAfterRenegotiation() {
  if (!Context().verify) return {};
  PCCERT_CONTEXT server = nullptr;
  std::lock_guard<std::mutex> hold(SspiLock());
  if (::QueryContextAttributesW(&handle_, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &server) != SEC_E_OK ||
      server == nullptr) {
    return {};  // no new certificate: the one checked at the handshake stays
  }
  Verdict verdict = VerifyServer(server, Context().anchors, host_);
  ::CertFreeCertificateContext(server);
  return verdict.problem == CertificateProblem::kNone ? std::string() : verdict.detail;
}

int SchannelSession::Renegotiate() {
  SECURITY_STATUS status = Negotiate();
  while (status == SEC_I_CONTINUE_NEEDED && pending_.empty() && !received_.empty()) {
    status = Negotiate();
  }
  if (!pending_.empty() && Flush(sendTimeoutMs_, StopFlag{}) != SocketStatus::kOk) {
    return AsResult(SocketStatus::kTls);
  }
  if (status == SEC_E_INCOMPLETE_MESSAGE || status == SEC_I_CONTINUE_NEEDED) return 0;
  if (status != SEC_E_OK || !QuerySizes() || !VerifyAfterRenegotiation().empty()) {
    return AsResult(SocketStatus::kTls);
  }
  renegotiating_ = false;
  return 1;
}

int SchannelSession::Decrypt() {
  if (renegotiating_) return Renegotiate();
  if (received_.empty()) return 0;
  SecBuffer b[4] = {};
  b[0].BufferType = SECBUFFER_DATA;
  b[0].cbBuffer = static_cast<unsigned long>(received_.size());
  b[0].pvBuffer = received_.data();
  b[1].BufferType = SECBUFFER_EMPTY;
  b[2].BufferType = SECBUFFER_EMPTY;
  b[3].BufferType = SECBUFFER_EMPTY;
  SecBufferDesc desc{SECBUFFER_VERSION, 4, b};
  SECURITY_STATUS status;
  {
    std::lock_guard<std::mutex> hold(SspiLock());
    status = ::DecryptMessage(&handle_, &desc, 0, nullptr);
  }
  if (status == SEC_E_INCOMPLETE_MESSAGE) return 0;
  if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE && status != SEC_I_CONTEXT_EXPIRED) {
    return AsResult(SocketStatus::kTls);
  }
  // The record was decrypted in place; its plain bytes and what follows it
  // both point into received_.
  std::vector<char> rest;
  for (const SecBuffer& x : b) {
    if (x.BufferType == SECBUFFER_DATA && x.cbBuffer > 0) {
      plain_.append(static_cast<const char*>(x.pvBuffer), x.cbBuffer);
    } else if (x.BufferType == SECBUFFER_EXTRA && x.cbBuffer > 0 &&
               x.cbBuffer <= received_.size()) {
      rest.assign(received_.end() - x.cbBuffer, received_.end());
    }
  }
  received_.swap(rest);
  if (status == SEC_I_CONTEXT_EXPIRED) {
    closed_ = true;
    return 1;
  }
  if (status == SEC_I_RENEGOTIATE) {
    renegotiating_ = true;
    int r = Renegotiate();
    if (r < 0) return r;
  }
  return 1;
}

int SchannelSession::ReadNow(char* buffer, int n) {
  if (n <= 0) return 0;
  for (;;) {
    if (plainAt_ < plain_.size()) {
      const int take = static_cast<int>(std::min<size_t>(static_cast<size_t>(n),
                                                         plain_.size() - plainAt_));
      std::memcpy(buffer, plain_.data() + plainAt_, static_cast<size_t>(take));
      plainAt_ += static_cast<size_t>(take);
      if (plainAt_ == plain_.size()) {
        plain_.clear();
        plainAt_ = 0;
      }
      return take;
    }
    if (closed_ || ended_) return 0;
    if (broken_) return AsResult(SocketStatus::kTls);
    int d = Decrypt();
    if (d < 0) return d;
    if (d > 0) continue;
    int r = Fill();
    if (r == 0) {
      // The connection ended without close_notify (and perhaps inside a record).
      ended_ = true;
      endedWithoutCloseNotify_ = true;
      return 0;
    }
    if (r < 0) return r;
  }
}

int SchannelSession::WaitReadable(int timeoutMs) {
  // Bytes already taken off the socket show nowhere else.
  if (plainAt_ < plain_.size() || closed_ || ended_ || broken_) return 1;
  if (!received_.empty() && !renegotiating_) {
    int d = Decrypt();
    if (d != 0) return 1;
  }
  return socket_platform::WaitReadable(s_, timeoutMs);
}

int SchannelSession::Send(int timeoutMs, int length, const char* data) {
  if (length <= 0) return 0;
  if (broken_ || !haveContext_ || sizes_.cbMaximumMessage == 0) {
    return AsResult(SocketStatus::kTls);
  }
  const int n = static_cast<int>(std::min<unsigned long>(static_cast<unsigned long>(length),
                                                         sizes_.cbMaximumMessage));
  std::vector<char> record(sizes_.cbHeader + static_cast<size_t>(n) + sizes_.cbTrailer);
  std::memcpy(record.data() + sizes_.cbHeader, data, static_cast<size_t>(n));
  SecBuffer b[4] = {};
  b[0] = {sizes_.cbHeader, SECBUFFER_STREAM_HEADER, record.data()};
  b[1] = {static_cast<unsigned long>(n), SECBUFFER_DATA, record.data() + sizes_.cbHeader};
  b[2] = {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + sizes_.cbHeader + n};
  b[3].BufferType = SECBUFFER_EMPTY;
  SecBufferDesc desc{SECBUFFER_VERSION, 4, b};
  SECURITY_STATUS sealed;
  {
    std::lock_guard<std::mutex> hold(SspiLock());
    sealed = ::EncryptMessage(&handle_, 0, &desc, 0);
  }
  if (sealed != SEC_E_OK) return AsResult(SocketStatus::kTls);
  const size_t total = static_cast<size_t>(b[0].cbBuffer) + b[1].cbBuffer + b[2].cbBuffer;
  // A record goes out whole or the stream is lost; the first piece has the
  // caller's one bounded wait, each further piece the same again.
  size_t sent = 0;
  while (sent < total) {
    int r = SendWithTimeout(s_, timeoutMs, static_cast<int>(total - sent), record.data() + sent);
    if (r <= 0) {
      if (sent > 0) broken_ = true;
      return r == 0 ? AsResult(SocketStatus::kSend) : r;
    }
    sent += static_cast<size_t>(r);
  }
  return n;
}

}  // namespace

bool TlsAvailable() { return true; }

std::shared_ptr<TlsContext> CreateTlsContext(const TlsSettings& settings, std::string* error) {
  auto context = std::make_shared<SchannelContext>();
  SECURITY_STATUS status;
  {
    std::lock_guard<std::mutex> hold(SspiLock());
    status = AcquireCredentials(&context->credentials);
  }
  if (status != SEC_E_OK) {
    *error = "no Schannel credentials: " + StatusName(status);
    return nullptr;
  }
  context->haveCredentials = true;
  context->verify = settings.verify;
  if (settings.verify && !settings.extraAnchorsFile.empty()) {
    std::string reason;
    context->anchors = LoadAnchors(settings.extraAnchorsFile, &reason);
    if (context->anchors == nullptr) {
      *error = "cannot read trust anchors from " + settings.extraAnchorsFile + ": " + reason;
      return nullptr;
    }
  }
  return context;
}

// Schannel keeps its own session cache per credential and target name: the
// kept-session offer of the other side has nothing to do here.
std::unique_ptr<TlsSession> StartTlsSession(const std::shared_ptr<TlsContext>& context, int s,
                                            const std::string& host, const std::string&) {
  if (!context || host.empty()) return nullptr;
  auto session = std::make_unique<SchannelSession>(context, s, host);
  if (!SetNonBlocking(s)) return nullptr;
  return session;
}

}  // namespace zorvane
