/*
 * Reads HLS playlist text into an HlsPlaylist. ParsePlaylist splits the text into lines, bounds
 * each one, demands #EXTM3U first and hands every later line to a Reader, whose End checks the
 * result as a whole. The Reader keeps two kinds of state. Some tags hold until they are changed:
 * the current key, the init section and the media sequence. Others apply only to the next URI
 * line: duration, byte range and discontinuity, which Uri consumes and clears. Every number passes
 * through ParseNumber, so none exceeds kPlaylistMaxNumber.
 */
#include "hls/playlist.h"

#include <utility>

namespace zorvane {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal integer of the whole text, at most kPlaylistMaxNumber.
std::optional<std::int64_t> ParseNumber(std::string_view text) {
  // At most 19 characters, and the bound is checked after every digit, so value * 10 + 9 never
  // nears the int64 limit: 2^53 itself is accepted and one more is refused. Signs, blanks and
  // empty text are refused.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > kPlaylistMaxNumber) return std::nullopt;
  }
  return value;
}

// A decimal with an optional fraction ("10", "9.97"), in 0 .. 10^9.
std::optional<double> ParseDecimal(std::string_view text) {
  // The text before the dot must be a plain number, so ".5" fails and "10." gives 10. Without a
  // dot the whole text is the integer part. Example "9.97": 9, then 9 + 0.9 + 0.07. Fraction
  // digits past the 32nd are dropped unread.
  const std::size_t dot = text.find('.');
  std::optional<std::int64_t> whole = ParseNumber(text.substr(0, dot));
  if (!whole || *whole > 1000000000) return std::nullopt;
  double value = static_cast<double>(*whole);
  if (dot != std::string_view::npos) {
    double scale = 0.1;
    std::string_view fraction = text.substr(dot + 1);
    if (fraction.size() > 32) fraction = fraction.substr(0, 32);
    for (char c : fraction) {
      if (!IsDigit(c)) return std::nullopt;
      value += (c - '0') * scale;
      scale /= 10;
    }
  }
  return value;
}

// Trailing CR is stripped too, so lines of a CRLF file compare equal to their tags.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// An attribute list (RFC 8216, 4.2): NAME=value pairs separated by commas, a
// value quoted or not. Absent when it is malformed.
std::optional<std::vector<std::pair<std::string_view, std::string_view>>> ParseAttributes(
    std::string_view text) {
  // Empty text gives an empty list, not absence, and at most 64 pairs are taken. Duplicate names
  // are all kept. Example METHOD=AES-128,URI="k,1": the quoted comma stays in the value, giving
  // (METHOD, AES-128) and (URI, k,1).
  std::vector<std::pair<std::string_view, std::string_view>> out;
  while (!text.empty()) {
    if (out.size() >= 64) return std::nullopt;
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos || equals == 0) return std::nullopt;
    const std::string_view name = Trim(text.substr(0, equals));
    text.remove_prefix(equals + 1);
    std::string_view value;
    if (!text.empty() && text.front() == '"') {
      const std::size_t close = text.find('"', 1);
      if (close == std::string_view::npos) return std::nullopt;
      value = text.substr(1, close - 1);
      text.remove_prefix(close + 1);
      text = Trim(text);
      if (!text.empty() && text.front() != ',') return std::nullopt;
    } else {
      const std::size_t comma = text.find(',');
      value = Trim(text.substr(0, comma));
      text.remove_prefix(comma == std::string_view::npos ? text.size() : comma);
    }
    // In both branches text is now empty or starts with the separating comma.
    if (!text.empty()) text.remove_prefix(1);  // the comma
    out.emplace_back(name, value);
  }
  return out;
}

std::optional<std::string_view> Attribute(
    const std::vector<std::pair<std::string_view, std::string_view>>& list,
    std::string_view name) {
  // Exact, case-sensitive match on the trimmed name; the first pair of duplicates wins.
  for (const auto& [n, v] : list) {
    if (n == name) return v;
  }
  return std::nullopt;
}

