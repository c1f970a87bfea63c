// Files for tests: a temporary folder that cleans up after itself, reproducible
// random contents, whole-file reads and writes, and SHA-256 digests to compare
// downloaded files with their sources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zorvane::testing {

// A fresh folder under the system temporary folder ($TMPDIR or /tmp), removed
// with everything in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder, without a trailing "/".
  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string File(std::string_view name) const;

 private:
  std::string path_;
};

// n bytes of pseudo-random data; the same seed always gives the same bytes.
std::string RandomBytes(size_t n, uint32_t seed);

// Creates or replaces the file with exactly data. Throws std::runtime_error on failure.
void WriteFile(const std::string& path, std::string_view data);
// The whole file. Throws std::runtime_error when it cannot be read.
std::string ReadFile(const std::string& path);

// Lower-case hexadecimal digest by OpenSSL's name for it ("sha256", "sha1", "md5").
std::string DigestHex(const char* algorithm, std::string_view data);
// Lower-case hexadecimal SHA-256.
std::string Sha256Hex(std::string_view data);
std::string Sha256OfFile(const std::string& path);

}  // namespace zorvane::testing
