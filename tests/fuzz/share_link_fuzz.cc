// The share-link rules on any bytes: never a crash; trimming is idempotent
// and never changes the verdict of a link that passes; every verdict has a
// message; a link that passes gives an address.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "share_link/link_rules.h"
#include "share_link/sid_base.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zorvane;
  const std::string_view link(reinterpret_cast<const char*>(data), size);
  const std::string trimmed = share_link::TrimBlanks(link);
  if (share_link::TrimBlanks(trimmed) != trimmed) fuzz::Fail("trimming twice trims more");
  const share_link::LinkVerdict verdict = share_link::CheckLink(link);
  if (verdict == share_link::LinkVerdict::kPasses &&
      share_link::CheckLink(trimmed) != share_link::LinkVerdict::kPasses) {
    fuzz::Fail("a passing link fails once trimmed");
  }
  if (verdict != share_link::LinkVerdict::kPasses) {
    const share_link::LinkMessage message = share_link::MessageFor(verdict);
    if (message.text == nullptr || message.title == nullptr) fuzz::Fail("no message");
  }
  const std::string address = share_link::DeriveVideoAddress(link, share_link::SidBase());
  const std::string forLink = share_link::VideoAddressFor(link);
  if (verdict == share_link::LinkVerdict::kPasses && forLink.empty()) {
    fuzz::Fail("a passing link gives no address");
  }
  (void)address;
  return 0;
}
