// Base64 values of a stream description (titles, codec data).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorvane {

// Decodes standard-alphabet Base64; a "=" ends the value. Absent when a byte
// outside the alphabet appears before the end.
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace zorvane
