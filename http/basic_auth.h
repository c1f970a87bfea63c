// HTTP Basic authentication (RFC 7617): whether an answer asks for it, and
// the request line that gives it.
#pragma once

#include <string>
#include <string_view>

namespace zorvane {

// True when a WWW-Authenticate field of `head` offers the Basic scheme among
// its challenges (quoted parameters may hold commas and scheme-like words).
bool ChallengesBasic(std::string_view head);

// "Authorization: Basic <base64 of user:password>" with its CR LF.
std::string BasicAuthorizationLine(std::string_view user, std::string_view password);

}  // namespace zorvane
