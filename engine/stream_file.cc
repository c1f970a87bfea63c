#include "engine/stream_file.h"

#include <cstdlib>
#include <cstring>

#include "engine/platform.h"

namespace zorvane {

// Mode codes are read by their first bytes:
//   "!?"      binary, create or truncate, write only      "<"   text, create or truncate, write
//   "!?+"     binary, create or truncate, read and write  "<+"  text, create or truncate, read+write
//   "!?<"     binary, append, read and write              "<<"  text, append, write only
//   "!?>"     binary, existing file, read and write       "<<?" text, append, read and write
//   ">!"      binary, read only                           "<>"  text, existing file, read+write
//   ">" + anything else: text, read only
const char* StreamModeText(const char* code) {
  if (code == nullptr || code[0] == '\0') return nullptr;
  if (code[0] == '!') {
    if (code[1] == '\0') return nullptr;
    switch (code[2]) {
      case '\0': return "wb";
      case '+': return "w+b";
      case '<': return "a+b";
      case '>': return "r+b";
      default: return nullptr;
    }
  }
  if (code[0] == '<') {
    switch (code[1]) {
      case '\0': return "w";
      case '+': return "w+";
      case '<': return code[2] == '\0' ? "a" : "a+";
      case '>': return "r+";
      default: return nullptr;
    }
  }
  if (code[0] == '>') return code[1] == '!' ? "rb" : "r";
  return nullptr;
}

std::FILE* StreamOpen(const char* path, const char* modeCode) {
  const char* mode = StreamModeText(modeCode);
  if (path == nullptr || mode == nullptr) return nullptr;
  return OpenFileStream(path, mode);
}

void StreamClose(std::FILE* stream) {
  if (stream != nullptr) std::fclose(stream);
}

bool StreamWrite(std::FILE* stream, const void* data, std::size_t n) {
  if (stream == nullptr) return false;
  if (n == 0) return true;
  return std::fwrite(data, 1, n, stream) == n;
}

long StreamSeek(std::FILE* stream, long offset, const char* originCode) {
  if (stream == nullptr) return -1;
  long before = std::ftell(stream);
  if (before < 0) return -1;
  long magnitude = offset < 0 ? -offset : offset;
  int whence = SEEK_SET;
  long move = offset;
  if (originCode != nullptr && originCode[0] == '0') {
    move = magnitude;
  } else if (originCode != nullptr && originCode[0] == '1') {
    whence = SEEK_CUR;
    move = magnitude;
  } else if (originCode != nullptr && originCode[0] == '<' && originCode[1] != '\0' &&
             (originCode[2] == '1' || originCode[2] == '0')) {
    whence = originCode[2] == '1' ? SEEK_CUR : SEEK_END;
    move = -magnitude;
  }
  if (std::fseek(stream, move, whence) != 0) return -1;
  return before;
}

}  // namespace zorvane
