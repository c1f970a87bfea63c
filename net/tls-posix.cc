// TLS through OpenSSL's libssl, over the socket layer's descriptors.
#include <arpa/inet.h>
#include <poll.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "net/openssl_library.h"
#include "net/socket.h"
#include "net/tls.h"

namespace zorvane {

namespace {

struct SessionFree {
  void operator()(SSL_SESSION* session) const { OpenSsl().SSL_SESSION_free(session); }
};
using SessionPtr = std::unique_ptr<SSL_SESSION, SessionFree>;

// Where a connection's SSL keeps the key of its server (ex data index).
int ServerKeyIndex() {
  static const int index = OpenSsl().CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_SSL, 0, nullptr,
                                                             nullptr, nullptr, nullptr);
  return index;
}

class OpenSslContext : public TlsContext {
 public:
  explicit OpenSslContext(SSL_CTX* ctx) : ctx_(ctx) {}
  ~OpenSslContext() override {
    // Sessions go before the context they were made in.
    sessions_.clear();
    OpenSsl().SSL_CTX_free(ctx_);
  }
  SSL_CTX* get() const { return ctx_; }
  bool verify = true;
  bool resumeSessions = false;

  // Keeps `session` (whose reference it takes) as the one offered to the server;
  // it stays the context's alone.
  void Keep(const std::string& key, SSL_SESSION* session) {
    std::lock_guard<std::mutex> hold(lock_);
    sessions_[key].reset(session);
  }
  // Sets the kept session of the server on ssl; false when there is none.
  bool Offer(const std::string& key, SSL* ssl) {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = sessions_.find(key);
    if (found == sessions_.end()) return false;
    if (OpenSsl().SSL_SESSION_is_resumable(found->second.get()) != 1) {
      sessions_.erase(found);
      return false;
    }
    // The connection gets a copy of its own, for the same reason as in
    // KeepNewSession.
    SessionPtr copy(OpenSsl().SSL_SESSION_dup(found->second.get()));
    return copy && OpenSsl().SSL_set_session(ssl, copy.get()) == 1;
  }

 private:
  SSL_CTX* ctx_;
  std::mutex lock_;
  std::map<std::string, SessionPtr> sessions_;
};

// OpenSSL's call for every session a connection establishes: after the
// handshake up to TLS 1.2, for each ticket a TLS 1.3 server sends later on.
int KeepNewSession(SSL* ssl, SSL_SESSION* session) {
  const OpenSslLibrary& ossl = OpenSsl();
  auto* key = static_cast<const std::string*>(ossl.SSL_get_ex_data(ssl, ServerKeyIndex()));
  auto* context =
      static_cast<OpenSslContext*>(ossl.SSL_CTX_get_ex_data(ossl.SSL_get_SSL_CTX(ssl), 0));
  if (key == nullptr || context == nullptr || key->empty()) return 0;
  // A copy: OpenSSL marks a connection's own session as not to be resumed
  // when the connection ends without close_notify, as ours end.
  SSL_SESSION* copy = ossl.SSL_SESSION_dup(session);
  if (copy != nullptr) context->Keep(*key, copy);
  return 0;  // the connection keeps its own reference; the copy is the context's
}

// The oldest error in the thread's OpenSSL queue, which is then emptied.
std::string TakeErrorText() {
  unsigned long e = OpenSsl().ERR_get_error();
  OpenSsl().ERR_clear_error();
  if (e == 0) return {};
  char text[256];
  OpenSsl().ERR_error_string_n(e, text, sizeof text);
  return text;
}

CertificateProblem ProblemOf(long verifyResult) {
  switch (verifyResult) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return CertificateProblem::kExpired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return CertificateProblem::kNotYetValid;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return CertificateProblem::kWrongHost;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
      return CertificateProblem::kSelfSigned;
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
      return CertificateProblem::kUntrustedIssuer;
    default:
      return CertificateProblem::kOther;
  }
}

