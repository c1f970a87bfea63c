/*
 * Turns the ASF header received from an MMS server into the few facts a download needs, and writes
 * the stream switch message that keeps the chosen streams. GUID names are found by converting each
 * text form in a table to its stored byte order and comparing it with the header's bytes.
 * ReadAsfHeader walks the child objects and fills an AsfHeaderFacts; its stream table feeds
 * ChooseAsfStreams, and that choice, with the same table, feeds MakeAsfStreamSwitch. The switch
 * also edits the header buffer in place at the bit rate offsets the walk recorded, so it must be
 * given the same header that was read.
 */
#include "mms/asf_header.h"

#include <cstring>

#include "mms/byte_order.h"

namespace zorvane {

namespace {

// Pairs an enum value with the text form of its GUID; the text is converted to bytes on each
// comparison rather than kept as bytes.
struct KnownGuid {
  AsfGuid guid;
  const char* text;
};

// Searched front to back by both lookups; each enum value appears once, so the order does not
// change any result.
constexpr KnownGuid kKnownGuids[] = {
    {AsfGuid::kFileProperties, "8CABDCA1-A947-11CF-8EE4-00C00C205365"},
    {AsfGuid::kStreamHeader, "B7DC0791-A9B7-11CF-8EE6-00C00C205365"},
    {AsfGuid::kStreamBitrateProperties, "7BF875CE-468D-11D1-8D82-006097C9A2B2"},
    {AsfGuid::kAudioMedia, "F8699E40-5B4D-11CF-A8FD-00805F5C442B"},
    {AsfGuid::kVideoMedia, "BC19EFC0-5B4D-11CF-A8FD-00805F5C442B"},
    {AsfGuid::kCommandMedia, "59DACFC0-59E6-11D0-A3AC-00A0C90348F6"},
    {AsfGuid::kHeader, "75B22630-668E-11CF-A6D9-00AA0062CE6C"},
    {AsfGuid::kData, "75B22636-668E-11CF-A6D9-00AA0062CE6C"},
    {AsfGuid::kSimpleIndex, "33000890-E5B1-11CF-89F4-00A0C90349CB"},
    {AsfGuid::kContentDescription, "75B22633-668E-11CF-A6D9-00AA0062CE6C"},
    {AsfGuid::kExtendedContentEncryption, "298AE614-2622-4C17-B935-DAE07EE9289C"},
    {AsfGuid::kScriptCommand, "1EFB1A30-0B62-11D0-A39B-00A0C90348F6"},
    {AsfGuid::kMarker, "F487CD01-A951-11CF-8EE6-00C00C205365"},
    {AsfGuid::kHeaderExtension, "5FBF03B5-A92E-11CF-8EE3-00C00C205365"},
    {AsfGuid::kBitrateMutualExclusion, "D6E229DC-35DA-11D1-9034-00A0C90349BE"},
    {AsfGuid::kCodecList, "86D15240-311D-11D0-A3A4-00A0C90348F6"},
    {AsfGuid::kExtendedContentDescription, "D2D0A440-E307-11D2-97F0-00A0C95EA850"},
    {AsfGuid::kErrorCorrection, "75B22635-668E-11CF-A6D9-00AA0062CE6C"},
    {AsfGuid::kPadding, "1806D474-CADF-4509-A4BA-9AABCB96AAE8"},
    {AsfGuid::kNoErrorCorrection, "20FB5700-5B55-11CF-A8FD-00805F5C442B"},
    {AsfGuid::kAudioSpread, "BFC3CD50-618F-11CF-8BB2-00AA00B4E220"},
    {AsfGuid::kMutexBitrate, "D6E22A01-35DA-11D1-9034-00A0C90349BE"},
    {AsfGuid::kMutexUnknown, "D6E22A02-35DA-11D1-9034-00A0C90349BE"},
    {AsfGuid::kReserved1, "ABD3D211-A9BA-11CF-8EE6-00C00C205365"},
    {AsfGuid::kReservedScriptCommand, "4B1ACBE3-100B-11D0-A39B-00A0C90348F6"},
    {AsfGuid::kReservedMarker, "4CFEDB20-75F6-11CF-9C0F-00A0C90349CB"},
    {AsfGuid::kAudioConcealNone, "49F1A440-4ECE-11D0-A3AC-00A0C90348F6"},
    {AsfGuid::kCodecComment1Header, "86D15241-311D-11D0-A3A4-00A0C90348F6"},
    {AsfGuid::kAsf2Header, "D6E229D1-35DA-11D1-9034-00A0C90349BE"},
};

// Value of one hex digit; the table's text uses uppercase, and any character that is neither a
// decimal digit nor A to F is treated as a lowercase letter.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return c - 'a' + 10;
}

// The text form lists the bytes of the first three groups most significant
// first; they are stored the other way round.
std::array<std::uint8_t, 16> StoredBytes(const char* text) {
  std::array<std::uint8_t, 16> bytes{};
  int digits[32];
  int n = 0;
  // Dashes are skipped and at most 32 digits are kept, two per byte.
  for (const char* p = text; *p != '\0' && n < 32; ++p) {
    if (*p != '-') digits[n++] = HexValue(*p);
  }
  std::uint8_t plain[16];
  for (int i = 0; i < 16; ++i) plain[i] = static_cast<std::uint8_t>(digits[2 * i] * 16 + digits[2 * i + 1]);
  // Stored position i takes text byte order[i]: with text bytes p0 to p15 the result is p3 p2 p1
  // p0 p5 p4 p7 p6 p8 ... p15, and the last eight bytes are unchanged.
  const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int i = 0; i < 16; ++i) bytes[i] = plain[order[i]];
  return bytes;
}

