// AES-128-CBC with PKCS#7 padding as HLS segments use it: vectors made with
// `openssl enc -aes-128-cbc`, fed in pieces of every size, give the same
// clear bytes on every platform's implementation; bad padding and cut
// streams fail.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "hls/decrypt.h"

namespace zorvane {
namespace {

constexpr std::array<unsigned char, 16> kKey = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                                0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
constexpr std::array<unsigned char, 16> kIv = {0xf0, 0xe0, 0xd0, 0xc0, 0xb0, 0xa0, 0x90, 0x80,
                                               0x70, 0x60, 0x50, 0x40, 0x30, 0x20, 0x10, 0x00};

std::string FromHex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// The clear text the vectors were made from: byte i is (7 i + 3) mod 256.
std::string ClearText(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text.push_back(static_cast<char>((i * 7 + 3) & 255));
  return text;
}

// The whole of `encrypted` through one decryptor, `piece` bytes per Update;
// false when Update or Final failed.
bool Decrypt(const std::string& encrypted, std::size_t piece, std::string* clear) {
  Aes128Decryptor decryptor(kKey, kIv);
  std::vector<unsigned char> out;
  clear->clear();
  for (std::size_t at = 0; at < encrypted.size(); at += piece) {
    const std::string part = encrypted.substr(at, piece);
    if (!decryptor.Update(part.data(), static_cast<int>(part.size()), &out)) return false;
    clear->append(out.begin(), out.end());
  }
  if (!decryptor.Final(&out)) return false;
  clear->append(out.begin(), out.end());
  return true;
}

struct Vector {
  int clearLength;
  const char* encryptedHex;
};

TEST(HlsDecrypt, KnownVectorsInPiecesOfEverySize) {
  ASSERT_TRUE(Aes128Decryptor::Available());
  const Vector vectors[] = {
      {0, "6431995611c0a30f53df1710cfc3eb76"},
      {1, "616be4121aa19ac789888bd425cbf217"},
      {15, "574952f12814b31983f7a58d71a6476a"},
      {16, "2b021cf120e4270324eaa47713c4fcb0ad1cf060c94cdf11f3cfa270675435b9"},
      {37,
       "2b021cf120e4270324eaa47713c4fcb0a108aeb39fe4be30db759053917f3120a7ffdac06130317c22730f"
       "4155d46edc"},
  };
  for (const Vector& v : vectors) {
    const std::string encrypted = FromHex(v.encryptedHex);
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{16}, std::size_t{17},
                              encrypted.size()}) {
      std::string clear;
      ASSERT_TRUE(Decrypt(encrypted, piece, &clear)) << v.clearLength << " in " << piece;
      EXPECT_EQ(clear, ClearText(v.clearLength)) << v.clearLength << " in " << piece;
    }
  }
}

TEST(HlsDecrypt, BadPaddingAndCutStreamsFail) {
  const char* const bad[] = {
      // One block whose last clear byte is 0x6c: no padding length.
      "2b021cf120e4270324eaa47713c4fcb0",
      // Clear block ending 01 02: a padding of two whose bytes differ.
      "5ec7dc82918cfc2a5b52e643e1e15f56",
      // A block cut short, and nothing at all.
      "2b021cf120e4270324eaa47713c4fcb0ad1cf060c94cdf11f3cfa2706754",
      "",
  };
  for (const char* hex : bad) {
    std::string clear;
    EXPECT_FALSE(Decrypt(FromHex(hex), 16, &clear)) << hex;
  }
}

}  // namespace
}  // namespace zorvane
