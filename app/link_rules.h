// The share-link rules: which links the program accepts, and how the address
// of the MP4 file behind a link is derived. Positions are UTF-8 byte positions.
#pragma once

#include <string>
#include <string_view>

namespace zorvane::app {

// The link without its trailing ASCII and full-width (U+3000) spaces.
std::string TrimTrailingBlanks(std::string_view link);

// True when the trimmed link starts with "http://" or "https://" and ends with ".swf".
bool LinkPassesCheck(std::string_view link);

// The video address for `link` (taken as it is, untrimmed). Identifier links
// (with "/sid/" and "/uid/") are resolved against `sidBase`, taking the
// link's scheme; every other address keeps the link's scheme as it is.
std::string DeriveVideoAddress(std::string_view link, std::string_view sidBase);

}  // namespace zorvane::app
