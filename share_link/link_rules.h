// The share-link rules of the front ends: which links are taken, the message
// for one that is not, and how the address of the MP4 file behind a link is
// derived. Positions are UTF-8 byte positions. No toolkit and no engine here:
// the desktop program and zorvane-get both use it.
#pragma once

#include <string>
#include <string_view>

namespace zorvane::share_link {

// The link without the white space before and after it (blanks, Tabs, line
// breaks, full-width U+3000 and the other Unicode spaces), as a pasted link
// often carries them.
std::string TrimBlanks(std::string_view link);

enum class LinkVerdict {
  kPasses,        // "http://" or "https://" ... ".swf" (any case) once trimmed,
                  // a query ("?...") or fragment ("#...") after it allowed
  kEmpty,         // nothing at all was given
  kNotShareLink,  // anything else, blanks only included
};

LinkVerdict CheckLink(std::string_view link);

// What the user is told when the check fails.
struct LinkMessage {
  const char* text;
  const char* title;
};
LinkMessage MessageFor(LinkVerdict verdict);

// The video address for `link` as it stands (no trimming), without the
// link's query and fragment. Identifier links (with "/sid/" and "/uid/") are
// resolved against `sidBase`; otherwise the last ".swf" (any case) becomes
// ".mp4".
std::string DeriveVideoAddress(std::string_view link, std::string_view sidBase);

// The address the program downloads for a link: trimmed, then derived with
// the program's sid base.
std::string VideoAddressFor(std::string_view link);

}  // namespace zorvane::share_link
