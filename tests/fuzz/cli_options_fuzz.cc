// The pieces of zorvane-get's command line that read what a user types: the
// address check, -H headers, rates, times and the terminal's view of any
// text. Never a crash; an address taken holds no line break once decoded
// (ftp, mms, rtsp) and names a port in 1..65535; a header taken is one line;
// VisibleText leaves no control for a terminal.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/address.h"
#include "cli/console.h"
#include "cli/options.h"
#include "fuzz_support.h"
#include "net/url.h"

namespace {

bool IsTerminalControl(std::string_view text, std::size_t i) {
  const unsigned char b = static_cast<unsigned char>(text[i]);
  if ((b < 0x20 && b != '\n') || b == 0x7F) return true;
  if (b >= 0x80 && b <= 0x9F) {
    // Only a continuation byte of a longer character may be here.
    return i == 0 || static_cast<unsigned char>(text[i - 1]) < 0x80;
  }
  return b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
         static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zorvane;
  const std::string text(reinterpret_cast<const char*>(data), size);

  const std::string shown = cli::VisibleText(text);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (IsTerminalControl(shown, i)) fuzz::Fail("VisibleText left a terminal control");
  }
  if (shown.find("\xE2\x80\xAE") != std::string::npos) fuzz::Fail("VisibleText left U+202E");

  cli::CheckedAddress address;
  std::string error;
  if (cli::CheckAddress(text, &address, &error)) {
    if (address.scheme != "http" && address.scheme != "https" &&
        HasLineBreakOnceDecoded(address.url)) {
      fuzz::Fail("an address with a line break once decoded was taken");
    }
    const ParsedUrl parsed = ParseUrl(address.url.c_str());
    if (parsed.host && parsed.port == 0) fuzz::Fail("port 0 taken");
  } else if (error.empty()) {
    fuzz::Fail("address refused without a reason");
  }

  std::string header;
  if (cli::CheckHeader(text, &header, &error)) {
    if (header.find_first_of("\r\n") != std::string::npos) fuzz::Fail("a header of two lines");
  }
  int rate = 0;
  if (cli::ParseByteRate(text, &rate, &error) && rate < 0) fuzz::Fail("a negative rate");
  int ms = 0;
  if (cli::ParseSeconds(text, &ms, &error) && ms < 1) fuzz::Fail("a time under 1 ms");
  return 0;
}
