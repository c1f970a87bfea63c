// The control file's text:
//
//   zorvane-control 1
//   address http://host/clip.mp4
//   size 50000000
//   etag "5f1b-3e8"
//   last-modified Tue, 01 Dec 2026 10:00:00 GMT
//   unit 0
//   blocks 2
//   0 25000000 1200000
//   25000000 25000000 0
//   check 0123456789abcdef
//
// Values are written with %xx for control bytes and "%"; numbers are plain
// decimal; a block line is start, length and done. The check line holds the
// FNV-1a digest of every byte before it, so a file cut short or changed by
// hand is told from one this program wrote.
#include "engine/control_file.h"

#include <algorithm>
#include <cstdio>

namespace zorvane {

namespace {

// Must be followed by a space and the version on the first line, since Field demands that space.
constexpr std::string_view kMagic = "zorvane-control";
// Decimal digits that always fit an int64_t.
constexpr std::size_t kNumberDigits = 18;

// 64-bit FNV-1a: each byte is XORed into h, then h is multiplied, wrapping modulo 2^64 because the
// type is unsigned.
std::uint64_t Fnv1a(std::string_view bytes) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Always 16 lower-case hex digits, zero-padded; the array's seventeenth byte holds the terminator.
// Example: 255 gives "00000000000000ff".
std::string Hex64(std::uint64_t v) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
  return text;
}

// Control bytes, DEL and '%' become '%' and two upper-case hex digits, so a value can never carry
// a newline that would split its line. Bytes from 0x80 up pass unchanged. Example: a tab gives
// "%09" and "%" gives "%25".
std::string EscapeValue(std::string_view value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7f || c == '%') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Either case is accepted; any other character gives -1.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Inverse of EscapeValue: "a%25b" gives "a%b". A '%' must be followed by two hex digits in either
// case, so a value ending in "%4" fails.
bool UnescapeValue(std::string_view text, std::string* out) {
  out->clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out->push_back(text[i]);
      continue;
    }
    // Both digit positions i+1 and i+2 must lie inside text.
    if (i + 2 >= text.size()) return false;
    const int high = HexDigit(text[i + 1]);
    const int low = HexDigit(text[i + 2]);
    if (high < 0 || low < 0) return false;
    out->push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return true;
}

// Only 1 to 18 plain digits: no sign, and leading zeros are accepted. Eighteen nines is below
// 2^63, so v never overflows and never goes negative.
bool ParseNumber(std::string_view text, std::int64_t* value) {
  if (text.empty() || text.size() > kNumberDigits) return false;
  std::int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

// Walks the lines of a text, each ended by LF.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}
  // Gives each line without its LF. A last line with no LF is not returned, so a file cut mid-line
  // fails wherever the decoder expects another line.
  bool Next(std::string_view* line) {
    if (at_ >= text_.size()) return false;
    const std::size_t end = text_.find('\n', at_);
    if (end == std::string_view::npos) return false;  // the last line has its LF too
    *line = text_.substr(at_, end - at_);
    at_ = end + 1;
    return true;
  }
  // The index just past the last LF consumed, which Decode uses to mark where the sealed text
  // ends.
  std::size_t offset() const { return at_; }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

// "name value": the value of the line when it is named name.
bool Field(std::string_view line, std::string_view name, std::string_view* value) {
  // The name must match exactly and be followed by one space: for the name "size", "sizes 5" does
  // not match. The value is the rest of the line and may be empty.
  if (line.size() < name.size() + 1 || line.substr(0, name.size()) != name ||
      line[name.size()] != ' ') {
    return false;
  }
  *value = line.substr(name.size() + 1);
  return true;
}

// Always false, so a caller can return it directly.
bool Fail(std::string* error, const std::string& what) {
  if (error != nullptr) *error = what;
  return false;
}

// Tests a + b <= limit without forming a + b, which could overflow; b is never negative here.
// Example: 25000000 + 25000000 against 50000000 gives 25000000 <= 25000000, true.
bool AddsUp(std::int64_t a, std::int64_t b, std::int64_t limit) { return a <= limit - b; }

}  // namespace

