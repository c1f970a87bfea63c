// The set-up of a RealMedia stream on a connection that answered OPTIONS:
// DESCRIBE, one SETUP per stream, the rule subscription and PLAY.
#pragma once

#include <optional>
#include <string>

#include "rtsp/rm_header.h"

namespace zorvane {

struct RtspConnection;
struct Worker;

inline constexpr unsigned kRtspBandwidth = 10485800;
// Descriptions longer than this are refused.
inline constexpr int kMaxDescriptionLength = 20 * 1024 * 1024;

// Sets the stream up to play from startTime ("12.345"); the file header, or
// none when a step failed (logged where it failed).
std::optional<StreamHeader> RtspSetup(Worker* worker, RtspConnection* c, unsigned bandwidth,
                                      const std::string& startTime);

// The server check after OPTIONS: Real or Helix, or a Real challenge without a
// Server line. False (logged) for any other family.
bool RtspServerSupported(Worker* worker, const RtspConnection& c);

}  // namespace zorvane
