#include "share_link/link_rules.h"

#include "share_link/sid_base.h"

namespace zorvane::share_link {
namespace {

// The UTF-8 length of the white-space character at the front (or, with
// `back`, the end) of `text`; 0 when there is none. ASCII blanks, Tab and
// line breaks, and the Unicode spaces: no-break, the ogham mark, the en to
// hair spaces, line and paragraph separators, narrow no-break, medium
// mathematical and ideographic (full-width), and the byte-order mark that
// some editors paste.
std::size_t WhiteSpaceAt(std::string_view text, bool back) {
  static constexpr std::string_view kAscii = " \t\n\v\f\r";
  if (text.empty()) return 0;
  const char ascii = back ? text.back() : text.front();
  if (kAscii.find(ascii) != std::string_view::npos) return 1;
  static constexpr std::string_view kWide[] = {
      "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
      "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
      "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80", "\xEF\xBB\xBF"};
  for (std::string_view space : kWide) {
    if (back ? text.ends_with(space) : text.starts_with(space)) return space.size();
  }
  return 0;
}

// The part of a link before its query and fragment: those belong to the
// share page, not to the video.
std::string_view PathPart(std::string_view link) {
  return link.substr(0, link.find_first_of("?#"));
}

bool EndsWithSwf(std::string_view text) {
  if (text.size() < 4) return false;
  std::string ending(text.substr(text.size() - 4));
  for (char& c : ending) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ending == ".swf";
}

// The last ".swf" in any letter case.
std::size_t FindLastSwf(std::string_view text) {
  for (std::size_t at = text.size() >= 4 ? text.size() - 4 + 1 : 0; at-- > 0;) {
    if (EndsWithSwf(text.substr(0, at + 4))) return at;
  }
  return std::string_view::npos;
}

bool EndsWithNoCase(std::string_view text, std::string_view ending) {
  if (text.size() < ending.size()) return false;
  text.remove_prefix(text.size() - ending.size());
  for (std::size_t i = 0; i < ending.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != ending[i]) return false;
  }
  return true;
}

}  // namespace

std::string TrimBlanks(std::string_view link) {
  for (;;) {
    if (const std::size_t front = WhiteSpaceAt(link, false)) {
      link.remove_prefix(front);
    } else if (const std::size_t back = WhiteSpaceAt(link, true)) {
      link.remove_suffix(back);
    } else {
      return std::string(link);
    }
  }
}

LinkVerdict CheckLink(std::string_view link) {
  const std::string trimmed = TrimBlanks(link);
  if ((trimmed.starts_with("http://") || trimmed.starts_with("https://")) &&
      EndsWithSwf(PathPart(trimmed))) {
    return LinkVerdict::kPasses;
  }
  // Blanks only are not empty: they get the message of a wrong link.
  return link.empty() ? LinkVerdict::kEmpty : LinkVerdict::kNotShareLink;
}

LinkMessage MessageFor(LinkVerdict verdict) {
  switch (verdict) {
    case LinkVerdict::kEmpty: return {"请先输入网址", "请先输入网址"};
    case LinkVerdict::kNotShareLink: return {"网址错误，请输入swf分享链接", "网址错误"};
    case LinkVerdict::kPasses: break;
  }
  return {"", ""};
}

DirectKind DirectAddressKind(std::string_view link) {
  const std::string trimmed = TrimBlanks(link);
  if (trimmed.size() > kDirectAddressLimit) return DirectKind::kNone;
  // Control bytes and blanks never belong in an address; the request line
  // and the log must not carry them.
  for (const char c : trimmed) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return DirectKind::kNone;
  }
  std::string_view rest = trimmed;
  if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
  } else if (rest.starts_with("https://")) {
    rest.remove_prefix(8);
  } else {
    return DirectKind::kNone;
  }
  const std::size_t pathStart = rest.find_first_of("/?#");
  // A host, and a path after it.
  if (pathStart == 0 || pathStart == std::string_view::npos || rest[pathStart] != '/') {
    return DirectKind::kNone;
  }
  const std::string_view path = PathPart(rest.substr(pathStart));
  if (EndsWithNoCase(path, ".mp4")) return DirectKind::kFile;
  if (EndsWithNoCase(path, ".m3u8") || EndsWithNoCase(path, ".mpd")) return DirectKind::kStream;
  return DirectKind::kNone;
}

std::string DirectAddressFor(std::string_view link) {
  const std::string trimmed = TrimBlanks(link);
  return trimmed.substr(0, trimmed.find('#'));
}

std::string DeriveVideoAddress(std::string_view link, std::string_view sidBase) {
  link = PathPart(link);
  const std::size_t sid = link.find("/sid/");
  const std::size_t uid = link.find("/uid/");
  if (sid != std::string_view::npos && uid != std::string_view::npos) {
    std::string address(sidBase);
    // The video comes over the link's own scheme.
    if (link.starts_with("https://") && address.starts_with("http://")) {
      address.replace(0, 7, "https://");
    }
    if (uid > sid + 5) address += link.substr(sid + 5, uid - sid - 5);
    return address + ".mp4";
  }

  std::string address(link);
  if (const std::size_t swf = FindLastSwf(address); swf != std::string::npos) {
    address.replace(swf, 4, ".mp4");
  }
  // Only the one byte after the last "/e/" changes: /e/12 becomes /e/62.
  if (const std::size_t e = address.rfind("/e/"); e != std::string::npos) {
    address.replace(e, 4, "/e/6");
  }
  return address;
}

std::string VideoAddressFor(std::string_view link) {
  return DeriveVideoAddress(TrimBlanks(link), SidBase());
}

}  // namespace zorvane::share_link
