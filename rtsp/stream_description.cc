/*
 * Parses the text of a stream description line by line into a MediaDescription. Lines before the
 * first 'm=' set the presentation-wide texts, count and flags. Each 'm=' opens a section whose
 * attributes fill one StreamDescription. Attributes are matched by exact, case-sensitive prefix,
 * and unknown lines are ignored. At the end, sections are placed by their streamid, and each
 * stream number below the count must have exactly one slot filled. SecondsToMilliseconds converts
 * the npt length values.
 */
#include "rtsp/stream_description.h"

#include <algorithm>

#include "net/url.h"
#include "rtsp/base64.h"

namespace zorvane {

namespace {

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The text after the attribute name, without one leading and one trailing
// double quote.
std::string_view Unquoted(std::string_view value) {
  // At most one quote is removed at each end, and only where one is present: 'abc"' loses just its
  // closing quote.
  if (!value.empty() && value.front() == '"') value.remove_prefix(1);
  if (!value.empty() && value.back() == '"') value.remove_suffix(1);
  return value;
}

std::uint32_t Integer(std::string_view value) {
  int n = AtoiRule(std::string(value).c_str());
  // A negative result is taken as 0.
  return n < 0 ? 0 : static_cast<std::uint32_t>(n);
}

// Matches line against "name" and leaves the value in *value.
bool Attribute(std::string_view line, std::string_view name, std::string_view* value) {
  // Only the start of the line is matched, so the value is everything after the name.
  if (!StartsWith(line, name)) return false;
  *value = Unquoted(line.substr(name.size()));
  return true;
}

bool Buffer(std::string_view value, std::string* out, std::string_view what, std::string* error) {
  std::optional<std::string> decoded = DecodeBase64(value);
  if (!decoded) {
    *error = std::string(what) + " is not Base64";
    return false;
  }
  *out = std::move(*decoded);
  return true;
}

}  // namespace

std::uint32_t SecondsToMilliseconds(std::string_view text) {
  std::uint64_t whole = 0;
  size_t i = 0;
  // Digits stop being read once the whole part reaches 5000000, which keeps whole * 1000 well
  // inside 64 bits. Such values end up clamped to 0xFFFFFFFF below.
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && whole < 5000000) {
    whole = whole * 10 + static_cast<unsigned>(text[i++] - '0');
  }
  std::uint64_t ms = whole * 1000;
  if (i < text.size() && text[i] == '.') {
    ++i;
    // Fraction digits weigh 100, 10 and 1 ms, and any later ones add 0. Example: "12.345" gives
    // 12345 and "0.5" gives 500.
    std::uint64_t scale = 100;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      ms += static_cast<unsigned>(text[i++] - '0') * scale;
      scale /= 10;
    }
  }
  return ms > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(ms);
}

bool ParseStreamDescription(std::string_view text, MediaDescription* out, std::string* error) {
  *out = MediaDescription{};
  std::vector<StreamDescription> sections;
  StreamDescription* stream = nullptr;
  bool countGiven = false;

  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? end : end - pos);
    pos = end == std::string_view::npos ? text.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    if (StartsWith(line, "m=")) {
      sections.emplace_back();
      // stream is re-pointed after every emplace_back, since growing the vector may move its
      // elements.
      stream = &sections.back();
      continue;
    }
    std::string_view v;
    if (stream == nullptr) {
      if (Attribute(line, "a=Title:buffer;", &v)) {
        if (!Buffer(v, &out->title, "Title", error)) return false;
      } else if (Attribute(line, "a=Author:buffer;", &v)) {
        if (!Buffer(v, &out->author, "Author", error)) return false;
      } else if (Attribute(line, "a=Copyright:buffer;", &v)) {
        if (!Buffer(v, &out->copyright, "Copyright", error)) return false;
      } else if (Attribute(line, "a=Abstract:buffer;", &v)) {
        if (!Buffer(v, &out->comment, "Abstract", error)) return false;
      } else if (Attribute(line, "a=StreamCount:integer;", &v)) {
        // Capped at 1000 before the int cast, so a huge value still fails the range check below
        // rather than wrapping.
        out->streamCount = static_cast<int>(std::min<std::uint32_t>(Integer(v), 1000));
        countGiven = true;
      } else if (Attribute(line, "a=Flags:integer;", &v)) {
        out->flags = static_cast<int>(Integer(v) & 0xFFFF);
      }
      continue;
    }
    if (Attribute(line, "a=control:streamid=", &v)) {
      stream->present = true;
      stream->number = Integer(v);
    } else if (Attribute(line, "a=MaxBitRate:integer;", &v)) {
      stream->maxBitRate = Integer(v);
    } else if (Attribute(line, "a=AvgBitRate:integer;", &v)) {
      stream->avgBitRate = Integer(v);
    } else if (Attribute(line, "a=MaxPacketSize:integer;", &v)) {
      stream->maxPacketSize = Integer(v);
    } else if (Attribute(line, "a=AvgPacketSize:integer;", &v)) {
      stream->avgPacketSize = Integer(v);
    } else if (Attribute(line, "a=StartTime:integer;", &v)) {
      stream->startTime = Integer(v);
    } else if (Attribute(line, "a=Preroll:integer;", &v)) {
      stream->preroll = Integer(v);
    } else if (Attribute(line, "a=length:npt=", &v)) {
      stream->duration = SecondsToMilliseconds(v);
    } else if (Attribute(line, "a=StreamName:string;", &v)) {
      stream->name = std::string(v);
    } else if (Attribute(line, "a=mimetype:string;", &v)) {
      stream->mimeType = std::string(v);
    } else if (Attribute(line, "a=OpaqueData:buffer;", &v)) {
      if (!Buffer(v, &stream->opaqueData, "OpaqueData", error)) return false;
    } else if (Attribute(line, "a=ASMRuleBook:string;", &v)) {
      stream->ruleBook = std::string(v);
    }
  }

  // Without a StreamCount line, the number of 'm=' sections is the count.
  if (!countGiven) out->streamCount = static_cast<int>(sections.size());
  if (out->streamCount < 1 || out->streamCount > kMaxRtspStreams) {
    *error = "stream count " + std::to_string(out->streamCount);
    return false;
  }
  out->streams.assign(static_cast<size_t>(out->streamCount), StreamDescription{});
  for (StreamDescription& s : sections) {
    if (!s.present) continue;
    // Sections without a control line are skipped, and a later section with the same number
    // replaces an earlier one.
    if (s.number >= static_cast<std::uint32_t>(out->streamCount)) {
      *error = "stream number " + std::to_string(s.number) + " beyond the stream count";
      return false;
    }
    // Example: count 2 with sections streamid=1 then streamid=0 fills streams[0] from the second
    // section and streams[1] from the first.
    out->streams[s.number] = std::move(s);
  }
  // Every number below the count needs a section, so with count 2 a lone streamid=0 fails.
  for (int i = 0; i < out->streamCount; ++i) {
    if (!out->streams[static_cast<size_t>(i)].present) {
      *error = "no description of stream " + std::to_string(i);
      return false;
    }
  }
  return true;
}

}  // namespace zorvane