std::string ControlFileCheckLine(std::string_view text) {
  return "check " + Hex64(Fnv1a(text)) + "\n";
}

std::string ControlFilePath(const std::string& dataPath) { return dataPath + kControlFileSuffix; }

std::string AddressWithoutPassword(std::string_view address) {
  const std::size_t scheme = address.find("://");
  if (scheme == std::string_view::npos) return std::string(address);
  const std::size_t authorityStart = scheme + 3;
  const std::size_t authorityEnd = std::min(address.find('/', authorityStart), address.size());
  const std::string_view authority = address.substr(authorityStart, authorityEnd - authorityStart);
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(address);
  const std::size_t colon = authority.find(':');
  if (colon == std::string_view::npos || colon > at) return std::string(address);
  std::string out(address.substr(0, authorityStart + colon));
  out += address.substr(authorityStart + at);
  return out;
}

// The lines must come in exactly the order DecodeControlRecord reads them.
std::string EncodeControlRecord(const ControlRecord& record) {
  std::string text;
  text += std::string(kMagic) + " " + std::to_string(kControlFormatVersion) + "\n";
  text += "address " + EscapeValue(AddressWithoutPassword(record.address)) + "\n";
  text += "size " + std::to_string(record.size) + "\n";
  text += "etag " + EscapeValue(record.etag) + "\n";
  text += "last-modified " + EscapeValue(record.lastModified) + "\n";
  text += "unit " + std::to_string(record.unit) + "\n";
  text += "blocks " + std::to_string(record.blocks.size()) + "\n";
  for (const ControlBlock& b : record.blocks) {
    text += std::to_string(b.start) + " " + std::to_string(b.length) + " " +
            std::to_string(b.done) + "\n";
  }
  // Seals every byte written so far, the magic line through the last block line.
  text += ControlFileCheckLine(text);
  return text;
}

