// Base64 values of a stream description: a value is refused exactly when a
// byte outside the alphabet stands before the first "=", a value taken gives
// three bytes for every four characters, and the bytes encode and decode back
// to themselves.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "rtsp/base64.h"

namespace {

std::string Encode(const std::string& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int k = 3; k >= 0; --k) out += kAlphabet[(v >> (6 * k)) & 63];
  }
  const size_t left = bytes.size() - i;
  if (left > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (left == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += left == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

bool InAlphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using zorvane::fuzz::Fail;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string_view value = text.substr(0, text.find('='));
  bool valid = true;
  for (char c : value) valid = valid && InAlphabet(c);
  const std::optional<std::string> decoded = zorvane::DecodeBase64(text);
  if (decoded.has_value() != valid) Fail("refusal does not match the alphabet");
  if (!decoded) return 0;
  if (decoded->size() != value.size() * 6 / 8) Fail("decoded length");
  const std::optional<std::string> again = zorvane::DecodeBase64(Encode(*decoded));
  if (!again || *again != *decoded) Fail("bytes do not encode and decode back");
  return 0;
}
