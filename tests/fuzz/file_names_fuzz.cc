// Remote names and taken names: decoding stays within its bounds, and the next
// numbered name always fits the room it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/file_names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  int room = data[0] * 2;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto decoded = zorvane::PercentDecode(text.c_str());
  if (decoded && decoded->size() > 1023) std::abort();
  auto next = zorvane::NextAutoName(text, room);
  if (next && static_cast<int>(next->size()) + 1 > room) std::abort();
  std::string appended = zorvane::AppendFileName("dir/", text);
  if (appended.compare(0, 4, "dir/") != 0 || appended.find('/', 4) != std::string::npos) {
    std::abort();
  }
  return 0;
}
