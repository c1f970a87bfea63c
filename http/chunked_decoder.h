// Decoding the chunked transfer coding of an answer body (RFC 9112, 7.1) as
// the bytes arrive, in whatever pieces the connection delivers them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorvane {

class ChunkedDecoder {
 public:
  enum class Result {
    kMore,   // the body goes on
    kEnd,    // the last chunk and the trailer section were read
    kError,  // not the chunked coding; nothing after this is data
  };

  // Decodes `size` bytes in place: the data bytes they hold move to the front
  // of `bytes` and their number goes to *data. Bytes after the end of the
  // body are left alone and not counted.
  Result Decode(char* bytes, std::size_t size, std::size_t* data);

  bool ended() const { return state_ == State::kEnd; }

 private:
  enum class State {
    kSize,          // hex digits of a chunk size
    kSizeBlanks,    // blanks after the size, before an extension or the line end
    kExtension,     // ";" and what follows, up to the line end
    kSizeLineEnd,   // CR seen, LF expected
    kData,          // dataLeft_ bytes of data
    kDataEnd,       // CR LF after the data
    kDataLineEnd,   // CR seen after the data, LF expected
    kTrailer,       // a trailer field line, or the blank line that ends the body
    kTrailerLineEnd,
    kEnd,
    kError,
  };

  State state_ = State::kSize;
  std::int64_t size_ = 0;      // chunk size being read
  int sizeDigits_ = 0;
  std::int64_t dataLeft_ = 0;
  std::size_t lineLength_ = 0; // of the extension or trailer line being read
  bool lastChunk_ = false;
};

}  // namespace zorvane
