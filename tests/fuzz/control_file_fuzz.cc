// The control file's reader takes whatever lies beside a data file. It never
// crashes, and whatever it accepts is a consistent table that reads back the
// same after being written again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/control_file.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zorvane;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ControlRecord record;
  std::string error;
  if (!DecodeControlRecord(text, &record, &error)) {
    if (error.empty()) fuzz::Fail("refused without a reason");
    return 0;
  }
  if (record.blocks.empty()) fuzz::Fail("accepted without blocks");
  for (const ControlBlock& b : record.blocks) {
    if (b.start < 0 || b.length < 0 || b.done < 0 || b.done > b.length ||
        b.start + b.length > record.size) {
      fuzz::Fail("accepted a block outside the file");
    }
  }
  if (ControlDoneBytes(record) > record.size) fuzz::Fail("more done than the file holds");
  ControlRecord again;
  if (!DecodeControlRecord(EncodeControlRecord(record), &again, &error) || !(again == record)) {
    // An accepted address may hold a password only if it was written by hand;
    // the writer takes it out, so compare without it.
    record.address = AddressWithoutPassword(record.address);
    if (!(again == record)) fuzz::Fail("accepted record does not read back the same");
  }
  return 0;
}
