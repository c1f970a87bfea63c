// The platform's digests against the published test vectors, whole and fed in
// pieces of every awkward size.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/platform.h"

namespace zorvane {
namespace {

// Each byte becomes two lowercase digits, high nibble first, so 0x9f gives "9f".
std::string Hex(const std::vector<std::uint8_t>& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : bytes) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

TEST(DigestTest, MatchesTheKnownVectorsWholeAndInPieces) {
  const std::string million(1000000, 'a');
  struct Case {
    DigestAlgorithm algorithm;
    // A pointer lets the million-byte input be shared by its three cases rather than copied into
    // each.
    const std::string* input;
    std::string hex;
  };
  const std::string empty;
  const std::string abc = "abc";
  const Case cases[] = {
      {DigestAlgorithm::kMd5, &empty, "d41d8cd98f00b204e9800998ecf8427e"},
      {DigestAlgorithm::kMd5, &abc, "900150983cd24fb0d6963f7d28e17f72"},
      {DigestAlgorithm::kMd5, &million, "7707d6ae4e027c70eea2a935c2296f21"},
      {DigestAlgorithm::kSha1, &empty, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {DigestAlgorithm::kSha1, &abc, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {DigestAlgorithm::kSha1, &million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {DigestAlgorithm::kSha256, &empty,
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {DigestAlgorithm::kSha256, &abc,
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {DigestAlgorithm::kSha256, &million,
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    const std::string& input = *c.input;
    SCOPED_TRACE(c.hex);
    Digest whole(c.algorithm);
    ASSERT_TRUE(whole.ok());
    whole.Update(input.data(), input.size());
    EXPECT_EQ(Hex(whole.Finish()), c.hex);
    // After Finish, ok() turns false, so a digest cannot be finished or fed twice.
    EXPECT_FALSE(whole.ok()) << "a finished digest takes no more";

    // Pieces that straddle the 64-byte blocks of all three.
    Digest pieces(c.algorithm);
    size_t at = 0;
    // piece runs 1, 4, 13, 40, 121, 364, 1093, 3280 and so on. Through % 1000 + 1 this gives
    // pieces of 2, 5, 14, 41, 122, 365, 94 and 281 bytes, with the last piece cut to what remains.
    // For empty input the loop never runs.
    for (size_t piece = 1; at < input.size(); piece = piece * 3 + 1) {
      // The + 1 keeps every piece at least one byte, so at always advances and the loop ends.
      const size_t n = std::min(piece % 1000 + 1, input.size() - at);
      pieces.Update(input.data() + at, n);
      at += n;
    }
    EXPECT_EQ(Hex(pieces.Finish()), c.hex);
  }
  // This is the one-shot form, returning the 16 MD5 bytes directly.
  const std::array<std::uint8_t, 16> md5 = Md5Digest("abc", 3);
  EXPECT_EQ(Hex({md5.begin(), md5.end()}), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
}  // namespace zorvane
