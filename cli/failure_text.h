// English for the engine's log lines that end a download where the engine's
// own words would leave a user guessing; other lines pass unchanged.
#pragma once

#include <string>

namespace zorvane::cli {

std::string ExplainFailure(const std::string& logLine);

}  // namespace zorvane::cli