// "n[@o]": o absent takes *next (the byte after the previous sub-range of the
// same resource), or fails without one.
std::optional<HlsRange> ParseByteRange(std::string_view text, std::optional<std::int64_t> next) {
  // Example "1000@200" gives offset 200 and length 1000. "500" after a range that ended at byte
  // 1200 gives offset 1200.
  const std::size_t at = text.find('@');
  std::optional<std::int64_t> length = ParseNumber(Trim(text.substr(0, at)));
  if (!length) return std::nullopt;
  HlsRange range;
  range.length = *length;
  if (at != std::string_view::npos) {
    std::optional<std::int64_t> offset = ParseNumber(Trim(text.substr(at + 1)));
    if (!offset) return std::nullopt;
    range.offset = *offset;
  } else if (next) {
    range.offset = *next;
  } else {
    return std::nullopt;
  }
  // offset + length must not pass kPlaylistMaxNumber. It is written as a subtraction so that the
  // sum cannot overflow; both values are non-negative, since ParseNumber takes no sign.
  if (range.offset > kPlaylistMaxNumber - range.length) return std::nullopt;
  return range;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "0x" and up to 32 hex digits, right-aligned in 16 bytes.
std::optional<std::array<unsigned char, 16>> ParseIv(std::string_view text) {
  if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return std::nullopt;
  text.remove_prefix(2);
  if (text.size() > 32) return std::nullopt;
  std::array<unsigned char, 16> iv{};
  int nibble = 0;
  // Digits are walked from the last one. Even nibble counts fill the low half of a byte and odd
  // ones the high half, moving one byte left every two. Example "0x1A3" gives iv[15] = 0xA3,
  // iv[14] = 0x01 and the rest 0.
  for (std::size_t i = text.size(); i-- > 0; ++nibble) {
    const int v = HexValue(text[i]);
    if (v < 0) return std::nullopt;
    iv[15 - nibble / 2] |= static_cast<unsigned char>(nibble % 2 == 0 ? v : v << 4);
  }
  return iv;
}

bool Fail(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
  return false;
}

// Fed one trimmed line at a time after the header. A false return from Line or End fails the whole
// parse with *error set.
class Reader {
 public:
  explicit Reader(std::string* error) : error_(error) {}

  bool Line(std::string_view line) {
    if (line.empty()) return true;
    if (line.front() != '#') return Uri(line);
    if (!line.starts_with("#EXT")) return true;  // a comment
    // The tag runs up to the first colon; a tag without a colon gets an empty value.
    const std::size_t colon = line.find(':');
    const std::string_view tag = line.substr(0, colon);
    const std::string_view value = colon == std::string_view::npos ? "" : line.substr(colon + 1);
    if (tag == "#EXTINF") {
      // Only the duration before the comma is read; the title is ignored. The duration waits in
      // duration_ for the next segment URI.
      std::optional<double> d = ParseDecimal(Trim(value.substr(0, value.find(','))));
      if (!d) return Fail(error_, "an EXTINF without a valid duration");
      duration_ = *d;
      return true;
    }
    if (tag == "#EXT-X-ENDLIST") {
      out_.ended = true;
      return true;
    }
    if (tag == "#EXT-X-TARGETDURATION") {
      std::optional<std::int64_t> n = ParseNumber(Trim(value));
      if (!n) return Fail(error_, "an invalid EXT-X-TARGETDURATION");
      out_.targetDuration = *n;
      return true;
    }
    if (tag == "#EXT-X-MEDIA-SEQUENCE") {
      std::optional<std::int64_t> n = ParseNumber(Trim(value));
      if (!n) return Fail(error_, "an invalid EXT-X-MEDIA-SEQUENCE");
      // Sets the sequence of the next segment; Uri adds one for each segment after it.
      sequence_ = *n;
      return true;
    }
    if (tag == "#EXT-X-DISCONTINUITY") {
      discontinuity_ = true;
      return true;
    }
    if (tag == "#EXT-X-BYTERANGE") {
      // A length with no offset continues from nextOffset_, which is set only while the previous
      // segment had a range.
      std::optional<HlsRange> r = ParseByteRange(Trim(value), nextOffset_);
      if (!r) return Fail(error_, "an invalid EXT-X-BYTERANGE");
      range_ = r;
      return true;
    }
    if (tag == "#EXT-X-STREAM-INF") return StreamInf(value);
    if (tag == "#EXT-X-MEDIA") return Media(value);
    if (tag == "#EXT-X-KEY") return Key(value);
    if (tag == "#EXT-X-MAP") return Map(value);
    return true;  // tags that do not change what is fetched
  }

  bool End() {
    // Empty input never reaches Header, so it fails here.
    if (!sawHeader_) return Fail(error_, "not an HLS playlist (no #EXTM3U)");
    if (pendingVariant_) return Fail(error_, "an EXT-X-STREAM-INF without its URI");
    if (out_.master && !out_.segments.empty()) {
      return Fail(error_, "a playlist with both variants and segments");
    }
    return true;
  }

  void Header() { sawHeader_ = true; }
  HlsPlaylist& out() { return out_; }

 private:
  bool Uri(std::string_view uri) {
    uri = Trim(uri);
    if (uri.empty()) return true;
    // A URI right after EXT-X-STREAM-INF belongs to that variant, not to a segment.
    if (pendingVariant_) {
      if (out_.variants.size() >= kPlaylistMaxVariants) return Fail(error_, "too many variants");
      variant_.uri = std::string(uri);
      out_.variants.push_back(std::move(variant_));
      variant_ = HlsVariant{};
      pendingVariant_ = false;
      return true;
    }
    if (out_.segments.size() >= kPlaylistMaxSegments) return Fail(error_, "too many segments");
    // The segment takes the current key, map and sequence, which carry on. It also takes the
    // one-shot duration, range and discontinuity, which are cleared below.
    HlsSegment s;
    s.uri = std::string(uri);
    s.duration = duration_;
    s.sequence = sequence_;
    s.key = key_;
    s.map = map_;
    s.discontinuity = discontinuity_;
    if (range_) {
      s.range = *range_;
      // A later BYTERANGE without an offset starts where this one ends: 1000@200 leaves
      // nextOffset_ at 1200.
      nextOffset_ = range_->offset + range_->length;
      lastRangeUri_ = s.uri;
    }
    range_.reset();
    // A segment without a range breaks the chain, so a following offset-less BYTERANGE fails.
    if (s.range.length < 0) nextOffset_.reset();
    out_.segments.push_back(std::move(s));
    if (sequence_ >= kPlaylistMaxNumber) return Fail(error_, "media sequence out of range");
    ++sequence_;
    duration_ = 0;
    discontinuity_ = false;
    return true;
  }

  bool StreamInf(std::string_view value) {
    // A second STREAM-INF before any URI replaces the pending variant.
    auto list = ParseAttributes(value);
    if (!list) return Fail(error_, "an invalid EXT-X-STREAM-INF");
    std::optional<std::string_view> bandwidth = Attribute(*list, "BANDWIDTH");
    std::optional<std::int64_t> b = bandwidth ? ParseNumber(*bandwidth) : std::nullopt;
    if (!b) return Fail(error_, "an EXT-X-STREAM-INF without a valid BANDWIDTH");
    variant_ = HlsVariant{};
    variant_.bandwidth = *b;
    if (std::optional<std::string_view> res = Attribute(*list, "RESOLUTION")) {
      const std::size_t x = res->find('x');
      std::optional<std::int64_t> w = ParseNumber(res->substr(0, x));
      std::optional<std::int64_t> h =
          x == std::string_view::npos ? std::nullopt : ParseNumber(res->substr(x + 1));
      // A malformed or oversized RESOLUTION is ignored rather than refused, and width and height
      // stay 0.
      if (w && h && *w < 1000000 && *h < 1000000) {
        variant_.width = static_cast<int>(*w);
        variant_.height = static_cast<int>(*h);
      }
    }
    if (std::optional<std::string_view> audio = Attribute(*list, "AUDIO")) {
      if (audio->empty() || audio->size() > 256) {
        return Fail(error_, "an EXT-X-STREAM-INF with an invalid AUDIO group");
      }
      variant_.audioGroup = std::string(*audio);
    }
    // The next URI line completes the variant; End refuses the playlist if none comes.
    pendingVariant_ = true;
    out_.master = true;
    return true;
  }

  bool Media(std::string_view value) {
    auto list = ParseAttributes(value);
    if (!list) return Fail(error_, "an invalid EXT-X-MEDIA");
    std::optional<std::string_view> type = Attribute(*list, "TYPE");
    std::optional<std::string_view> group = Attribute(*list, "GROUP-ID");
    if (!type || !group || group->empty() || group->size() > 256) {
      return Fail(error_, "an EXT-X-MEDIA without a valid TYPE and GROUP-ID");
    }
    HlsRendition r;
    if (*type == "AUDIO") r.type = HlsRendition::Type::kAudio;
    else if (*type == "VIDEO") r.type = HlsRendition::Type::kVideo;
    else if (*type == "SUBTITLES") r.type = HlsRendition::Type::kSubtitles;
    else if (*type == "CLOSED-CAPTIONS") r.type = HlsRendition::Type::kClosedCaptions;
    else return Fail(error_, "an EXT-X-MEDIA of an unknown TYPE");
    r.groupId = std::string(*group);
    if (std::optional<std::string_view> uri = Attribute(*list, "URI")) {
      // URI is optional, but when present it must not be empty, and CLOSED-CAPTIONS may not carry
      // one.
      if (uri->empty() || r.type == HlsRendition::Type::kClosedCaptions) {
        return Fail(error_, "an EXT-X-MEDIA with an invalid URI");
      }
      r.uri = std::string(*uri);
    }
    if (std::optional<std::string_view> name = Attribute(*list, "NAME")) {
      // NAME and LANGUAGE are cut to 256 and 64 characters rather than refused.
      r.name = std::string(name->substr(0, 256));
    }
    if (std::optional<std::string_view> language = Attribute(*list, "LANGUAGE")) {
      r.language = std::string(language->substr(0, 64));
    }
    // An absent attribute leaves the default false; any value other than YES or NO fails.
    auto yesNo = [&](const char* attribute, bool* out) {
      std::optional<std::string_view> v = Attribute(*list, attribute);
      if (!v) return true;
      if (*v != "YES" && *v != "NO") return false;
      *out = *v == "YES";
      return true;
    };
    if (!yesNo("DEFAULT", &r.isDefault) || !yesNo("AUTOSELECT", &r.autoselect)) {
      return Fail(error_, "an EXT-X-MEDIA with DEFAULT or AUTOSELECT other than YES or NO");
    }
    if (out_.renditions.size() >= kPlaylistMaxRenditions) {
      return Fail(error_, "too many EXT-X-MEDIA");
    }
    out_.renditions.push_back(std::move(r));
    out_.master = true;
    return true;
  }

  bool Key(std::string_view value) {
    auto list = ParseAttributes(value);
    if (!list) return Fail(error_, "an invalid EXT-X-KEY");
    std::optional<std::string_view> method = Attribute(*list, "METHOD");
    if (!method) return Fail(error_, "an EXT-X-KEY without METHOD");
    HlsKey key;
    key.methodText = std::string(method->substr(0, 64));
    // METHOD=NONE stores no key and leaves the following segments unencrypted.
    if (*method == "NONE") {
      key_ = -1;
      return true;
    }
    key.method = *method == "AES-128"      ? HlsKey::Method::kAes128
                 : *method == "SAMPLE-AES" ? HlsKey::Method::kSampleAes
                                           : HlsKey::Method::kOther;
    if (std::optional<std::string_view> uri = Attribute(*list, "URI")) key.uri = std::string(*uri);
    if (std::optional<std::string_view> iv = Attribute(*list, "IV")) {
      std::optional<std::array<unsigned char, 16>> bytes = ParseIv(*iv);
      if (!bytes) return Fail(error_, "an EXT-X-KEY with an invalid IV");
      key.hasIv = true;
      key.iv = *bytes;
    }
    if (std::optional<std::string_view> format = Attribute(*list, "KEYFORMAT")) {
      key.keyFormat = std::string(format->substr(0, 256));
    }
    if (out_.keys.size() >= kPlaylistMaxKeys) return Fail(error_, "too many keys");
    out_.keys.push_back(std::move(key));
    // The new key applies to every following segment until the next EXT-X-KEY.
    key_ = static_cast<int>(out_.keys.size() - 1);
    return true;
  }

  bool Map(std::string_view value) {
    auto list = ParseAttributes(value);
    if (!list) return Fail(error_, "an invalid EXT-X-MAP");
    std::optional<std::string_view> uri = Attribute(*list, "URI");
    if (!uri || uri->empty()) return Fail(error_, "an EXT-X-MAP without URI");
    HlsMap map;
    map.uri = std::string(*uri);
    if (std::optional<std::string_view> range = Attribute(*list, "BYTERANGE")) {
      // No chain offset is passed, so the init section's BYTERANGE must give its own offset.
      std::optional<HlsRange> r = ParseByteRange(*range, std::nullopt);
      if (!r) return Fail(error_, "an EXT-X-MAP with an invalid BYTERANGE");
      map.range = *r;
    }
    if (out_.maps.size() >= kPlaylistMaxMaps) return Fail(error_, "too many EXT-X-MAP");
    out_.maps.push_back(std::move(map));
    map_ = static_cast<int>(out_.maps.size() - 1);
    return true;
  }

  std::string* error_;
  HlsPlaylist out_;
  bool sawHeader_ = false;
  // duration_, discontinuity_ and range_ are for the next segment URI only. sequence_, key_ and
  // map_ carry over to every following segment.
  double duration_ = 0;
  std::int64_t sequence_ = 0;
  int key_ = -1;
  int map_ = -1;
  bool discontinuity_ = false;
  std::optional<HlsRange> range_;
  // End of the last ranged segment. It is empty after a segment without a range.
  std::optional<std::int64_t> nextOffset_;
  std::string lastRangeUri_;
  bool pendingVariant_ = false;
  HlsVariant variant_;
};

}  // namespace

