/*
 * Rebuilds the identifier-link prefix from kEncoded, XORing each byte with a key computed from its
 * position; each SidBase call returns a new string.
 */
#include "share_link/sid_base.h"

#include <cstddef>
#include <cstdint>

namespace zorvane::share_link {
namespace {

// Each byte is XORed with (index * 37 + 0x5a) & 0xff.
constexpr std::uint8_t kEncoded[] = {
    0x32, 0x0b, 0xd0, 0xb9, 0xd4, 0x3c, 0x17, 0x2b, 0xac, 0xdd, 0xa3, 0x83, 0x60, 0x5a, 0x0e,
    0xe0, 0x84, 0xaa, 0x8c, 0x78, 0x53, 0x13, 0xe4, 0xc8, 0xfd, 0x9a, 0x6c, 0x75, 0x49};

}  // namespace

std::string SidBase() {
  std::string plain(sizeof kEncoded, '\0');
  for (std::size_t i = 0; i < sizeof kEncoded; ++i) {
    // Masking keeps the key one byte wide once i * 37 passes 255.
    plain[i] = static_cast<char>(kEncoded[i] ^ ((i * 37 + 0x5a) & 0xff));
  }
  return plain;
}

}  // namespace zorvane::share_link
