// AES-128-CBC with PKCS#7 padding, the encryption of HLS segments
// (METHOD=AES-128), undone as the bytes arrive.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace zorvane {

class Aes128Decryptor {
 public:
  // Whether this build decrypts at all; when not, why (its library cannot
  // be loaded), or empty.
  static bool Available();
  static std::string WhyUnavailable();

  Aes128Decryptor(const std::array<unsigned char, 16>& key,
                  const std::array<unsigned char, 16>& iv);
  ~Aes128Decryptor();
  Aes128Decryptor(const Aes128Decryptor&) = delete;
  Aes128Decryptor& operator=(const Aes128Decryptor&) = delete;

  // The clear bytes that n more encrypted bytes give (in *out, replaced).
  bool Update(const char* data, int n, std::vector<unsigned char>* out);
  // The last clear bytes, the padding checked and removed.
  bool Final(std::vector<unsigned char>* out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zorvane