std::optional<HlsPlaylist> ParsePlaylist(std::string_view text, std::string* error) {
  // The size bound is checked before any line is looked at.
  if (text.size() > kPlaylistMaxBytes) {
    Fail(error, "the playlist is larger than the limit");
    return std::nullopt;
  }
  // A byte order mark may stand before the first tag.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  Reader reader(error);
  bool first = true;
  while (!text.empty()) {
    // Lines end at LF. A last line without LF is still read, and a trailing LF adds no empty line.
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.size() > kPlaylistMaxLine) {
      Fail(error, "a playlist line longer than the limit");
      return std::nullopt;
    }
    if (line.find('\0') != std::string_view::npos) {
      Fail(error, "a NUL byte in the playlist");
      return std::nullopt;
    }
    line = Trim(line);
    // After the byte order mark is removed and the line is trimmed, the first line must be exactly
    // #EXTM3U; a blank first line fails.
    if (first) {
      if (line != "#EXTM3U") {
        Fail(error, "not an HLS playlist (no #EXTM3U)");
        return std::nullopt;
      }
      reader.Header();
      first = false;
      continue;
    }
    if (!reader.Line(line)) return std::nullopt;
  }
  if (!reader.End()) return std::nullopt;
  return std::move(reader.out());
}

// Strict > keeps the first of equal bandwidths: [800, 1200, 1200] gives 1.
int BestVariant(const HlsPlaylist& playlist) {
  int best = -1;
  for (std::size_t i = 0; i < playlist.variants.size(); ++i) {
    if (best < 0 || playlist.variants[i].bandwidth > playlist.variants[best].bandwidth) {
      best = static_cast<int>(i);
    }
  }
  return best;
}

