// The --checksum option: the digest a user expects of a download, and the
// check of the saved file against it through the platform's digest.
#pragma once

#include <string>
#include <string_view>

#include "engine/platform.h"

namespace zorvane::cli {

struct ExpectedChecksum {
  DigestAlgorithm algorithm = DigestAlgorithm::kSha256;
  std::string name;  // as the user knows it: sha-256, sha-1 or md5
  std::string hex;   // lower case, of the algorithm's length
};

// "sha-256=HEX", "sha-1=HEX" or "md5=HEX"; names and digits in either case.
bool ParseChecksum(std::string_view text, ExpectedChecksum* out, std::string* error);
// The digest of the file's bytes in lower-case hex.
bool FileDigestHex(const std::string& path, DigestAlgorithm algorithm, std::string* hex,
                   std::string* error);

}  // namespace zorvane::cli
