#include "rtsp/real_challenge.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "engine/platform.h"

namespace zorvane {

namespace {

constexpr std::array<std::uint8_t, 8> kPrefix = {0xa1, 0xe9, 0x14, 0x9d, 0x0e, 0x6b, 0x3b, 0x59};
constexpr std::array<std::uint8_t, 37> kXorTable = {
    0x05, 0x18, 0x74, 0xd0, 0x0d, 0x09, 0x02, 0x53, 0xc0, 0x01, 0x05, 0x05, 0x67,
    0x03, 0x19, 0x70, 0x08, 0x27, 0x66, 0x10, 0x10, 0x72, 0x08, 0x09, 0x63, 0x11,
    0x03, 0x71, 0x08, 0x08, 0x70, 0x02, 0x10, 0x57, 0x05, 0x18, 0x54};
constexpr const char* kResponseTail = "01d0a8e3";

}  // namespace

ChallengeResponse RealChallengeResponse(std::string_view challenge1) {
  std::uint8_t buffer[64] = {};
  std::memcpy(buffer, kPrefix.data(), kPrefix.size());
  // A 40-character challenge carries 8 characters that are not part of it.
  if (challenge1.size() == 40) challenge1 = challenge1.substr(0, 32);
  if (challenge1.size() > 56) challenge1 = challenge1.substr(0, 56);
  std::memcpy(buffer + 8, challenge1.data(), challenge1.size());
  for (size_t i = 0; i < kXorTable.size(); ++i) buffer[8 + i] ^= kXorTable[i];

  const std::array<std::uint8_t, 16> digest = Md5Digest(buffer, sizeof buffer);
  const unsigned int length = digest.size();
  static const char kHex[] = "0123456789abcdef";
  ChallengeResponse r;
  for (unsigned int i = 0; i < length; ++i) {
    unsigned char b = digest[i];
    r.response += kHex[b >> 4];
    r.response += kHex[b & 15];
  }
  r.response += kResponseTail;
  for (size_t i = 0; i < 32 && i < r.response.size(); i += 4) r.checksum += r.response[i];
  return r;
}

}  // namespace zorvane
