// The engine's failure codes as zorvane-get tells them to its user: in
// English, saying what happened and, where one helps, what to try.
#pragma once

#include <string>

#include "engine/failure.h"

namespace zorvane::cli {

// Why a download failed ("connection refused by 127.0.0.1:9", "server
// answered HTTP/1.1 404 Not Found", ...). With retriesUsedUp the number of
// attempts is added. addressFamily is -4's 4 or -6's 6 (0: both): a name
// that did not resolve may then have addresses of the other family only.
std::string DescribeFailure(const Failure& failure, int addressFamily = 0);

}  // namespace zorvane::cli
