// OpenSSL's libcrypto and libssl, loaded the first time TLS, a digest or a
// cipher is needed rather than with the program: a download that needs none
// of them never maps them (they are a good part of a small process's memory
// and of its start-up). POSIX builds only; Windows has its own TLS and
// cryptography.
#pragma once

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <string>

namespace zorvane {

#define ZORVANE_LIBCRYPTO_FUNCTIONS(X)                                                   \
  X(CRYPTO_get_ex_new_index) X(ERR_clear_error) X(ERR_error_string_n) X(ERR_get_error) \
  X(ERR_peek_error) X(EVP_CIPHER_CTX_free) X(EVP_CIPHER_CTX_new) X(EVP_DecryptFinal_ex) \
  X(EVP_DecryptInit_ex) X(EVP_DecryptUpdate) X(EVP_DigestFinal_ex) X(EVP_DigestInit_ex) \
  X(EVP_DigestUpdate) X(EVP_MD_CTX_free) X(EVP_MD_CTX_new) X(EVP_aes_128_cbc) X(EVP_md5) \
  X(EVP_sha1) X(EVP_sha256) X(X509_VERIFY_PARAM_set1_host) X(X509_VERIFY_PARAM_set1_ip_asc) \
  X(X509_VERIFY_PARAM_set_hostflags) X(X509_verify_cert_error_string)

#define ZORVANE_LIBSSL_FUNCTIONS(X)                                                        \
  X(SSL_CTX_ctrl) X(SSL_CTX_free) X(SSL_CTX_get_ex_data) X(SSL_CTX_load_verify_locations)  \
  X(SSL_CTX_new) X(SSL_CTX_sess_set_new_cb) X(SSL_CTX_set_default_read_buffer_len)         \
  X(SSL_CTX_set_default_verify_paths) X(SSL_CTX_set_ex_data) X(SSL_CTX_set_verify)         \
  X(SSL_SESSION_dup) X(SSL_SESSION_free) X(SSL_SESSION_is_resumable) X(SSL_ctrl)           \
  X(SSL_do_handshake) X(SSL_free) X(SSL_get0_param) X(SSL_get_SSL_CTX) X(SSL_get_error)    \
  X(SSL_get_ex_data) X(SSL_get_verify_mode) X(SSL_get_verify_result) X(SSL_new)            \
  X(SSL_pending) X(SSL_read) X(SSL_session_reused) X(SSL_set_connect_state)                \
  X(SSL_set_ex_data) X(SSL_set_fd) X(SSL_set_session) X(SSL_write) X(TLS_client_method)

// The functions this program calls, by their OpenSSL names. Macros of
// OpenSSL's headers that stand for a call (SSL_CTX_set_mode and the like)
// are written out as the call they stand for.
struct OpenSslLibrary {
  bool loaded = false;
  // Why the libraries are not there, when they are not.
  std::string error;
#define ZORVANE_OPENSSL_MEMBER(name) decltype(&::name) name = nullptr;
  ZORVANE_LIBCRYPTO_FUNCTIONS(ZORVANE_OPENSSL_MEMBER)
  ZORVANE_LIBSSL_FUNCTIONS(ZORVANE_OPENSSL_MEMBER)
#undef ZORVANE_OPENSSL_MEMBER
};

// The libraries of the major version the build saw, loaded by the first call
// (from any thread) and kept for the life of the process. Check `loaded`
// before calling a function.
const OpenSslLibrary& OpenSsl();

}  // namespace zorvane
