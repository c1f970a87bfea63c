// The file name a server offers in Content-Disposition, preferring the
// encoded `filename*` parameter (RFC 6266, RFC 8187) over `filename`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorvane {

// The decoded `filename*` of a Content-Disposition value, in UTF-8: charset
// UTF-8 or ISO-8859-1, "'" language "'", percent-encoded bytes. Absent when
// the parameter is missing or malformed, or names another charset.
std::optional<std::string> DispositionEncodedFileName(std::string_view value);

}  // namespace zorvane