// poll() for one socket; 1 ready, 0 not yet, -1 the wait failed.
int PollFor(int s, short events, int timeoutMs) {
  pollfd p{s, events, 0};
  int r;
  do {
    r = ::poll(&p, 1, timeoutMs);
  } while (r < 0 && errno == EINTR);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

class OpenSslSession : public TlsSession {
 public:
  OpenSslSession(std::shared_ptr<TlsContext> context, SSL* ssl, int s, std::string serverKey)
      : context_(std::move(context)), ssl_(ssl), s_(s), serverKey_(std::move(serverKey)) {}
  ~OpenSslSession() override { OpenSsl().SSL_free(ssl_); }

  HandshakeResult Handshake(int sendTimeoutMs, int replyTimeoutMs,
                            const StopFlag& stop) override;
  int ReadNow(char* buffer, int n) override;
  int WaitReadable(int timeoutMs) override;
  int Send(int timeoutMs, int length, const char* data) override;
  bool EndedWithoutCloseNotify() const override { return endedWithoutCloseNotify_; }
  bool Resumed() const override { return OpenSsl().SSL_session_reused(ssl_) == 1; }
  // The key the new-session call reads; lives as long as the SSL.
  const std::string* ServerKey() const { return &serverKey_; }

 private:
  // The status of a failed call whose SSL_get_error is error.
  SocketStatus FailureStatus(int error);
  // Whether the failed call met the end of the connection where the server
  // had not said close_notify.
  static bool UnexpectedEnd(int error);

  std::shared_ptr<TlsContext> context_;
  SSL* ssl_;
  int s_;
  std::string serverKey_;
  bool readWantsWrite_ = false;
  bool endedWithoutCloseNotify_ = false;
};

bool OpenSslSession::UnexpectedEnd(int error) {
  // errno 0 here is an end of the connection in the middle of a record.
  if (error == SSL_ERROR_SYSCALL) return errno == 0;
#ifdef SSL_R_UNEXPECTED_EOF_WHILE_READING
  if (error == SSL_ERROR_SSL) {
    return ERR_GET_REASON(OpenSsl().ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
  }
#endif
  return false;
}

HandshakeResult OpenSslSession::Handshake(int sendTimeoutMs, int replyTimeoutMs,
                                          const StopFlag& stop) {
  HandshakeResult result;
  OpenSsl().ERR_clear_error();
  // Idle time in empty slices, counted apart for each direction and reset by
  // progress, as the socket layer counts its receive waits.
  unsigned idleReading = 0;
  unsigned idleWriting = 0;
  for (;;) {
    int r = OpenSsl().SSL_do_handshake(ssl_);
    if (r == 1) {
      result.outcome = HandshakeOutcome::kDone;
      return result;
    }
    int error = OpenSsl().SSL_get_error(ssl_, r);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      const bool reading = error == SSL_ERROR_WANT_READ;
      int ready = PollFor(s_, reading ? POLLIN : POLLOUT, kSliceMs);
      if (ready < 0) {
        result.status = SocketStatus::kWait;
        return result;
      }
      if (ready > 0) {
        idleReading = idleWriting = 0;
        continue;
      }
      unsigned& idle = reading ? idleReading : idleWriting;
      idle += kSliceMs;
      if (idle > static_cast<unsigned>(reading ? replyTimeoutMs : sendTimeoutMs)) {
        result.outcome = HandshakeOutcome::kTimedOut;
        result.status = reading ? SocketStatus::kReceiveTimeout : SocketStatus::kWaitTimeout;
        return result;
      }
      if (stop.Raised()) {
        result.outcome = HandshakeOutcome::kStopped;
        return result;
      }
      continue;
    }
    const long verify = OpenSsl().SSL_get_verify_result(ssl_);
    // Without verification the result is still computed, but never ends a handshake.
    const bool verifying = (OpenSsl().SSL_get_verify_mode(ssl_) & SSL_VERIFY_PEER) != 0;
    if (error == SSL_ERROR_SSL && verifying && verify != X509_V_OK) {
      result.outcome = HandshakeOutcome::kCertificateRefused;
      result.problem = ProblemOf(verify);
      result.detail = OpenSsl().X509_verify_cert_error_string(verify);
      OpenSsl().ERR_clear_error();
      return result;
    }
    result.status = FailureStatus(error);
    result.detail = TakeErrorText();
    return result;
  }
}

SocketStatus OpenSslSession::FailureStatus(int error) {
  if (error == SSL_ERROR_ZERO_RETURN) return SocketStatus::kPeerClosed;
  // An end without close_notify is still the connection's end; the reader
  // marks it (see ReadNow).
  if (UnexpectedEnd(error)) return SocketStatus::kPeerClosed;
  if (error == SSL_ERROR_SYSCALL) return StatusOf(MapSocketError(errno));
  return SocketStatus::kTls;
}

int OpenSslSession::ReadNow(char* buffer, int n) {
  OpenSsl().ERR_clear_error();
  errno = 0;
  int r = OpenSsl().SSL_read(ssl_, buffer, n);
  readWantsWrite_ = false;
  if (r > 0) return r;
  int error = OpenSsl().SSL_get_error(ssl_, r);
  if (error == SSL_ERROR_WANT_READ) return socket_platform::kWouldBlock;
  if (error == SSL_ERROR_WANT_WRITE) {
    readWantsWrite_ = true;
    return socket_platform::kWouldBlock;
  }
  if (error == SSL_ERROR_ZERO_RETURN) return 0;
  if (UnexpectedEnd(error)) endedWithoutCloseNotify_ = true;
  SocketStatus status = FailureStatus(error);
  OpenSsl().ERR_clear_error();
  return status == SocketStatus::kPeerClosed ? 0 : AsResult(status);
}

int OpenSslSession::WaitReadable(int timeoutMs) {
  // Bytes already taken off the socket and decrypted show nowhere else.
  if (OpenSsl().SSL_pending(ssl_) > 0) return 1;
  return PollFor(s_, readWantsWrite_ ? POLLOUT : POLLIN, timeoutMs);
}

int OpenSslSession::Send(int timeoutMs, int length, const char* data) {
  if (length <= 0) return 0;
  int wait = timeoutMs == 0 ? -1 : (timeoutMs == -1 ? 0 : timeoutMs);
  for (bool waited = false;; waited = true) {
    OpenSsl().ERR_clear_error();
    errno = 0;
    int r = OpenSsl().SSL_write(ssl_, data, length);
    if (r > 0) return r;
    int error = OpenSsl().SSL_get_error(ssl_, r);
    if (error != SSL_ERROR_WANT_WRITE && error != SSL_ERROR_WANT_READ) {
      SocketStatus status = FailureStatus(error);
      OpenSsl().ERR_clear_error();
      return AsResult(status);
    }
    if (waited) return AsResult(SocketStatus::kWaitTimeout);
    int ready = PollFor(s_, error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, wait);
    if (ready < 0) return AsResult(SocketStatus::kWait);
    if (ready == 0) return AsResult(SocketStatus::kWaitTimeout);
  }
}

bool IsIpAddress(const std::string& host) {
  unsigned char raw[16];
  return inet_pton(AF_INET, host.c_str(), raw) == 1 || inet_pton(AF_INET6, host.c_str(), raw) == 1;
}

}  // namespace