// Object fields the walk reads, as offsets from the object's start.
constexpr int kObjectHead = 24;                  // GUID and 64-bit size
// The file properties object keeps its 32-bit packet length here, so 92 + 4 = 96 bytes of object
// are needed to read it.
constexpr int kFilePropertiesPacketLength = 92;
constexpr int kStreamHeaderType = 24;
// The stream header's type GUID sits right after the object head, and its stream number byte sits
// at 72.
constexpr int kStreamHeaderNumber = 72;
constexpr int kBitrateRecordCount = 24;
// Bit rate records follow a 16-bit count; each record is a 16-bit stream number and a 32-bit rate,
// 6 bytes in all.
constexpr int kBitrateFirstRecord = 26;
constexpr int kBitrateRecordSize = 6;

}  // namespace

// A linear search that rebuilds each entry's stored bytes and compares all 16 of them; the caller
// must supply 16 readable bytes. Anything not in the table is kUnknown.
AsfGuid LookupAsfGuid(const std::uint8_t* bytes) {
  for (const KnownGuid& known : kKnownGuids) {
    if (std::memcmp(StoredBytes(known.text).data(), bytes, 16) == 0) return known.guid;
  }
  return AsfGuid::kUnknown;
}

// The inverse of LookupAsfGuid; a value not in the table, such as kUnknown, gets a
// value-initialised array.
std::array<std::uint8_t, 16> AsfGuidBytes(AsfGuid guid) {
  for (const KnownGuid& known : kKnownGuids) {
    if (known.guid == guid) return StoredBytes(known.text);
  }
  return {};
}