// Only AUDIO renditions of the variant's group count. A DEFAULT one is returned as soon as it is
// met; otherwise the first AUTOSELECT one, otherwise the first of the group. Example: A
// (autoselect) then B (default) gives B.
int ChosenAudio(const HlsPlaylist& playlist, const HlsVariant& variant) {
  if (variant.audioGroup.empty()) return -1;
  int first = -1;
  int autoselect = -1;
  for (std::size_t i = 0; i < playlist.renditions.size(); ++i) {
    const HlsRendition& r = playlist.renditions[i];
    if (r.type != HlsRendition::Type::kAudio || r.groupId != variant.audioGroup) continue;
    if (r.isDefault) return static_cast<int>(i);
    if (first < 0) first = static_cast<int>(i);
    if (autoselect < 0 && r.autoselect) autoselect = static_cast<int>(i);
  }
  return autoselect >= 0 ? autoselect : first;
}

// Only the low 8 bytes carry the number, and the high 8 stay 0. Example: sequence 258 gives iv[14]
// = 0x01 and iv[15] = 0x02.
std::array<unsigned char, 16> SequenceIv(std::int64_t sequence) {
  std::array<unsigned char, 16> iv{};
  auto value = static_cast<std::uint64_t>(sequence);
  for (int i = 15; i >= 8; --i) {
    iv[i] = static_cast<unsigned char>(value & 0xFF);
    value >>= 8;
  }
  return iv;
}

}  // namespace zorvane
