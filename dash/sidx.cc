/*
 * Finds the first sidx box among the boxes in `data` and turns its references into absolute byte
 * ranges of the resource. Boxes are walked by their size headers and other types are skipped. A
 * malformed sidx box, or any other box whose size overruns the data, ends the search with the
 * generic error.
 */
#include "dash/sidx.h"

namespace zorvane {

std::optional<std::vector<MpdRange>> ReadSidx(std::string_view data, std::int64_t dataOffset,
                                              std::string* error) {
  auto u32 = [&](std::size_t at) {
    return (std::uint32_t{static_cast<unsigned char>(data[at])} << 24) |
           (std::uint32_t{static_cast<unsigned char>(data[at + 1])} << 16) |
           (std::uint32_t{static_cast<unsigned char>(data[at + 2])} << 8) |
           std::uint32_t{static_cast<unsigned char>(data[at + 3])};
  };
  auto u64 = [&](std::size_t at) { return (std::uint64_t{u32(at)} << 32) | u32(at + 4); };
  std::size_t at = 0;
  while (at + 8 <= data.size()) {
    std::uint64_t size = u32(at);
    std::size_t header = 8;
    // Size 1 means a 64-bit size follows the type; size 0 means the box runs to the end of the
    // data.
    if (size == 1) {
      if (at + 16 > data.size()) break;
      size = u64(at + 8);
      header = 16;
    } else if (size == 0) {
      size = data.size() - at;
    }
    if (size < header || size > data.size() - at) {
      if (data.substr(at + 4, 4) != "sidx") break;
      *error = "a sidx box larger than the index range";
      return std::nullopt;
    }
    if (data.substr(at + 4, 4) != "sidx") {
      at += static_cast<std::size_t>(size);
      continue;
    }
    const std::size_t end = at + static_cast<std::size_t>(size);
    std::size_t p = at + header;
    if (p + 4 > end) break;
    const int version = static_cast<unsigned char>(data[p]);
    p += 4 + 4 + 4;  // version and flags, reference_ID, timescale
    std::uint64_t firstOffset;
    if (version == 0) {
      if (p + 8 > end) break;
      // Version 0 holds a 32-bit earliest time and first offset; only the offset is kept.
      firstOffset = u32(p + 4);
      p += 8;
    } else {
      if (p + 16 > end) break;
      firstOffset = u64(p + 8);
      p += 16;
    }
    if (p + 4 > end) break;
    const std::size_t count =
        (static_cast<unsigned char>(data[p + 2]) << 8) | static_cast<unsigned char>(data[p + 3]);
    p += 4;
    // Each reference takes 12 bytes: a type bit with a 31-bit size, then a duration word and a SAP
    // word, which are not read.
    if (count == 0 || p + count * 12 > end) break;
    const std::uint64_t boxEnd = static_cast<std::uint64_t>(dataOffset) + end;
    if (firstOffset > static_cast<std::uint64_t>(kMpdMaxNumber) ||
        boxEnd > static_cast<std::uint64_t>(kMpdMaxNumber)) {
      break;
    }
    // Segments start right after the box, past first_offset. With dataOffset 1000, a 56-byte
    // version-0 box with two references of 5000 and 6000 bytes and first offset 0 gives {1056,
    // 5000} and {6056, 6000}.
    std::int64_t offset = static_cast<std::int64_t>(boxEnd + firstOffset);
    std::vector<MpdRange> ranges;
    for (std::size_t k = 0; k < count; ++k, p += 12) {
      const std::uint32_t word = u32(p);
      if (word & 0x80000000u) {
        *error = "a sidx box that points to other sidx boxes";
        return std::nullopt;
      }
      const std::int64_t length = word & 0x7FFFFFFF;
      if (length == 0 || offset > kMpdMaxNumber - length) break;
      ranges.push_back(MpdRange{offset, length});
      offset += length;
    }
    if (ranges.size() != count) break;
    return ranges;
  }
  *error = "no well-formed sidx box in the index range";
  return std::nullopt;
}

}  // namespace zorvane
