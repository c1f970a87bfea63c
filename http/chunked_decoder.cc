/*
 * Runs a byte-at-a-time state machine over each piece of a chunked body, keeping its place in the
 * fields of ChunkedDecoder so that a size line, a CR LF or a trailer line may be split across
 * calls. Decode moves the data bytes toward the front of the same buffer and stops at the end of
 * the body or at the first error. After kEnd or kError a further call consumes nothing and reports
 * no data.
 */
#include "http/chunked_decoder.h"

#include <algorithm>
#include <cstring>

namespace zorvane {

namespace {

// A chunk size of 15 hex digits is already past any file the engine keeps.
constexpr int kMaxSizeDigits = 15;
// Extensions and trailer lines are skipped; a line this long is no chunked body.
constexpr std::size_t kMaxLineLength = 8192;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// out counts the data bytes written so far and never passes i, the bytes consumed, so the memmove
// in kData only moves data leftward over bytes already read.
ChunkedDecoder::Result ChunkedDecoder::Decode(char* bytes, std::size_t size, std::size_t* data) {
  std::size_t out = 0;
  std::size_t i = 0;
  // After the size line: data, or the trailer section after the last chunk.
  auto sizeLineDone = [this] {
    // A size of 0 marks the last chunk: no data follows, only trailer lines and the blank line.
    lastChunk_ = size_ == 0;
    dataLeft_ = size_;
    lineLength_ = 0;
    state_ = lastChunk_ ? State::kTrailer : State::kData;
  };
  while (i < size && state_ != State::kEnd && state_ != State::kError) {
    const char c = bytes[i];
    switch (state_) {
      case State::kSize: {
        const int digit = HexDigit(c);
        if (digit >= 0) {
          if (++sizeDigits_ > kMaxSizeDigits) {
            state_ = State::kError;
            break;
          }
          size_ = size_ * 16 + digit;
          ++i;
          break;
        }
        // A line that starts with no hex digit, such as an empty line, has no size.
        if (sizeDigits_ == 0) {
          state_ = State::kError;
          break;
        }
        // The non-digit is not consumed here; kSizeBlanks decides whether it is a blank, a ';' or
        // the line end.
        state_ = State::kSizeBlanks;
        break;
      }
      case State::kSizeBlanks:
        if (c == ' ' || c == '\t') {
          ++i;
        } else if (c == ';') {
          state_ = State::kExtension;
          lineLength_ = 0;
          ++i;
        } else if (c == '\r') {
          state_ = State::kSizeLineEnd;
          ++i;
        } else if (c == '\n') {
          ++i;
          sizeLineDone();
        } else {
          state_ = State::kError;
        }
        break;
      case State::kExtension:
        // The CR or LF is left unconsumed so that kSizeBlanks ends the size line.
        if (c == '\r' || c == '\n') {
          state_ = State::kSizeBlanks;  // the line end is taken there
        } else if (++lineLength_ > kMaxLineLength) {
          state_ = State::kError;
        } else {
          ++i;
        }
        break;
      case State::kSizeLineEnd:
        if (c != '\n') {
          state_ = State::kError;
          break;
        }
        ++i;
        sizeLineDone();
        break;
      case State::kData: {
        // Takes as much of the chunk as this piece holds: with dataLeft_ 10 and 4 bytes left in
        // the piece, 4 move now and 6 wait for the next call.
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::int64_t>(dataLeft_, size - i));
        if (out != i) std::memmove(bytes + out, bytes + i, n);
        out += n;
        i += n;
        dataLeft_ -= static_cast<std::int64_t>(n);
        if (dataLeft_ == 0) state_ = State::kDataEnd;
        break;
      }
      case State::kDataEnd:
        if (c == '\r') {
          state_ = State::kDataLineEnd;
          ++i;
        } else if (c == '\n') {
          ++i;
          // Without this reset the next size's digits would be appended to the previous chunk's
          // size.
          size_ = 0;
          sizeDigits_ = 0;
          state_ = State::kSize;
        } else {
          state_ = State::kError;
        }
        break;
      case State::kDataLineEnd:
        if (c != '\n') {
          state_ = State::kError;
          break;
        }
        ++i;
        size_ = 0;
        sizeDigits_ = 0;
        state_ = State::kSize;
        break;
      case State::kTrailer:
        if (c == '\r') {
          state_ = State::kTrailerLineEnd;
          ++i;
        } else if (c == '\n') {
          ++i;
          // lineLength_ counts the characters of the current trailer line, so an LF after none is
          // the blank line that ends the body.
          if (lineLength_ == 0) {
            state_ = State::kEnd;
          } else {
            lineLength_ = 0;
          }
        } else if (++lineLength_ > kMaxLineLength) {
          state_ = State::kError;
        } else {
          ++i;
        }
        break;
      case State::kTrailerLineEnd:
        if (c != '\n') {
          state_ = State::kError;
          break;
        }
        ++i;
        if (lineLength_ == 0) {
          state_ = State::kEnd;
        } else {
          lineLength_ = 0;
          state_ = State::kTrailer;
        }
        break;
      case State::kEnd:
      case State::kError:
        break;
    }
  }
  *data = out;
  // kMore covers both a body still inside its data and a piece that ended in the middle of a line.
  if (state_ == State::kError) return Result::kError;
  return state_ == State::kEnd ? Result::kEnd : Result::kMore;
}

}  // namespace zorvane
