/*
 * Reads a static DASH manifest into representations and turns one of them into segment addresses.
 * LooksLikeMpd is a cheap sniff. ParseMpd parses the XML, reads only the first Period, chains
 * BaseURLs from the manifest address down to each Representation, and lets Addressing resolve that
 * representation's segment addressing across its period, set and own level. ExpandSegments then
 * turns a list or template addressing into an init section and numbered segment URLs.
 * BestRepresentation picks one representation per track by bandwidth. kMpdMaxNumber,
 * kMpdMaxSegments and kMpdMaxSeconds bound every number, count and duration the manifest can ask
 * for.
 */
#include "dash/mpd.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "dash/xml.h"
#include "http/location.h"

namespace zorvane {

namespace {

// Accepts unsigned decimal digits only, with no sign or spaces. It returns false as soon as the
// running value passes kMpdMaxNumber.
bool Digits(std::string_view s, std::int64_t* out) {
  if (s.empty()) return false;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    if (v > kMpdMaxNumber) return false;
  }
  *out = v;
  return true;
}

// An xs:integer attribute; absent when missing, false when malformed.
bool Number(const XmlElement& e, std::string_view name, std::optional<std::int64_t>* out,
            bool allowMinusOne, std::string* error) {
  const std::string* text = e.Attribute(name);
  if (text == nullptr) return true;
  std::int64_t v;
  // Only the exact text "-1" is taken as negative, and only where the caller allows it
  // (SegmentTimeline@r).
  if (allowMinusOne && *text == "-1") {
    *out = -1;
    return true;
  }
  if (!Digits(*text, &v)) {
    *error = "a bad number in " + e.name + "@" + std::string(name) + ": " + text->substr(0, 40);
    return false;
  }
  *out = v;
  return true;
}

// An xs:duration of days, hours, minutes and seconds ("PT1H2M3.5S"), in
// seconds; absent when malformed or longer than kMpdMaxSeconds.
std::optional<double> Duration(std::string_view s) {
  // Example: in "PT1H2M3.5S" the 'T' switches to time units, then 1×3600 + 2×60 + 3.5×1 gives
  // 3723.5.
  if (s.size() < 2 || s.size() > 64 || s[0] != 'P') return std::nullopt;
  double total = 0;
  bool time = false;
  bool any = false;
  std::size_t i = 1;
  while (i < s.size()) {
    if (s[i] == 'T') {
      if (time) return std::nullopt;
      time = true;
      ++i;
      continue;
    }
    const std::size_t start = i;
    bool dot = false;
    while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || (s[i] == '.' && !dot))) {
      dot = dot || s[i] == '.';
      ++i;
    }
    // A run with no digits, or one not followed by a unit letter as in "PT5", fails.
    if (i == start || i >= s.size()) return std::nullopt;
    const double v = std::atof(std::string(s.substr(start, i - start)).c_str());
    double unit;
    switch (s[i]) {
      case 'D':
        // Days count only before 'T'; hours, minutes and seconds count only after it, so "P1M"
        // (months) and "P1H" are refused.
        unit = time ? -1 : 86400;
        break;
      case 'H':
        unit = time ? 3600 : -1;
        break;
      case 'M':
        unit = time ? 60 : -1;
        break;  // months are not a fixed length
      case 'S':
        unit = time ? 1 : -1;
        break;
      default:
        unit = -1;
    }
    if (unit < 0) return std::nullopt;
    total += v * unit;
    any = true;
    ++i;
  }
  // "PT" alone has no component and fails, as does any total above kMpdMaxSeconds.
  if (!any || !std::isfinite(total) || total > kMpdMaxSeconds) return std::nullopt;
  return total;
}

// "first-last", inclusive.
std::optional<MpdRange> ByteRange(std::string_view s) {
  // "100-199" gives offset 100 and length 100; a missing dash, a sign or an end before the start
  // fails.
  const std::size_t dash = s.find('-');
  std::int64_t first, last;
  if (dash == std::string_view::npos || !Digits(s.substr(0, dash), &first) ||
      !Digits(s.substr(dash + 1), &last) || last < first) {
    return std::nullopt;
  }
  return MpdRange{first, last - first + 1};
}

