// A Set-Cookie value from a server: the Cookie line is one header line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/http_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto line = zorvane::MakeCookieLine(text);
  if (!line) return 0;
  if (line->rfind("Cookie: ", 0) != 0 || line->size() < 10 ||
      line->compare(line->size() - 2, 2, "\r\n") != 0) {
    std::abort();
  }
  return 0;
}
