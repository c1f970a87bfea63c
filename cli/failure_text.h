// The engine's log texts as zorvane-get tells them to its user: in English,
// saying what happened (the engine's own text stays in the -v log).
#pragma once

#include <optional>
#include <string>

namespace zorvane::cli {

// English for the engine's log lines that end a download where the engine's
// own words would leave a user guessing (certificates, TLS); other lines pass
// unchanged.
std::string ExplainFailure(const std::string& logLine);

// Why a download failed, from the engine's last error line and the status
// line of the last answer head (either may be empty).
std::string FailureReason(const std::string& engineError, const std::string& lastReply);

// The wait of an engine retry line ("等待5秒后重试"), in seconds; absent for
// any other line.
std::optional<int> RetryWaitSeconds(const std::string& engineText);

// The engine's line for a server that ignores Range.
bool SaysRangesRefused(const std::string& engineText);
// The engine's line for an FTP server that gives no size: one connection reads
// the file to its end.
bool SaysSizeUnknown(const std::string& engineText);
// The address of the engine's line for a redirect from https to http that
// is followed (--allow-https-downgrade); absent for any other line.
std::optional<std::string> HttpsDowngradeTarget(const std::string& engineText);

}  // namespace zorvane::cli