bool Resolve(std::string_view base, std::string_view ref, std::string* out, std::string* error) {
  // Spaces, tabs and line ends are stripped from both ends before resolving, since element text
  // may carry them.
  std::string trimmed(ref);
  while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\n' ||
                              trimmed.back() == '\r' || trimmed.back() == '\t')) {
    trimmed.pop_back();
  }
  std::size_t lead = 0;
  while (lead < trimmed.size() && (trimmed[lead] == ' ' || trimmed[lead] == '\n' ||
                                   trimmed[lead] == '\r' || trimmed[lead] == '\t')) {
    ++lead;
  }
  std::optional<std::string> url = ResolveLocation(base, std::string_view(trimmed).substr(lead));
  if (!url) {
    *error = "an address that is not http or https: " + trimmed.substr(0, 200);
    return false;
  }
  *out = *url;
  return true;
}

// The base of a level: its first BaseURL resolved against the level above.
bool LevelBase(const XmlElement& e, std::string* base, std::string* error) {
  // Without a BaseURL the inherited base stays; with one, it replaces *base in place, so callers
  // pass a copy of the parent's base.
  const XmlElement* b = e.Child("BaseURL");
  return b == nullptr || Resolve(*base, b->text, base, error);
}

// A name from the manifest as it may be logged and shown: at most 256
// bytes, without control bytes.
std::string Printable(const std::string& text) {
  std::string out;
  // Only the first 256 bytes are looked at; bytes from 0x80 up are kept, so UTF-8 text passes
  // through.
  for (char c : text.substr(0, 256)) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7F) out.push_back(c);
  }
  return out;
}

MpdTrack TrackOf(std::string_view contentType, std::string_view mimeType) {
  // contentType wins; otherwise the MIME type's part before '/' is used, so "audio/mp4" gives
  // audio.
  const std::string_view kind =
      !contentType.empty() ? contentType : mimeType.substr(0, mimeType.find('/'));
  if (kind == "video") return MpdTrack::kVideo;
  if (kind == "audio") return MpdTrack::kAudio;
  return MpdTrack::kOther;
}

// One segment addressing element of each level, most general first.
using Levels = std::vector<const XmlElement*>;

// The attribute as the most specific level gives it.
const std::string* Inherited(const Levels& levels, std::string_view name) {
  // Searches from the most specific level back to the period's, so the nearest level that sets the
  // attribute wins.
  for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
    if (const std::string* v = (*it)->Attribute(name)) return v;
  }
  return nullptr;
}

bool InheritedNumber(const Levels& levels, std::string_view name, std::int64_t* out,
                     std::string* error) {
  for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
    std::optional<std::int64_t> v;
    // A malformed value met before a well-formed one fails the lookup; when no level sets it, *out
    // keeps the caller's value.
    if (!Number(**it, name, &v, false, error)) return false;
    if (v) {
      *out = *v;
      return true;
    }
  }
  return true;
}

const XmlElement* InheritedChild(const Levels& levels, std::string_view name) {
  for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
    if (const XmlElement* c = (*it)->Child(name)) return c;
  }
  return nullptr;
}

