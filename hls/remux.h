// Joins the fetched segments of a stream into its one output file: fMP4
// segments follow their init section byte for byte; MPEG-TS segments are
// remuxed into MP4 without re-encoding where the build has libavformat, and
// joined as one MPEG-TS file where it has not.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace zorvane {

// Whether MPEG-TS segments become an MP4 file in this build.
bool RemuxesTransportStreams();

// Appends the files of `parts`, in order, into a new file at `output`. False
// with the reason in *error.
bool ConcatenateFiles(const std::vector<std::string>& parts, const std::string& output,
                      std::string* error);

// A start time that is not known.
inline constexpr std::int64_t kNoStartTime = std::numeric_limits<std::int64_t>::min();

// Reads the MPEG-TS files of `parts` as one stream and writes its packets
// into a new MP4 file at `output`, unchanged, its clock moved so that
// `start` (microseconds of the MPEG-TS clock; kNoStartTime: the stream's own
// first time) becomes 0. False with the reason in *error (also in a build
// without libavformat).
bool RemuxTransportStream(const std::vector<std::string>& parts, const std::string& output,
                          std::string* error, std::int64_t start = kNoStartTime);

// The first time (microseconds) of the MPEG-TS files of `parts` read as one
// stream; kNoStartTime when it cannot be read (or without libavformat).
std::int64_t TransportStreamStart(const std::vector<std::string>& parts);

// Whether separate tracks (DASH's video and audio) can be muxed into one MP4
// file in this build.
bool MuxesTracks();

// Writes the audio and video packets of every file of `tracks` (each a whole
// MP4 file of its own) into one new MP4 file at `output`, unchanged and
// interleaved by time. False with the reason in *error (also in a build
// without libavformat).
bool MuxTracks(const std::vector<std::string>& tracks, const std::string& output,
               std::string* error);

}  // namespace zorvane
