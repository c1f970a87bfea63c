// The engine's failure codes as zorvane-get tells them to its user: in
// English, saying what happened and, where one helps, what to try.
#pragma once

#include <string>

#include "engine/failure.h"

namespace zorvane::cli {

// Why a download failed ("connection refused by 127.0.0.1:9", "server
// answered HTTP/1.1 404 Not Found", ...). With retriesUsedUp the number of
// attempts is added.
std::string DescribeFailure(const Failure& failure);

}  // namespace zorvane::cli
