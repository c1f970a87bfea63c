// zorvane-get's .netrc reader on any bytes: never crashes; a refusal has a
// short reason that quotes nothing of the file (a password may be in it);
// what it takes holds no control character in a login or password, and an
// entry is found again by its own host and login.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/netrc.h"
#include "fuzz_support.h"

namespace {

bool HasControl(const std::string& text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zorvane;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<cli::NetrcEntry> entries;
  std::string error;
  if (!cli::ParseNetrc(text, &entries, &error)) {
    if (error.empty()) fuzz::Fail("refused without a reason");
    // "line N: " and a fixed phrase: nothing of the file.
    if (error.size() > 64) fuzz::Fail("a reason long enough to quote the file");
    if (!entries.empty()) fuzz::Fail("entries kept from a refused file");
    return 0;
  }
  int line = 0;
  for (const cli::NetrcEntry& e : entries) {
    if (e.line < line) fuzz::Fail("entries out of line order");
    line = e.line;
    if (HasControl(e.machine)) fuzz::Fail("a control character in a machine name");
    for (char c : e.machine) {
      if (c >= 'A' && c <= 'Z') fuzz::Fail("a machine name not in lower case");
    }
    if (e.login && HasControl(*e.login)) fuzz::Fail("a control character in a login");
    if (e.password && HasControl(*e.password)) fuzz::Fail("a control character in a password");
    const std::string host = e.machine.empty() ? "host.invalid" : e.machine;
    // An empty login names no user: the lookup is then for any login.
    const std::string user = e.login.value_or("");
    const cli::NetrcEntry* found = cli::FindNetrcEntry(entries, host, user);
    if (found == nullptr) fuzz::Fail("an entry not found by its own host");
    if (!user.empty() && found->login != user) fuzz::Fail("an entry of another login chosen");
    if (!found->machine.empty() && found->machine != host) fuzz::Fail("another host's entry");
  }
  return 0;
}