// The record is built in a local and moved into *record only when every check passes, so a failure
// leaves *record untouched.
bool DecodeControlRecord(std::string_view text, ControlRecord* record, std::string* error) {
  ControlRecord r;
  LineReader lines(text);
  std::string_view line;
  std::string_view value;

  if (!lines.Next(&line) || !Field(line, kMagic, &value)) {
    return Fail(error, "not a control file");
  }
  std::int64_t version = 0;
  if (!ParseNumber(value, &version)) return Fail(error, "no format version");
  if (version != kControlFormatVersion) {
    return Fail(error, "format version " + std::to_string(version) + " is not one this program reads");
  }

  // Each helper consumes the next line, so the fields must appear in exactly this order with
  // nothing between them.
  auto textField = [&](std::string_view name, std::string* out) {
    return lines.Next(&line) && Field(line, name, &value) && UnescapeValue(value, out);
  };
  auto numberField = [&](std::string_view name, std::int64_t* out) {
    return lines.Next(&line) && Field(line, name, &value) && ParseNumber(value, out);
  };
  std::int64_t count = 0;
  if (!textField("address", &r.address) || !numberField("size", &r.size) ||
      !textField("etag", &r.etag) || !textField("last-modified", &r.lastModified) ||
      !numberField("unit", &r.unit) || !numberField("blocks", &count)) {
    return Fail(error, "cut short or damaged before the block table");
  }
  // Bounding count before reserve keeps a damaged count from asking for a huge allocation.
  if (count < 1 || static_cast<std::uint64_t>(count) > kControlBlockLimit) {
    return Fail(error, "block count " + std::to_string(count) + " out of range");
  }
  r.blocks.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    if (!lines.Next(&line)) return Fail(error, "block table cut short");
    ControlBlock b;
    const std::size_t s1 = line.find(' ');
    // A line with a third space fails, because the last part then contains a space that
    // ParseNumber rejects. Example: "25000000 25000000 0" has s1 = 8 and s2 = 17.
    const std::size_t s2 = s1 == std::string_view::npos ? s1 : line.find(' ', s1 + 1);
    if (s2 == std::string_view::npos || !ParseNumber(line.substr(0, s1), &b.start) ||
        !ParseNumber(line.substr(s1 + 1, s2 - s1 - 1), &b.length) ||
        !ParseNumber(line.substr(s2 + 1), &b.done)) {
      return Fail(error, "block " + std::to_string(i) + " damaged");
    }
    // start + length must not pass size, and done must not pass length.
    if (b.done > b.length || !AddsUp(b.start, b.length, r.size)) {
      return Fail(error, "block " + std::to_string(i) + " lies outside the file");
    }
    r.blocks.push_back(b);
  }
  // The offset just past the block table, so the digest covers the same bytes EncodeControlRecord
  // sealed.
  const std::size_t sealed = lines.offset();
  if (!lines.Next(&line) || !Field(line, "check", &value)) return Fail(error, "no check line");
  // Compared as text, so only lower-case hex matches.
  if (value != Hex64(Fnv1a(text.substr(0, sealed)))) {
    return Fail(error, "check digest does not match the contents");
  }
  if (lines.offset() != text.size()) return Fail(error, "bytes after the check line");

  // Blocks that overlap would count the same bytes twice; a gap between them,
  // or before the first or after the last, would be a part of the file that
  // no block fetches, left as zeros in a download called complete.
  std::vector<ControlBlock> sorted = r.blocks;
  // Sorted by start and then by length, so two blocks with the same start and a non-zero first
  // length fail as an overlap.
  std::sort(sorted.begin(), sorted.end(), [](const ControlBlock& a, const ControlBlock& b) {
    return a.start != b.start ? a.start < b.start : a.length < b.length;
  });
  // Packet blocks start after the stream's header, which each session writes
  // anew; byte blocks start at the file's first byte.
  std::int64_t covered = r.unit == 0 ? 0 : sorted.front().start;
  for (const ControlBlock& b : sorted) {
    if (b.start < covered) return Fail(error, "blocks overlap");
    if (b.start > covered) {
      return Fail(error, "no block covers bytes " + std::to_string(covered) + " to " +
                             std::to_string(b.start));
    }
    covered = b.start + b.length;
  }
  if (covered != r.size) {
    return Fail(error, "no block covers bytes " + std::to_string(covered) + " to " +
                           std::to_string(r.size));
  }
  *record = std::move(r);
  return true;
}

// Missing only when no regular file is at path. A read failure and a decode failure both give
// kDamaged.
ControlFileRead ReadControlFile(const std::string& path, ControlRecord* record,
                                std::string* error) {
  if (!control_platform::Exists(path)) return ControlFileRead::kMissing;
  std::string text;
  if (!control_platform::ReadWhole(path, kControlFileLimit, &text)) {
    if (error != nullptr) *error = "cannot be read or is too large";
    return ControlFileRead::kDamaged;
  }
  return DecodeControlRecord(text, record, error) ? ControlFileRead::kRead
                                                  : ControlFileRead::kDamaged;
}

bool WriteControlFile(const std::string& path, const ControlRecord& record, std::string* error,
                      bool flush) {
  // The prefix path + ".tmp" is the same one RemoveControlFile passes to RemoveTemporaries.
  return control_platform::ReplaceDurably(path, path + ".tmp", EncodeControlRecord(record),
                                          error, flush);
}

bool ControlFileExists(const std::string& path) { return control_platform::Exists(path); }

void RemoveControlFile(const std::string& path) {
  control_platform::Remove(path);
  // Also clears temporaries left by a write that never reached its rename.
  control_platform::RemoveTemporaries(path + ".tmp");
}

// For a decoded record, each done is at most its length and the blocks tile at most size bytes, so
// the sum cannot exceed size.
std::int64_t ControlDoneBytes(const ControlRecord& record) {
  std::int64_t sum = 0;
  for (const ControlBlock& b : record.blocks) sum += b.done;
  return sum;
}

}  // namespace zorvane
