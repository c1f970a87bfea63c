// The segment index (sidx box, ISO/IEC 14496-12) of a DASH representation
// addressed by SegmentBase: the byte ranges of its media segments in its one
// file. The box comes from a server and is read as hostile bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dash/mpd.h"

namespace zorvane {

// The byte ranges of the media segments that the first sidx box in `data`
// lists; `data` are the bytes of the resource from `dataOffset` on. Absent
// with the reason in *error when there is no such box or it is malformed.
std::optional<std::vector<MpdRange>> ReadSidx(std::string_view data, std::int64_t dataOffset,
                                              std::string* error);

}  // namespace zorvane