bool Addressing(const XmlElement* const scopes[3], const std::string& base, MpdAddressing* a,
                std::string* error) {
  a->base = base;
  // The most specific level that has any addressing decides its kind.
  for (int level = 2; level >= 0 && a->kind == MpdAddressing::Kind::kNone; --level) {
    if (scopes[level] == nullptr) continue;
    if (scopes[level]->Child("SegmentTemplate"))
      a->kind = MpdAddressing::Kind::kTemplate;
    else if (scopes[level]->Child("SegmentList"))
      a->kind = MpdAddressing::Kind::kList;
    else if (scopes[level]->Child("SegmentBase"))
      a->kind = MpdAddressing::Kind::kBase;
  }
  const char* element = a->kind == MpdAddressing::Kind::kTemplate ? "SegmentTemplate"
                        : a->kind == MpdAddressing::Kind::kList   ? "SegmentList"
                                                                  : "SegmentBase";
  Levels levels;
  // Only elements of the chosen kind are gathered, most general first, so inherited attributes
  // never come from a different addressing kind.
  for (int level = 0; level < 3; ++level) {
    if (scopes[level] == nullptr) continue;
    if (const XmlElement* e = scopes[level]->Child(element)) levels.push_back(e);
  }
  if (a->kind == MpdAddressing::Kind::kNone) {
    // A representation that is one whole file at its BaseURL.
    a->kind = MpdAddressing::Kind::kList;
    a->list.push_back(MpdSegment{base, {}});
    return true;
  }
  // Attributes missing at every level leave these fields of *a as they were.
  if (!InheritedNumber(levels, "timescale", &a->timescale, error) ||
      !InheritedNumber(levels, "duration", &a->duration, error) ||
      !InheritedNumber(levels, "startNumber", &a->startNumber, error) ||
      !InheritedNumber(levels, "presentationTimeOffset", &a->presentationTimeOffset, error)) {
    return false;
  }
  if (a->timescale <= 0) {
    *error = "a timescale of 0";
    return false;
  }
  // With neither sourceURL nor range, the init section is the whole file at the representation's
  // base.
  if (const XmlElement* init = InheritedChild(levels, "Initialization")) {
    a->hasInit = true;
    a->init.url = base;
    if (const std::string* src = init->Attribute("sourceURL")) {
      if (!Resolve(base, *src, &a->init.url, error)) return false;
    }
    if (const std::string* range = init->Attribute("range")) {
      std::optional<MpdRange> r = ByteRange(*range);
      if (!r) {
        *error = "a bad Initialization@range: " + range->substr(0, 40);
        return false;
      }
      a->init.range = *r;
    }
  }
  switch (a->kind) {
    case MpdAddressing::Kind::kTemplate: {
      if (const std::string* m = Inherited(levels, "media")) a->media = *m;
      if (const std::string* i = Inherited(levels, "initialization")) a->initialization = *i;
      if (a->media.empty()) {
        *error = "a SegmentTemplate without @media";
        return false;
      }
      // Entries without t get -1 and entries without r get 0, so ExpandSegments continues the
      // previous time and emits a single segment for them.
      const XmlElement* timeline = InheritedChild(levels, "SegmentTimeline");
      if (timeline != nullptr) {
        a->hasTimeline = true;
        for (const XmlElement& s : timeline->children) {
          if (s.name != "S") continue;
          if (a->timeline.size() >= kMpdMaxSegments) {
            *error = "a SegmentTimeline of more than 200000 entries";
            return false;
          }
          std::optional<std::int64_t> t, d, r;
          if (!Number(s, "t", &t, false, error) || !Number(s, "d", &d, false, error) ||
              !Number(s, "r", &r, true, error)) {
            return false;
          }
          // A zero duration would keep segment time from advancing and would divide the repeat
          // count by zero.
          if (!d || *d == 0) {
            *error = "a SegmentTimeline entry without a duration";
            return false;
          }
          a->timeline.push_back(MpdTimelineEntry{t.value_or(-1), *d, r.value_or(0)});
        }
      } else if (a->duration <= 0) {
        *error = "a SegmentTemplate with neither @duration nor a SegmentTimeline";
        return false;
      }
      return true;
    }
    case MpdAddressing::Kind::kList: {
      // Each level's list replaces the one above it.
      const XmlElement* list = levels.empty() ? nullptr : levels.back();
      for (const XmlElement& u : list->children) {
        if (u.name != "SegmentURL") continue;
        if (a->list.size() >= kMpdMaxSegments) {
          *error = "a SegmentList of more than 200000 segments";
          return false;
        }
        // A SegmentURL without media addresses the base itself, optionally narrowed by mediaRange.
        MpdSegment s{base, {}};
        if (const std::string* media = u.Attribute("media")) {
          if (!Resolve(base, *media, &s.url, error)) return false;
        }
        if (const std::string* range = u.Attribute("mediaRange")) {
          std::optional<MpdRange> r = ByteRange(*range);
          if (!r) {
            *error = "a bad SegmentURL@mediaRange: " + range->substr(0, 40);
            return false;
          }
          s.range = *r;
        }
        a->list.push_back(std::move(s));
      }
      if (a->list.empty()) {
        *error = "a SegmentList without segments";
        return false;
      }
      return true;
    }
    case MpdAddressing::Kind::kBase: {
      const std::string* range = Inherited(levels, "indexRange");
      std::optional<MpdRange> r;
      if (range == nullptr || !(r = ByteRange(*range))) {
        *error = "a SegmentBase without a usable @indexRange";
        return false;
      }
      a->indexRange = *r;
      // For example, indexRange "800-1199" with no Initialization makes bytes 0 to 799 of the base
      // file the init section.
      if (!a->hasInit && r->offset > 0) {
        // The init section is what comes before the index.
        a->hasInit = true;
        a->init = MpdSegment{base, MpdRange{0, r->offset}};
      }
      return true;
    }
    case MpdAddressing::Kind::kNone:
      break;
  }
  return true;
}

