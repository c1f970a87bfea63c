/*
 * Helpers that tests build fixtures from: a self-removing temporary folder, seeded pseudo-random
 * contents, whole-file binary reads and writes that throw on failure, and hexadecimal digests
 * through OpenSSL's EVP interface.
 */
#include "support/test_files.h"

#include <openssl/evp.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

namespace zorvane::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zorvane-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, which is why pattern is passed by its writable buffer;
  // errno then explains a failure.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::File(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  size_t i = 0;
  // Whole 32-bit values are copied in the host's byte order; a tail of 1 to 3 bytes takes one
  // further value low byte first, so n = 6 uses two values, the second giving bytes 4 and 5.
  for (; i + 4 <= n; i += 4) {
    uint32_t v = gen();
    std::memcpy(&out[i], &v, 4);
  }
  for (uint32_t v = gen(); i < n; ++i, v >>= 8) out[i] = static_cast<char>(v & 0xff);
  return out;
}

void WriteFile(const std::string& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  out.close();
  // Checked after close, so a failure while flushing is caught too.
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only bad() counts: the iterator stops at end of file, which is not an error.
  if (in.bad()) throw std::runtime_error("cannot read " + path);
  return data;
}

std::string DigestHex(const char* algorithm, std::string_view data) {
  const EVP_MD* type = EVP_get_digestbyname(algorithm);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!type || EVP_Digest(data.data(), data.size(), digest, &len, type, nullptr) != 1) {
    throw std::runtime_error(std::string(algorithm) + " failed");
  }
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xf];
  }
  return hex;
}

std::string Sha256Hex(std::string_view data) { return DigestHex("sha256", data); }

std::string Sha256OfFile(const std::string& path) { return Sha256Hex(ReadFile(path)); }

}  // namespace zorvane::testing