// What one read from the socket takes at most: four full records.
constexpr std::size_t kReadAheadBytes = 4 * (16384 + 2048);

bool TlsAvailable() { return OpenSsl().loaded; }

std::shared_ptr<TlsContext> CreateTlsContext(const TlsSettings& settings, std::string* error) {
  const OpenSslLibrary& ossl = OpenSsl();
  if (!ossl.loaded) {
    *error = ossl.error;
    return nullptr;
  }
  SSL_CTX* ctx = ossl.SSL_CTX_new(ossl.TLS_client_method());
  if (ctx == nullptr) {
    *error = TakeErrorText();
    return nullptr;
  }
  auto context = std::make_shared<OpenSslContext>(ctx);
  ossl.SSL_CTX_ctrl(ctx, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
  // A server that ends the connection without close_notify ends it like a
  // plain one where the download knows its sizes and asks again for what is
  // missing; the session notes such an end (EndedWithoutCloseNotify), since
  // it may be an attacker's cut of a body that only the close delimits.
  ossl.SSL_CTX_ctrl(ctx, SSL_CTRL_MODE,
                    SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER, nullptr);
  // Fewer, larger reads from the socket: several records come in one read
  // and are decrypted from the session's buffer (ReadNow takes them before a
  // wait on the socket).
  ossl.SSL_CTX_ctrl(ctx, SSL_CTRL_SET_READ_AHEAD, 1, nullptr);
  ossl.SSL_CTX_set_default_read_buffer_len(ctx, kReadAheadBytes);
  context->verify = settings.verify;
  context->resumeSessions = settings.resumeSessions;
  if (settings.resumeSessions) {
    // The client side's cache is the context's own map, by server key.
    ossl.SSL_CTX_set_ex_data(ctx, 0, context.get());
    ossl.SSL_CTX_ctrl(ctx, SSL_CTRL_SET_SESS_CACHE_MODE,
                      SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE, nullptr);
    ossl.SSL_CTX_sess_set_new_cb(ctx, KeepNewSession);
  }
  if (settings.verify) {
    ossl.SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    // The platform's store; SSL_CERT_FILE and SSL_CERT_DIR replace it.
    ossl.SSL_CTX_set_default_verify_paths(ctx);
    if (!settings.extraAnchorsFile.empty() &&
        ossl.SSL_CTX_load_verify_locations(ctx, settings.extraAnchorsFile.c_str(), nullptr) != 1) {
      *error = "cannot read trust anchors from " + settings.extraAnchorsFile + ": " +
               TakeErrorText();
      return nullptr;
    }
  } else {
    ossl.SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  }
  ossl.ERR_clear_error();
  return context;
}

std::unique_ptr<TlsSession> StartTlsSession(const std::shared_ptr<TlsContext>& context, int s,
                                            const std::string& host,
                                            const std::string& serverKey) {
  const OpenSslLibrary& ossl = OpenSsl();
  auto* own = static_cast<OpenSslContext*>(context.get());
  SSL* ssl = ossl.SSL_new(own->get());
  if (ssl == nullptr) return nullptr;
  const bool resume = own->resumeSessions && !serverKey.empty();
  auto session = std::make_unique<OpenSslSession>(context, ssl, s, resume ? serverKey : "");
  if (resume) {
    void* key = const_cast<std::string*>(session->ServerKey());
    if (ossl.SSL_set_ex_data(ssl, ServerKeyIndex(), key) != 1) return nullptr;
    own->Offer(serverKey, ssl);
  }
  SetNonBlocking(s);
  if (ossl.SSL_set_fd(ssl, s) != 1) return nullptr;
  ossl.SSL_set_connect_state(ssl);
  const bool address = IsIpAddress(host);
  // Server names go out as SNI; an address literal never does (RFC 6066).
  if (!address && ossl.SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                                const_cast<char*>(host.c_str())) != 1) {
    return nullptr;
  }
  if (own->verify) {
    X509_VERIFY_PARAM* param = ossl.SSL_get0_param(ssl);
    ossl.X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    int ok = address ? ossl.X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                     : ossl.X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
    if (ok != 1) return nullptr;
  }
  ossl.ERR_clear_error();
  return session;
}

}  // namespace zorvane
