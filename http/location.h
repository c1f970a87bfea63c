// The Location of a redirect made into the address of the next request
// (RFC 3986, 5.2): relative references resolved against the address that was
// asked, dot segments removed, and what may not stand in a request line
// percent-encoded.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorvane {

// Why a Location cannot be followed at all, as the engine logs it: a raw CR
// or LF (it would end the request line), or a port outside 1..65535. Absent
// when neither.
std::optional<std::string> LocationProblem(std::string_view location);

// `location` resolved against `base` ("http://host[:port]/path?query" or
// https), as an absolute http or https address: dot segments removed, a
// network-path reference ("//host:port/path") taking the base's scheme,
// spaces, control bytes and bytes past ASCII percent-encoded, the fragment
// dropped. Absent for a LocationProblem, another scheme, or no host.
std::optional<std::string> ResolveLocation(std::string_view base, std::string_view location);

// RFC 3986, 5.2.4.
std::string RemoveDotSegments(std::string_view path);

}  // namespace zorvane
