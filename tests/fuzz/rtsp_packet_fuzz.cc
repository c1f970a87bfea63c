// Media packets on an RTSP connection, turned into file packets: each packet
// appended is as long as its header says, the count returned is what was
// appended, and the packet names stream 0 or 1.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "rtsp/rtsp_connection.h"
#include "rtsp/rtsp_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using zorvane::fuzz::Fail;
  if (size < 1) return 0;
  const int streams = data[0] % 3;
  zorvane::fuzz::WithInputSocket(data + 1, size - 1, [&](int& socket) {
    zorvane::fuzz::FuzzWorker w(socket);
    zorvane::RtspConnection c;
    c.socket = socket;
    socket = -1;  // the connection closes it
    c.sendTimeout = zorvane::fuzz::kShortTimeoutMs;
    c.replyTimeout = zorvane::fuzz::kShortTimeoutMs;
    c.streamsPlaying = streams;
    std::string out;
    for (;;) {
      const size_t before = out.size();
      const int playing = c.streamsPlaying;
      zorvane::RtspPacketFacts facts;
      const int n = zorvane::RtspReadPacket(&w.worker, &c, &out, &facts);
      if (n < 0 || out.size() != before + static_cast<size_t>(n)) Fail("count is not what was appended");
      if (facts.stream != 0 && facts.stream != 1) Fail("stream number");
      if (c.streamsPlaying < 0) Fail("streams playing below 0");
      if (n == 0) {
        // A stream's end goes on to the next packet, as the download does.
        if (c.streamsPlaying < playing && c.streamsPlaying > 0) continue;
        break;
      }
      if (n < zorvane::kFilePacketHeader) Fail("packet shorter than its header");
      const unsigned length = static_cast<unsigned char>(out[before + 2]) << 8 |
                              static_cast<unsigned char>(out[before + 3]);
      if (length != static_cast<unsigned>(n)) Fail("file packet length");
    }
  });
  return 0;
}
