// The control file's reader takes whatever lies beside a data file. It never
// crashes, and whatever it accepts is a consistent table that tiles the file
// and reads back the same after being written again. Mutated inputs are
// sealed anew (the check line recomputed), so that the fuzzer reaches the
// block table's checks instead of stopping at the seal.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/control_file.h"
#include "fuzz_support.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

// The text with its last check line (or, without one, a new one at the end)
// holding the digest of everything before it.
std::string Resealed(std::string text) {
  std::size_t at = text.rfind("\ncheck ");
  if (at != std::string::npos) {
    text.resize(at + 1);
  } else if (text.rfind("check ", 0) == 0) {
    text.clear();
  } else if (!text.empty() && text.back() != '\n') {
    text += '\n';
  }
  return text + zorvane::ControlFileCheckLine(text);
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int /*seed*/) {
  size = LLVMFuzzerMutate(data, size, maxSize);
  const std::string sealed = Resealed(std::string(reinterpret_cast<char*>(data), size));
  if (sealed.size() > maxSize) return size;
  std::memcpy(data, sealed.data(), sealed.size());
  return sealed.size();
}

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
  // The blocks cover [first, size) once; first is 0 for byte blocks.
  std::vector<ControlBlock> sorted = record.blocks;
  std::sort(sorted.begin(), sorted.end(), [](const ControlBlock& a, const ControlBlock& b) {
    return a.start != b.start ? a.start < b.start : a.length < b.length;
  });
  if (record.unit == 0 && sorted.front().start != 0) fuzz::Fail("accepted a hole at the start");
  std::int64_t covered = sorted.front().start;
  for (const ControlBlock& b : sorted) {
    if (b.start != covered) fuzz::Fail("accepted a hole or an overlap between blocks");
    covered += b.length;
  }
  if (covered != record.size) fuzz::Fail("accepted a hole at the end");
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
