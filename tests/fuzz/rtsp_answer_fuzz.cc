// What an RTSP server answers: the answer reader, the data reader that
// answers a server's own SET_PARAMETER on the way, and the whole set-up after
// OPTIONS (DESCRIBE with its description, SETUP, SET_PARAMETER, PLAY). The
// first byte picks the reader. The kept header lines and the queue of lines
// for the next request stay within their limits.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "rtsp/rtsp_connection.h"
#include "rtsp/rtsp_setup.h"

namespace {

using zorvane::RtspConnection;
using zorvane::fuzz::Fail;

void CheckConnection(const RtspConnection& c) {
  if (c.answerHeaders.size() > zorvane::kRtspMaxHeaderLines) Fail("too many answer lines kept");
  if (c.queued.size() > zorvane::kRtspMaxHeaderLines) Fail("too many lines queued");
  for (const std::string& line : c.answerHeaders) {
    if (line.size() > zorvane::kRtspMaxLine) Fail("answer line over the limit");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int step = data[0] % 3;
  const int chunk = 1 + data[1] % 64;
  zorvane::fuzz::WithInputSocket(data + 2, size - 2, [&](int& socket) {
    zorvane::fuzz::FuzzWorker w(socket);
    zorvane::Worker* worker = &w.worker;
    RtspConnection c;
    c.socket = socket;
    socket = -1;  // the connection closes it
    c.host = "127.0.0.1";
    c.path = "clip.rm";
    c.address = "rtsp://127.0.0.1:554/clip.rm";
    c.sendTimeout = zorvane::fuzz::kShortTimeoutMs;
    c.replyTimeout = zorvane::fuzz::kShortTimeoutMs;
    switch (step) {
      case 0:
        for (;;) {
          const int status = zorvane::RtspReadAnswer(worker, &c);
          CheckConnection(c);
          if (status < -99 || status > 999) Fail("status out of range");
          if (status == 0) break;
          zorvane::RtspServerSupported(worker, c);
          c.queued.clear();
        }
        break;
      case 1: {
        std::vector<char> buffer(static_cast<size_t>(chunk));
        for (;;) {
          const int n = zorvane::RtspReadData(worker, &c, buffer.data(), chunk);
          if (n < 0 || n > chunk) Fail("data count");
          if (n < chunk) break;
        }
        break;
      }
      default: {
        if (zorvane::RtspReadAnswer(worker, &c) == 0) break;
        CheckConnection(c);
        std::optional<zorvane::StreamHeader> header =
            zorvane::RtspSetup(worker, &c, zorvane::kRtspBandwidth, "0");
        CheckConnection(c);
        if (header) {
          if (header->bytes.size() > static_cast<size_t>(zorvane::kStreamHeaderLimit)) {
            Fail("file header over the limit");
          }
          if (c.streamsPlaying != header->streamCount) Fail("streams playing");
        }
        break;
      }
    }
  });
  return 0;
}