// The template with its identifiers replaced ("$Number%05d$").
bool FillTemplate(std::string_view pattern, const MpdRepresentation& rep, std::int64_t number,
                  std::int64_t time, std::string* out, std::string* error) {
  // Worked example: "seg-$RepresentationID$-$Number%05d$.m4s" with id "v1" and number 42 gives
  // "seg-v1-00042.m4s"; "$$" gives a single '$'.
  out->clear();
  std::size_t i = 0;
  while (i < pattern.size()) {
    const std::size_t open = pattern.find('$', i);
    if (open == std::string_view::npos) {
      out->append(pattern.substr(i));
      break;
    }
    out->append(pattern.substr(i, open - i));
    const std::size_t close = pattern.find('$', open + 1);
    if (close == std::string_view::npos) {
      *error = "an unterminated identifier in a SegmentTemplate";
      return false;
    }
    std::string_view id = pattern.substr(open + 1, close - open - 1);
    i = close + 1;
    if (id.empty()) {
      out->push_back('$');
      continue;
    }
    std::string_view format;
    // The format is whatever follows the first '%' inside the identifier.
    if (const std::size_t pct = id.find('%'); pct != std::string_view::npos) {
      format = id.substr(pct + 1);
      id = id.substr(0, pct);
    }
    if (id == "RepresentationID") {
      if (!format.empty()) {
        *error = "a format on $RepresentationID$";
        return false;
      }
      out->append(rep.id);
      continue;
    }
    std::int64_t value;
    if (id == "Number")
      value = number;
    else if (id == "Time")
      value = time;
    else if (id == "Bandwidth")
      value = rep.bandwidth;
    else {
      *error =
          "an unknown identifier in a SegmentTemplate: $" + std::string(id).substr(0, 40) + "$";
      return false;
    }
    // Only the width form "%0Nd" (or "%d") is allowed.
    std::size_t width = 0;
    if (!format.empty()) {
      if (format.back() != 'd') {
        *error = "a format other than %0Nd in a SegmentTemplate";
        return false;
      }
      std::string_view digits = format.substr(0, format.size() - 1);
      // The leading zero is dropped before the width is read, so "%05d" gives width 5 and "%d"
      // width 0; a width over 32 is refused.
      if (!digits.empty() && digits[0] == '0') digits.remove_prefix(1);
      std::int64_t w = 0;
      if (!digits.empty() && (!Digits(digits, &w) || w > 32)) {
        *error = "a format other than %0Nd in a SegmentTemplate";
        return false;
      }
      width = static_cast<std::size_t>(w);
    }
    const std::string text = std::to_string(value);
    // Zeros are added only up to the width; a longer number is written whole.
    if (text.size() < width) out->append(width - text.size(), '0');
    out->append(text);
  }
  return true;
}

}  // namespace

