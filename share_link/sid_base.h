// The fixed address prefix of identifier links. It is kept encoded in the
// program's data and decoded only when an address is derived.
#pragma once

#include <string>

namespace zorvane::share_link {

std::string SidBase();

}  // namespace zorvane::share_link
