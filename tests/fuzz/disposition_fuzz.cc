// A Content-Disposition value from a server: the name the engine would use is
// a plain name that cannot leave the chosen folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/http_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto offered = zorvane::DispositionFileName(text);
  if (!offered) return 0;
  auto name = zorvane::SafeFileName(*offered);
  if (!name) return 0;
  if (name->empty() || *name == "." || *name == ".." ||
      name->find_first_of("/\\") != std::string::npos) {
    std::abort();
  }
  for (unsigned char c : *name) {
    if (c < 0x20 || c == 0x7f) std::abort();
  }
  return 0;
}
