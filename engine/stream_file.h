// Stream files: ordinary buffered files opened by a short mode code. The RTSP
// download writes its RealMedia file through these instead of the block-wise
// local file, because it appends packets and rewinds to a key frame on resume.
#pragma once

#include <cstddef>
#include <cstdio>

namespace zorvane {

// Opens path with the mode that the code names (see stream_file.cc for the
// table); null when the code names no mode or the file cannot be opened.
std::FILE* StreamOpen(const char* path, const char* modeCode);

// Closes an open stream; a null stream is ignored.
void StreamClose(std::FILE* stream);

// Writes n bytes. False when the stream is null or not all bytes were taken,
// so that a full disk fails the download instead of leaving a hole.
bool StreamWrite(std::FILE* stream, const void* data, std::size_t n);

// Moves the position by the origin code ("0..." from the start, "1..." forward,
// "<?1" backward, "<?0" back from the end, anything else from the start with
// the offset as given). The position before the move, or -1 when it failed.
long StreamSeek(std::FILE* stream, long offset, const char* originCode);

// The platform's mode text for a mode code ("a+b" ...); null when none.
const char* StreamModeText(const char* modeCode);

}  // namespace zorvane
