// zorvane-get's --input-file list on any bytes: never crashes, refuses with a
// reason, and what it takes is one entry per address line, in order, each
// with an address and an out= name that stays inside the -o folder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/input_file.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zorvane;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<cli::InputEntry> entries;
  std::string error;
  if (!cli::ParseInputList(text, &entries, &error)) {
    if (error.empty()) fuzz::Fail("refused without a reason");
    return 0;
  }
  if (entries.empty()) fuzz::Fail("accepted without an address");
  int line = 0;
  for (const cli::InputEntry& e : entries) {
    if (e.line <= line) fuzz::Fail("entries out of line order");
    line = e.line;
    if (e.address.empty()) fuzz::Fail("an entry without an address");
    if (e.out) {
      const std::string& out = *e.out;
      if (out.empty() || out == "." || out == ".." ||
          out.find_first_of("/\\") != std::string::npos) {
        fuzz::Fail("an out= name that leads outside the folder");
      }
    }
    if (e.checksum && e.checksum->empty()) fuzz::Fail("an empty checksum=");
  }
  return 0;
}
