#include "share_link/link_rules.h"

#include "share_link/sid_base.h"

namespace zorvane::share_link {
namespace {

constexpr std::string_view kFullWidthSpace = "\xE3\x80\x80";

}  // namespace

std::string TrimBlanks(std::string_view link) {
  for (;;) {
    if (link.starts_with(' ')) {
      link.remove_prefix(1);
    } else if (link.starts_with(kFullWidthSpace)) {
      link.remove_prefix(kFullWidthSpace.size());
    } else if (link.ends_with(' ')) {
      link.remove_suffix(1);
    } else if (link.ends_with(kFullWidthSpace)) {
      link.remove_suffix(kFullWidthSpace.size());
    } else {
      return std::string(link);
    }
  }
}

LinkVerdict CheckLink(std::string_view link) {
  const std::string trimmed = TrimBlanks(link);
  if ((trimmed.starts_with("http://") || trimmed.starts_with("https://")) &&
      trimmed.ends_with(".swf")) {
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

std::string DeriveVideoAddress(std::string_view link, std::string_view sidBase) {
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
  if (const std::size_t swf = address.rfind(".swf"); swf != std::string::npos) {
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