bool LooksLikeMpd(std::string_view text) {
  const std::string_view head = text.substr(0, 4096);
  std::size_t i = 0;
  // A UTF-8 byte order mark and leading whitespace are skipped. The text must then start with '<'
  // and contain "MPD" somewhere in its first 4096 bytes.
  if (head.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
  while (i < head.size() &&
         (head[i] == ' ' || head[i] == '\t' || head[i] == '\r' || head[i] == '\n')) {
    ++i;
  }
  return i < head.size() && head[i] == '<' && head.find("MPD") != std::string_view::npos;
}

std::optional<Mpd> ParseMpd(std::string_view text, std::string_view mpdUrl, std::string* error) {
  error->clear();
  std::optional<XmlElement> root = ParseXml(text, error);
  if (!root) {
    *error = "not well-formed XML: " + *error;
    return std::nullopt;
  }
  if (root->name != "MPD") {
    *error = "the root element is not MPD";
    return std::nullopt;
  }
  Mpd mpd;
  // Any type other than "static" returns at once with only dynamic set and no representations.
  if (const std::string* type = root->Attribute("type"); type != nullptr && *type != "static") {
    mpd.dynamic = true;
    return mpd;
  }
  std::string mpdBase(mpdUrl);
  if (!LevelBase(*root, &mpdBase, error)) return std::nullopt;
  std::optional<double> total;
  if (const std::string* d = root->Attribute("mediaPresentationDuration")) {
    total = Duration(*d);
    if (!total) {
      *error = "a bad MPD@mediaPresentationDuration: " + d->substr(0, 40);
      return std::nullopt;
    }
  }
  // Every Period is counted, but only the first one is read.
  const XmlElement* period = nullptr;
  for (const XmlElement& c : root->children) {
    if (c.name != "Period") continue;
    ++mpd.periods;
    if (period == nullptr) period = &c;
  }
  if (period == nullptr) {
    *error = "a manifest without a Period";
    return std::nullopt;
  }
  double start = 0;
  if (const std::string* s = period->Attribute("start")) {
    std::optional<double> v = Duration(*s);
    if (!v) {
      *error = "a bad Period@start: " + s->substr(0, 40);
      return std::nullopt;
    }
    start = *v;
  }
  if (const std::string* d = period->Attribute("duration")) {
    std::optional<double> v = Duration(*d);
    if (!v) {
      *error = "a bad Period@duration: " + d->substr(0, 40);
      return std::nullopt;
    }
    mpd.periodSeconds = *v;
  } else if (total && mpd.periods == 1) {
    mpd.periodSeconds = std::max(0.0, *total - start);
  }
  // Each level starts from a copy of the base above it: manifest address, MPD, Period,
  // AdaptationSet, then Representation.
  std::string periodBase = mpdBase;
  if (!LevelBase(*period, &periodBase, error)) return std::nullopt;
  for (const XmlElement& set : period->children) {
    if (set.name != "AdaptationSet") continue;
    std::string setBase = periodBase;
    if (!LevelBase(set, &setBase, error)) return std::nullopt;
    const std::string* setType = set.Attribute("contentType");
    const std::string* setMime = set.Attribute("mimeType");
    // ContentProtection on the set marks every representation in it as protected.
    const bool setProtected = set.Child("ContentProtection") != nullptr;
    for (const XmlElement& r : set.children) {
      if (r.name != "Representation") continue;
      MpdRepresentation rep;
      if (const std::string* id = r.Attribute("id")) rep.id = Printable(*id);
      const std::string* mime = r.Attribute("mimeType");
      // A representation's own mimeType overrides the set's; contentType is taken from the set
      // only.
      if (mime == nullptr) mime = setMime;
      rep.track =
          TrackOf(setType ? *setType : std::string_view(), mime ? *mime : std::string_view());
      std::optional<std::int64_t> bandwidth, width, height;
      if (!Number(r, "bandwidth", &bandwidth, false, error) ||
          !Number(r, "width", &width, false, error) ||
          !Number(r, "height", &height, false, error)) {
        return std::nullopt;
      }
      rep.bandwidth = bandwidth.value_or(0);
      // Width and height are capped at 1 << 20 (1048576) so they fit in an int.
      rep.width = static_cast<int>(std::min<std::int64_t>(width.value_or(0), 1 << 20));
      rep.height = static_cast<int>(std::min<std::int64_t>(height.value_or(0), 1 << 20));
      if (const std::string* codecs = r.Attribute("codecs")) rep.codecs = Printable(*codecs);
      if (mime != nullptr) rep.mimeType = Printable(*mime);
      rep.protectedContent = setProtected || r.Child("ContentProtection") != nullptr;
      std::string base = setBase;
      if (!LevelBase(r, &base, error)) return std::nullopt;
      const XmlElement* scopes[3] = {period, &set, &r};
      // The first representation whose addressing fails stops the whole parse with that error.
      if (!Addressing(scopes, base, &rep.addressing, error)) return std::nullopt;
      mpd.representations.push_back(std::move(rep));
    }
  }
  if (mpd.representations.empty()) {
    *error = "a manifest without representations";
    return std::nullopt;
  }
  return mpd;
}

// *init and *segments are cleared first, so after a failure they may hold a partial result.
bool ExpandSegments(const Mpd& mpd, const MpdRepresentation& rep, std::optional<MpdSegment>* init,
                    std::vector<MpdSegment>* segments, std::string* error) {
  const MpdAddressing& a = rep.addressing;
  init->reset();
  segments->clear();
  // A length in the timeline's units as seconds.
  auto seconds = [&](std::int64_t units) {
    // A non-positive timescale or length gives 0 seconds.
    return a.timescale > 0 && units > 0
               ? static_cast<double>(units) / static_cast<double>(a.timescale)
               : 0.0;
  };
  if (a.kind == MpdAddressing::Kind::kList) {
    // Every list segment takes @duration as its length, which is 0 seconds when no @duration was
    // set.
    if (a.hasInit) *init = a.init;
    *segments = a.list;
    for (MpdSegment& s : *segments) s.seconds = seconds(a.duration);
    return true;
  }
  // SegmentBase addressing is refused here, because its segments are known only from its index.
  if (a.kind != MpdAddressing::Kind::kTemplate) {
    *error = "the representation's segments are listed in its index";
    return false;
  }
  if (a.hasInit) *init = a.init;
  // An @initialization template overrides any Initialization element; it is filled with
  // startNumber and time 0.
  if (!a.initialization.empty()) {
    std::string name;
    MpdSegment s;
    if (!FillTemplate(a.initialization, rep, a.startNumber, 0, &name, error) ||
        !Resolve(a.base, name, &s.url, error)) {
      return false;
    }
    *init = s;
  }
  // The period's end in the timeline's units.
  const double periodUnits = mpd.periodSeconds * static_cast<double>(a.timescale);
  auto add = [&](std::int64_t number, std::int64_t time, std::int64_t length) {
    if (segments->size() >= kMpdMaxSegments) {
      *error = "a representation of more than 200000 segments";
      return false;
    }
    if (number > kMpdMaxNumber || time > kMpdMaxNumber) {
      *error = "a segment number or time past 2^53";
      return false;
    }
    std::string name;
    MpdSegment s;
    if (!FillTemplate(a.media, rep, number, time, &name, error) ||
        !Resolve(a.base, name, &s.url, error)) {
      return false;
    }
    s.seconds = seconds(length);
    segments->push_back(std::move(s));
    return true;
  };
  std::int64_t number = a.startNumber;
  if (!a.hasTimeline) {
    if (!(periodUnits > 0)) {
      *error = "a SegmentTemplate of @duration without a known period length";
      return false;
    }
    // Example: a 10 s period at timescale 1000 is 10000 units, and @duration 4000 gives ceil(2.5)
    // = 3 segments at times 0, 4000 and 8000. The 1e-9 keeps an exact multiple such as 12000/4000
    // from rounding up to an extra segment.
    const double count = std::ceil(periodUnits / static_cast<double>(a.duration) - 1e-9);
    // The negated comparison refuses a NaN count as well.
    if (!(count <= static_cast<double>(kMpdMaxSegments))) {
      *error = "a representation of more than 200000 segments";
      return false;
    }
    for (std::int64_t k = 0; k < static_cast<std::int64_t>(count); ++k) {
      // Refuses k × duration before it can pass kMpdMaxNumber.
      if (k > 0 && a.duration > kMpdMaxNumber / k) {
        *error = "a segment time past 2^53";
        return false;
      }
      if (!add(number + k, k * a.duration, a.duration)) return false;
    }
    return true;
  }
  // Time starts at 0 and each segment advances it by d. An entry's t restarts it, while segment
  // numbers keep counting across entries.
  std::int64_t time = 0;
  for (std::size_t i = 0; i < a.timeline.size(); ++i) {
    const MpdTimelineEntry& s = a.timeline[i];
    if (s.t >= 0) time = s.t;
    std::int64_t repeats = s.r;
    // Example: t=0, d=2000, r=-1 as the last entry, with a 10 s period at timescale 1000 and
    // presentationTimeOffset 0, gives end 10000, count 5 and repeats 4, so five segments.
    if (repeats < 0) {
      // Up to the next entry's start, or the period's end.
      double end;
      if (i + 1 < a.timeline.size() && a.timeline[i + 1].t >= 0) {
        end = static_cast<double>(a.timeline[i + 1].t);
      } else if (periodUnits > 0) {
        end = static_cast<double>(a.presentationTimeOffset) + periodUnits;
      } else {
        *error = "a SegmentTimeline repeating to an unknown end";
        return false;
      }
      const double count =
          std::ceil((end - static_cast<double>(time)) / static_cast<double>(s.d) - 1e-9);
      if (!(count <= static_cast<double>(kMpdMaxSegments))) {
        *error = "a representation of more than 200000 segments";
        return false;
      }
      // A count of zero or less, as when the next t does not lie after this time, gives repeats of
      // -1 and no segment from this entry.
      repeats = static_cast<std::int64_t>(std::max(count, 0.0)) - 1;
    }
    if (repeats >= static_cast<std::int64_t>(kMpdMaxSegments)) {
      *error = "a representation of more than 200000 segments";
      return false;
    }
    // r counts repeats after the first segment, so r=0 yields one segment and r=2 yields three.
    for (std::int64_t k = 0; k <= repeats; ++k) {
      if (!add(number++, time, s.d)) return false;
      time += s.d;
    }
  }
  if (segments->empty()) {
    *error = "a SegmentTimeline without segments";
    return false;
  }
  return true;
}

int BestRepresentation(const Mpd& mpd, MpdTrack track, std::int64_t maxBandwidth) {
  int best = -1;
  int bestUnder = -1;
  for (std::size_t i = 0; i < mpd.representations.size(); ++i) {
    const MpdRepresentation& r = mpd.representations[i];
    if (r.track != track) continue;
    if (best < 0 || r.bandwidth > mpd.representations[best].bandwidth) best = static_cast<int>(i);
    if (maxBandwidth > 0 && r.bandwidth <= maxBandwidth &&
        (bestUnder < 0 || r.bandwidth > mpd.representations[bestUnder].bandwidth)) {
      bestUnder = static_cast<int>(i);
    }
  }
  return bestUnder >= 0 ? bestUnder : best;
}

}  // namespace zorvane
