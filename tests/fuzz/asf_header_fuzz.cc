// An ASF header as an MMS server sends it: the walk ends, a header it takes
// has a usable packet length and stream numbers the tables hold, and each
// remembered bit rate lies inside the header, where the stream switch
// writes over it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "mms/asf_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zorvane;
  using fuzz::Fail;
  if (size < 4) return 0;
  const std::uint32_t bandwidth = static_cast<std::uint32_t>(data[0]) << 24 |
                                  static_cast<std::uint32_t>(data[1]) << 16 | data[2] << 8 | data[3];
  data += 4;
  size -= 4;
  // The session keeps at most this much header.
  if (size > static_cast<size_t>(kAsfHeaderLimit)) size = kAsfHeaderLimit;
  std::vector<std::uint8_t> header(data, data + size);
  AsfHeaderFacts facts;
  std::string refusal;
  if (!ReadAsfHeader(header.data(), static_cast<int>(size), &facts, &refusal)) {
    if (refusal.empty()) Fail("refused without a reason");
    return 0;
  }
  const AsfStreamTable& streams = facts.streams;
  if (facts.packetLength == 0 || facts.packetLength > static_cast<std::uint32_t>(kAsfPacketLimit)) {
    Fail("packet length taken");
  }
  if (streams.count < 0 || streams.count > kAsfStreamLimit) Fail("stream count");
  for (int i = 0; i < streams.count; ++i) {
    if (streams.numbers[i] < 0 || streams.numbers[i] > kAsfLastStreamNumber) Fail("stream number");
  }
  for (int n = 0; n <= kAsfLastStreamNumber; ++n) {
    const int at = streams.bitRatePosition[n];
    if (at != 0 && (at < kAsfFirstObjectOffset || static_cast<size_t>(at) + 4 > size)) {
      Fail("bit rate outside the header");
    }
  }
  const AsfStreamChoice choice = ChooseAsfStreams(streams, bandwidth);
  if (choice.audio != 0 && streams.type[choice.audio] != ASF_STREAM_AUDIO) Fail("audio choice");
  if (choice.video != 0 && streams.type[choice.video] != ASF_STREAM_VIDEO) Fail("video choice");
  std::vector<std::uint8_t> body(1024);
  const int length = MakeAsfStreamSwitch(streams, choice, body.data(), header.data());
  if (length != streams.count * 6 + 2) Fail("switch length");
  return 0;
}
