/*
 * Parses an ALGORITHM=HEX expectation against a table of three digests, and computes a file's
 * digest in the same lower-case hex, so the two strings can be compared directly. ParseChecksum
 * checks only the form; FileDigestHex streams the file through Digest and formats the resulting
 * bytes.
 */
#include "cli/checksum.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "cli/system.h"

namespace zorvane::cli {
namespace {

struct AlgorithmName {
  const char* name;
  DigestAlgorithm algorithm;
  size_t hexDigits;
};

// hexDigits is twice the digest's byte length: digests of 32, 20 and 16 bytes give 64, 40 and 32
// digits.
constexpr AlgorithmName kAlgorithms[] = {
    {"sha-256", DigestAlgorithm::kSha256, 64},
    {"sha-1", DigestAlgorithm::kSha1, 40},
    {"md5", DigestAlgorithm::kMd5, 32},
};

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

bool ParseChecksum(std::string_view text, ExpectedChecksum* out, std::string* error) {
  // The text is split at the first '=', and both sides are lower-cased, so "SHA-256=AB…" matches
  // the table and is stored in lower-case hex.
  const size_t equals = text.find('=');
  if (equals == std::string_view::npos) {
    *error = "expected ALGORITHM=HEX, such as sha-256=<64 hex digits>";
    return false;
  }
  const std::string name = Lower(text.substr(0, equals));
  const std::string hex = Lower(text.substr(equals + 1));
  for (const AlgorithmName& known : kAlgorithms) {
    if (name != known.name) continue;
    if (hex.size() != known.hexDigits ||
        hex.find_first_not_of("0123456789abcdef") != std::string::npos) {
      *error = "a " + name + " digest is " + std::to_string(known.hexDigits) + " hex digits";
      return false;
    }
    out->algorithm = known.algorithm;
    out->name = name;
    out->hex = hex;
    return true;
  }
  *error = "unknown algorithm '" + name + "': sha-256, sha-1 or md5";
  return false;
}

bool FileDigestHex(const std::string& path, DigestAlgorithm algorithm, std::string* hex,
                   std::string* error) {
  // The deleter closes the file on every return below; a null stream from OpenFileStream is never
  // passed to fclose.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(OpenFileStream(path.c_str(), "rb"),
                                                       &std::fclose);
  if (!file) {
    *error = "cannot open " + path + ": " + LastSystemError();
    return false;
  }
  Digest digest(algorithm);
  std::vector<char> buffer(1 << 16);
  size_t read;
  // fread returns 0 both at end of file and on a read error; the ferror test below tells the two
  // apart.
  while ((read = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0) {
    digest.Update(buffer.data(), read);
  }
  if (std::ferror(file.get())) {
    *error = "cannot read " + path + ": " + LastSystemError();
    return false;
  }
  const std::vector<std::uint8_t> bytes = digest.Finish();
  // An empty result from Finish is taken as a failure of the platform's digest, not as the digest
  // of an empty file.
  if (bytes.empty()) {
    *error = "the platform's digest failed";
    return false;
  }
  static const char kHex[] = "0123456789abcdef";
  hex->clear();
  for (std::uint8_t b : bytes) {
    // The high nibble is written first, so byte 0xA7 becomes "a7".
    hex->push_back(kHex[b >> 4]);
    hex->push_back(kHex[b & 15]);
  }
  return true;
}

}  // namespace zorvane::cli
