// What an FTP server says on the control connection, read by the reply reader
// and by the steps built on it (login, restart probe, size query, PASV). The
// first byte picks the step. A reply code has three digits and opens the
// kept text, which never passes its buffer; a size is -1 or a real size.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "ftp/ftp_control.h"
#include "ftp/ftp_data.h"

namespace {

using zorvane::FtpReply;
using zorvane::fuzz::Fail;

void CheckReply(int code, const FtpReply& reply) {
  if (reply.capacity > 0 && reply.text.size() > reply.capacity - 1) Fail("reply text over its buffer");
  if (code < 0 || code > 999) Fail("reply code out of range");
  if (code == 0 && !reply.text.empty() && reply.text.compare(0, 3, "000") != 0) {
    Fail("no reply, yet text kept");
  }
  if (code != 0) {
    const std::string digits = std::to_string(code + 1000).substr(1);
    if (reply.capacity > 3 && reply.text.compare(0, 3, digits) != 0) Fail("text does not open with the code");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int step = data[0] % 6;
  zorvane::fuzz::WithInputSocket(data + 1, size - 1, [&](int& socket) {
    zorvane::fuzz::FuzzWorker w(socket);
    zorvane::Worker* worker = &w.worker;
    const int timeout = zorvane::fuzz::kShortTimeoutMs;
    switch (step) {
      case 0:
      case 1: {
        // Every reply in the input, in a small or a large buffer.
        FtpReply reply(step == 0 ? zorvane::kSetupReplySize : zorvane::kTransferReplySize);
        for (;;) {
          int code = zorvane::FtpReadReply(worker, &reply, timeout);
          CheckReply(code, reply);
          if (code == 0) break;
        }
        break;
      }
      case 2: {
        FtpReply reply(zorvane::kSetupReplySize);
        const std::int64_t size = zorvane::FtpQuerySize(worker, "/dir/file.bin", &reply, timeout);
        if (size < -1) Fail("size below -1");
        break;
      }
      case 3: {
        zorvane::FtpLogin(worker, "anonymous", "guest@", timeout);
        break;
      }
      case 4: {
        FtpReply reply(zorvane::kSetupReplySize);
        int code = 0;
        int r = zorvane::FtpProbeRestart(worker, &reply, timeout, &code);
        if (r != 0 && r != 1) Fail("restart probe neither 0 nor 1");
        if (r == 1 && code != 350) Fail("restart without 350");
        CheckReply(code, reply);
        break;
      }
      default: {
        FtpReply reply(zorvane::kTransferReplySize);
        zorvane::PassiveAddress passive;
        int code = zorvane::FtpEnterPassive(worker, &passive, &reply, timeout);
        if (code >= 0 && passive.address.empty()) Fail("passive answer without an address");
        break;
      }
    }
  });
  return 0;
}
