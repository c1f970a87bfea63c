// AES-128-CBC through the system's CNG (bcrypt). The chaining IV is carried
// by BCryptDecrypt from one call to the next; the last block is held back
// until Final, which checks and removes the PKCS#7 padding as OpenSSL does.
#include "hls/decrypt.h"

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>

namespace zorvane {

namespace {

constexpr std::size_t kBlock = 16;

}  // namespace

struct Aes128Decryptor::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_KEY_HANDLE key = nullptr;
  std::vector<UCHAR> keyObject;
  std::array<unsigned char, kBlock> iv{};
  // Encrypted bytes not yet decrypted: a part of a block, and the last whole
  // block, which may end in the padding.
  std::vector<unsigned char> pending;
  bool ready = false;

  bool Decrypt(std::size_t n, std::vector<unsigned char>* out) {
    ULONG written = 0;
    out->resize(n);
    if (n == 0) return true;
    const NTSTATUS status = BCryptDecrypt(key, pending.data(), static_cast<ULONG>(n), nullptr,
                                          iv.data(), static_cast<ULONG>(iv.size()), out->data(),
                                          static_cast<ULONG>(n), &written, 0);
    if (!BCRYPT_SUCCESS(status) || written != n) {
      out->clear();
      ready = false;
      return false;
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n));
    return true;
  }
};

bool Aes128Decryptor::Available() { return true; }

std::string Aes128Decryptor::WhyUnavailable() { return {}; }

Aes128Decryptor::Aes128Decryptor(const std::array<unsigned char, 16>& key,
                                 const std::array<unsigned char, 16>& iv)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.iv = iv;
  if (!BCRYPT_SUCCESS(
          BCryptOpenAlgorithmProvider(&s.algorithm, BCRYPT_AES_ALGORITHM, nullptr, 0))) {
    s.algorithm = nullptr;
    return;
  }
  wchar_t mode[] = BCRYPT_CHAIN_MODE_CBC;
  DWORD objectLength = 0;
  ULONG got = 0;
  if (!BCRYPT_SUCCESS(BCryptSetProperty(s.algorithm, BCRYPT_CHAINING_MODE,
                                        reinterpret_cast<PUCHAR>(mode), sizeof mode, 0)) ||
      !BCRYPT_SUCCESS(BCryptGetProperty(s.algorithm, BCRYPT_OBJECT_LENGTH,
                                        reinterpret_cast<PUCHAR>(&objectLength),
                                        sizeof objectLength, &got, 0))) {
    return;
  }
  s.keyObject.resize(objectLength);
  std::array<unsigned char, 16> secret = key;
  if (!BCRYPT_SUCCESS(BCryptGenerateSymmetricKey(s.algorithm, &s.key, s.keyObject.data(),
                                                 static_cast<ULONG>(s.keyObject.size()),
                                                 secret.data(), static_cast<ULONG>(secret.size()),
                                                 0))) {
    s.key = nullptr;
    return;
  }
  s.ready = true;
}

Aes128Decryptor::~Aes128Decryptor() {
  if (state_->key != nullptr) BCryptDestroyKey(state_->key);
  if (state_->algorithm != nullptr) BCryptCloseAlgorithmProvider(state_->algorithm, 0);
}

bool Aes128Decryptor::Update(const char* data, int n, std::vector<unsigned char>* out) {
  State& s = *state_;
  if (!s.ready || n < 0) {
    out->clear();
    return false;
  }
  s.pending.insert(s.pending.end(), reinterpret_cast<const unsigned char*>(data),
                   reinterpret_cast<const unsigned char*>(data) + n);
  // Whole blocks, all but the last one: it may hold the padding.
  std::size_t whole = s.pending.size() / kBlock * kBlock;
  if (whole == s.pending.size() && whole > 0) whole -= kBlock;
  return s.Decrypt(whole, out);
}

bool Aes128Decryptor::Final(std::vector<unsigned char>* out) {
  State& s = *state_;
  if (!s.ready || s.pending.size() != kBlock || !s.Decrypt(kBlock, out)) {
    out->clear();
    return false;
  }
  const unsigned char pad = out->back();
  if (pad == 0 || pad > kBlock ||
      !std::all_of(out->end() - pad, out->end(), [pad](unsigned char c) { return c == pad; })) {
    out->clear();
    return false;
  }
  out->resize(kBlock - pad);
  return true;
}

}  // namespace zorvane