// Facts are reset first, so after a refusal whatever is filled in comes only from this call. The
// walk starts after the header object's own 30 bytes, reads each object's 24-byte head, acts on
// three object kinds and steps on by the object's size.
bool ReadAsfHeader(const std::uint8_t* header, int length, AsfHeaderFacts* facts,
                   std::string* refusal) {
  *facts = AsfHeaderFacts{};
  AsfStreamTable& streams = facts->streams;
  std::uint64_t offset = kAsfFirstObjectOffset;
  const std::uint64_t end = static_cast<std::uint64_t>(length);
  // Offsets are 64-bit, so offset + kObjectHead cannot wrap while offset < end.
  while (offset < end) {
    if (offset + kObjectHead > end) {
      *refusal = "ASF文件头对象越界";
      return false;
    }
    const std::uint8_t* object = header + offset;
    const std::uint64_t size = ReadLe64(object + 16);
    // Fields are read only when the object holds them and the object lies
    // inside what was received; the data object that ends the header is
    // skipped, so its size may reach past it.
    auto holds = [&](std::uint64_t needed) {
      // Example: with 200 bytes received and an object at 150, holds(96) is false even for an
      // object whose size is 96, because 96 > 200 - 150 = 50.
      return size >= needed && size <= end - offset;
    };
    switch (LookupAsfGuid(object)) {
      case AsfGuid::kFileProperties:
        if (!holds(kFilePropertiesPacketLength + 4)) {
          *refusal = "ASF文件头对象越界";
          return false;
        }
        facts->packetLength = ReadLe32(object + kFilePropertiesPacketLength);
        break;
      case AsfGuid::kStreamHeader: {
        if (!holds(kStreamHeaderNumber + 1)) {
          *refusal = "ASF文件头对象越界";
          return false;
        }
        // The stream number is the low 7 bits, with the top bit masked off; numbers 0 to 22 index
        // the per-number arrays.
        const int number = object[kStreamHeaderNumber] & 0x7F;
        if (number > kAsfLastStreamNumber) {
          *refusal = "ASF流编号 " + std::to_string(number) + " 超出范围";
          return false;
        }
        // numbers holds at most kAsfStreamLimit entries, in header order.
        if (streams.count >= kAsfStreamLimit) {
          *refusal = "ASF流数目超过 " + std::to_string(kAsfStreamLimit);
          return false;
        }
        int type = ASF_STREAM_OTHER;
        // The media type GUID decides the stream's type; any other GUID leaves ASF_STREAM_OTHER,
        // and only video sets hasVideo.
        switch (LookupAsfGuid(object + kStreamHeaderType)) {
          case AsfGuid::kAudioMedia: type = ASF_STREAM_AUDIO; break;
          case AsfGuid::kVideoMedia:
            type = ASF_STREAM_VIDEO;
            streams.hasVideo = true;
            break;
          case AsfGuid::kCommandMedia: type = ASF_STREAM_COMMAND; break;
          default: break;
        }
        streams.type[number] = type;
        streams.numbers[streams.count++] = number;
        break;
      }
      case AsfGuid::kStreamBitrateProperties: {
        if (!holds(kBitrateFirstRecord)) {
          *refusal = "ASF文件头对象越界";
          return false;
        }
        // Checked in two steps: first that the count itself lies inside the object, then that all
        // of its records do.
        const int records = ReadLe16(object + kBitrateRecordCount);
        // Example: 3 records need 26 + 3 x 6 = 44 bytes of object; the cast keeps the product in
        // 64 bits.
        if (!holds(kBitrateFirstRecord +
                   static_cast<std::uint64_t>(records) * kBitrateRecordSize)) {
          *refusal = "ASF文件头对象越界";
          return false;
        }
        for (int i = 0; i < records; ++i) {
          const int at = kBitrateFirstRecord + kBitrateRecordSize * i;
          const int number = ReadLe16(object + at);
          if (number > kAsfLastStreamNumber) {
            *refusal = "ASF流编号 " + std::to_string(number) + " 超出范围";
            return false;
          }
          streams.bitRate[number] = ReadLe32(object + at + 2);
          // This is the absolute offset of the 4-byte rate in the header buffer, which
          // MakeAsfStreamSwitch later zeroes; for an object at 30, the first record's rate is at
          // 30 + 26 + 2 = 58.
          streams.bitRatePosition[number] = static_cast<int>(offset) + at + 2;
        }
        break;
      }
      default: break;
    }
    // An object that reaches to or past the end (the data object) is the
    // last; a size near 2^64 would otherwise wrap the offset back into the
    // header and walk it for ever.
    if (size >= end - offset) break;
    // A size under 24 still moves the walk on by the object head, so the walk always advances.
    offset += size > kObjectHead ? size : kObjectHead;
  }
  // A header without a file properties object leaves packetLength at 0 and is refused here, as is
  // a packet length over kAsfPacketLimit.
  if (facts->packetLength == 0 || facts->packetLength > kAsfPacketLimit) {
    *refusal = "ASF数据包长度 " + std::to_string(facts->packetLength) + " 无效";
    return false;
  }
  return true;
}

