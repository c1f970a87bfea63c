// The stream description of a DESCRIBE answer, its streams' rule books and
// codec data, as the set-up uses them. The first byte picks the whole path
// (description, rule books, codec data, file header) or one part alone on
// the rest of the input. A description taken has one described stream per
// number; rules match in order; picked codec data lies inside its table.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "rtsp/rm_header.h"
#include "rtsp/rule_book.h"
#include "rtsp/stream_description.h"

namespace {

using namespace zorvane;
using fuzz::Fail;

void CheckRules(const RuleBookResult& rules) {
  if (!rules.ok) {
    if (rules.error.empty()) Fail("rule book failed without a reason");
    if (!rules.matching.empty()) Fail("failed rule book with matches");
    return;
  }
  for (size_t i = 0; i < rules.matching.size(); ++i) {
    if (rules.matching[i] < 0 || (i > 0 && rules.matching[i] <= rules.matching[i - 1])) {
      Fail("rule numbers not in order");
    }
  }
}

void CheckPick(std::string_view opaque, int rule) {
  std::string codec, error;
  if (!PickCodecData(opaque, rule, &codec, &error)) {
    if (error.empty()) Fail("codec data refused without a reason");
    return;
  }
  if (codec.size() > opaque.size()) Fail("codec data larger than its table");
  if (opaque.substr(0, 4) != "MLTI" && codec != opaque) Fail("plain codec data changed");
}

void WholeDescription(std::string_view text) {
  MediaDescription media;
  std::string error;
  if (!ParseStreamDescription(text, &media, &error)) {
    if (error.empty()) Fail("description refused without a reason");
    return;
  }
  if (media.streamCount < 1 || media.streamCount > kMaxRtspStreams ||
      media.streams.size() != static_cast<size_t>(media.streamCount)) {
    Fail("stream count");
  }
  for (size_t i = 0; i < media.streams.size(); ++i) {
    const StreamDescription& s = media.streams[i];
    if (!s.present || s.number != i) Fail("stream not described under its number");
    RuleBookResult rules = EvaluateRuleBook(s.ruleBook);
    CheckRules(rules);
    if (rules.ok && !rules.matching.empty()) CheckPick(s.opaqueData, rules.matching.front());
  }
  StreamHeader header;
  if (BuildStreamHeader(media, &header, &error)) {
    if (header.bytes.size() > static_cast<size_t>(kStreamHeaderLimit)) Fail("header over limit");
    if (header.streamCount != media.streamCount) Fail("header stream count");
  } else if (error.empty()) {
    Fail("header refused without a reason");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
  switch (data[0] % 3) {
    case 0: WholeDescription(rest); break;
    case 1: CheckRules(EvaluateRuleBook(rest)); break;
    default: CheckPick(rest, static_cast<int>(data[1]) - 2); break;
  }
  return 0;
}
