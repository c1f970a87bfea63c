#include "hls/decrypt.h"

#include "net/openssl_library.h"

namespace zorvane {

struct Aes128Decryptor::State {
  EVP_CIPHER_CTX* context = nullptr;
  bool ready = false;
};

bool Aes128Decryptor::Available() { return OpenSsl().loaded; }

std::string Aes128Decryptor::WhyUnavailable() { return OpenSsl().error; }

Aes128Decryptor::Aes128Decryptor(const std::array<unsigned char, 16>& key,
                                 const std::array<unsigned char, 16>& iv)
    : state_(std::make_unique<State>()) {
  const OpenSslLibrary& ossl = OpenSsl();
  if (!ossl.loaded) return;
  state_->context = ossl.EVP_CIPHER_CTX_new();
  state_->ready = state_->context != nullptr &&
                  ossl.EVP_DecryptInit_ex(state_->context, ossl.EVP_aes_128_cbc(), nullptr,
                                          key.data(), iv.data()) == 1;
}

Aes128Decryptor::~Aes128Decryptor() {
  if (state_->context != nullptr) OpenSsl().EVP_CIPHER_CTX_free(state_->context);
}

bool Aes128Decryptor::Update(const char* data, int n, std::vector<unsigned char>* out) {
  out->resize(static_cast<std::size_t>(n) + 16);
  int written = 0;
  if (!state_->ready ||
      OpenSsl().EVP_DecryptUpdate(state_->context, out->data(), &written,
                                  reinterpret_cast<const unsigned char*>(data), n) != 1) {
    out->clear();
    return false;
  }
  out->resize(static_cast<std::size_t>(written));
  return true;
}

bool Aes128Decryptor::Final(std::vector<unsigned char>* out) {
  out->resize(32);
  int written = 0;
  if (!state_->ready ||
      OpenSsl().EVP_DecryptFinal_ex(state_->context, out->data(), &written) != 1) {
    out->clear();
    return false;
  }
  out->resize(static_cast<std::size_t>(written));
  return true;
}

}  // namespace zorvane
