// What an MMS server sends once the file is open: command messages, header
// packets and data packets. The first byte picks the reader: the answer
// reader, the request of the header and streams (which reads the header and
// the stream switch answer), or the packet reader behind the header. Every
// length the reader keeps stays inside its buffer.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "mms/byte_order.h"
#include "mms/mms_session.h"
#include "mms/mms_stream.h"

namespace {

using zorvane::MmsSession;
using zorvane::fuzz::Fail;

void CheckSession(const MmsSession& s) {
  if (s.commandLength < 0 || s.commandLength > zorvane::kMmsIncomingSize) Fail("command length");
  if (s.headerLength < 0 || s.headerLength > zorvane::kAsfHeaderLimit) Fail("header length");
  if (s.headerDelivered < 0 || s.headerDelivered > s.headerLength) Fail("header delivered");
  if (s.packetSize < 0 || s.packetSize > zorvane::kMmsIncomingSize) Fail("packet size");
  if (s.packetRead < 0 || s.packetRead > s.packetSize) Fail("packet read");
  if (s.streams.count < 0 || s.streams.count > zorvane::kAsfStreamLimit) Fail("stream count");
}

// Reads up to a stop; a chunk size taken from the input varies the pieces.
void ReadAll(MmsSession& session, int chunk) {
  std::vector<char> buffer(static_cast<size_t>(chunk));
  for (;;) {
    int n = zorvane::MmsRead(session, buffer.data(), chunk);
    CheckSession(session);
    if (n < 0 || n > chunk) Fail("read count");
    if (n == 0) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 12) return 0;
  const int step = data[0] % 3;
  const int chunk = 1 + data[1] * 64;
  const std::uint32_t packetLength = zorvane::ReadLe32(data + 2) % (zorvane::kAsfPacketLimit + 1);
  const std::uint32_t headerLength = zorvane::ReadLe16(data + 6) % (zorvane::kAsfHeaderLimit + 1);
  const std::uint32_t bitRate = zorvane::ReadLe32(data + 8);
  zorvane::fuzz::WithInputSocket(data + 12, size - 12, [&](int& socket) {
    zorvane::fuzz::FuzzWorker w(socket);
    auto session = std::make_shared<MmsSession>();
    session->socket = socket;
    socket = -1;  // the session closes it
    session->worker = &w.worker;
    session->replyTimeout = zorvane::fuzz::kShortTimeoutMs;
    session->sendTimeout = zorvane::fuzz::kShortTimeoutMs;
    session->fileInfo.packetLength = packetLength;
    session->fileInfo.headerLength = headerLength;
    session->fileInfo.bitRate = bitRate;
    switch (step) {
      case 0:
        while (zorvane::MmsGetAnswer(*session) != 0) CheckSession(*session);
        CheckSession(*session);
        break;
      case 1:
        if (zorvane::MmsRequestStreams(*session, -1)) ReadAll(*session, chunk);
        CheckSession(*session);
        break;
      default:
        // As after a header of this packet length was read.
        session->asfPacketLength = packetLength;
        ReadAll(*session, chunk);
        break;
    }
    zorvane::MmsFreeSession(session);
  });
  return 0;
}