// Only the streams listed in numbers are read, so per-number entries for unlisted numbers play no
// part.
AsfStreamChoice ChooseAsfStreams(const AsfStreamTable& streams, std::uint32_t bandwidth) {
  AsfStreamChoice choice;
  std::uint32_t audioRate = 0;
  for (int i = 0; i < streams.count; ++i) {
    const int n = streams.numbers[i];
    // The comparison is strictly greater, so among equal rates the first audio stream in header
    // order wins, and a rate of 0 is never picked here.
    if (streams.type[n] == ASF_STREAM_AUDIO && streams.bitRate[n] > audioRate) {
      choice.audio = n;
      audioRate = streams.bitRate[n];
    }
  }
  if (choice.audio == 0) {
    // Muxers that write no bit rates leave every audio rate at 0: keep the
    // first audio stream rather than lose the sound.
    for (int i = 0; i < streams.count && choice.audio == 0; ++i) {
      if (streams.type[streams.numbers[i]] == ASF_STREAM_AUDIO) choice.audio = streams.numbers[i];
    }
  }
  // This is the bandwidth left for video, floored at 0: for 500000 with audio at 64000 it is
  // 436000.
  const std::uint32_t left = bandwidth > audioRate ? bandwidth - audioRate : 0;
  std::uint32_t over = left;
  for (int i = 0; i < streams.count; ++i) {
    const int n = streams.numbers[i];
    const std::uint32_t rate = streams.bitRate[n];
    // over starts at left, so only a video with a nonzero rate that fits can be chosen. With
    // 436000 left, videos at 300000 and 400000 leave 136000 and 36000, so the 400000 one wins.
    if (streams.type[n] == ASF_STREAM_VIDEO && rate <= left && left - rate < over) {
      choice.video = n;
      over = left - rate;
    }
  }
  if (choice.video == 0 && streams.hasVideo) {
    // Nothing fits: the cheapest video, so that there is a picture at all.
    std::uint32_t chosenRate = 0;
    for (int i = 0; i < streams.count; ++i) {
      const int n = streams.numbers[i];
      if (streams.type[n] != ASF_STREAM_VIDEO) continue;
      // A chosenRate of 0 stands for no video chosen yet, so the first video is always taken and
      // is then replaced by any cheaper one.
      if (streams.bitRate[n] < chosenRate || chosenRate == 0) {
        choice.video = n;
        chosenRate = streams.bitRate[n];
      }
    }
  }
  return choice;
}

int MakeAsfStreamSwitch(const AsfStreamTable& streams, AsfStreamChoice choice,
                        std::uint8_t* body, std::uint8_t* header) {
  // The body is two leading bytes, left zero, plus one 6-byte record per stream, so 3 streams give
  // 20; the loop writes only count - 1 records.
  const int length = streams.count * 6 + 2;
  // Cleared in full, so that no byte of an earlier message goes out again.
  std::memset(body, 0, length > 40 ? length : 40);
  // The first stream is not listed: the server always keeps it on.
  for (int i = 1; i < streams.count; ++i) {
    const int n = streams.numbers[i];
    const bool keep = (choice.audio != 0 && n == choice.audio) ||
                      (choice.video != 0 && n == choice.video);
    // Stream numbers[i] fills the record at 2 + 6 x (i - 1), so the second stream in header order
    // gets the first record.
    std::uint8_t* record = body + 2 + 6 * (i - 1);
    WriteLe16(record, 0xFFFF);
    WriteLe16(record + 2, static_cast<std::uint16_t>(n));
    // Each record is 0xFFFF, then the stream number, then 0 to keep the stream or 2 to switch it
    // off.
    WriteLe16(record + 4, keep ? 0x0000 : 0x0002);
    // Only streams whose rate the walk located are zeroed in the header; kept streams keep their
    // rates.
    if (!keep && streams.bitRatePosition[n] != 0) {
      WriteLe32(header + streams.bitRatePosition[n], 0);
    }
  }
  return length;
}

}  // namespace zorvane
