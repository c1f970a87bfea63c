// A DASH manifest downloaded as the stream it describes: the best video and
// the best audio representation are chosen, their segments fetched side by
// side by the task's workers, and the two tracks muxed into one MP4 file.
#pragma once

#include <string>
#include <string_view>

namespace zorvane {

struct Worker;

// The download of the manifest `text`, which came from `mpdUrl` (after
// redirects). True when the target is complete.
bool RunDash(Worker* worker, std::string_view text, const std::string& mpdUrl);

}  // namespace zorvane
