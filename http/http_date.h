// HTTP dates (Last-Modified, If-Modified-Since) read and written as HTTP
// defines them: the IMF-fixdate "Sun, 06 Nov 1994 08:49:37 GMT", and for
// reading also the obsolete "Sunday, 06-Nov-94 08:49:37 GMT" and asctime
// "Sun Nov  6 08:49:37 1994" forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorvane {

// Seconds since 1970-01-01 00:00:00 UTC of a date in one of the three forms,
// exactly as written there (the letter case of names aside); nullopt for
// anything else, an impossible date or time included. A two-digit year is
// read as RFC 9110 (5.6.7) asks: one that would lie more than 50 years after
// `now` (seconds since 1970) is of the century before; without `now`, 1970
// to 2069. A leap second (:60) counts as the second before.
std::optional<std::int64_t> ParseHttpDate(std::string_view text,
                                          std::optional<std::int64_t> now = std::nullopt);

// Seconds since 1970 of a cookie's Expires value, read the lenient way
// RFC 6265 (5.1.1) asks of cookie dates, since servers write many forms
// ("Wed, 09-Jun-2021 10:18:14 GMT", "Wed Jun 09 2021 10:18:14 GMT"): the
// first time, day of month, month name and year found among the tokens,
// whatever stands around them; two-digit years 70-99 are 19xx, 00-69 20xx.
// nullopt when a part is missing or out of range, the year is before 1601,
// or the day does not exist in that month.
std::optional<std::int64_t> ParseCookieDate(std::string_view text);

// The IMF-fixdate of seconds since 1970 (from 0001 to 9999).
std::string FormatHttpDate(std::int64_t seconds);

}  // namespace zorvane
