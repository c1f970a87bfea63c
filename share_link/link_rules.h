// The share-link rules of the front ends: which links are taken, the message
// for one that is not, and how the address of the MP4 file behind a link is
// derived. Positions are UTF-8 byte positions. No toolkit and no engine here:
// the desktop program and zorvane-get both use it.
#pragma once

#include <cstddef>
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

// Besides share links the desktop program takes the direct address of a
// video file or stream, as copied from a browser's developer tools.
enum class DirectKind {
  kNone,
  kFile,    // the path ends in ".mp4": downloaded as a file
  kStream,  // ".m3u8" or ".mpd": the playlist's stream, saved as one MP4
};

// The longest direct address taken, in bytes once trimmed.
inline constexpr std::size_t kDirectAddressLimit = 8192;

// What `link` is once trimmed: "http://" or "https://", a host, then a path
// whose end, the query ("?...") and fragment ("#...") aside, is ".mp4",
// ".m3u8" or ".mpd" in any letter case. Addresses with a control byte or a
// blank inside, or longer than kDirectAddressLimit, are kNone.
DirectKind DirectAddressKind(std::string_view link);

// The address downloaded for a direct address: trimmed, the query kept (it
// often signs the request), the fragment dropped (it never goes to a server).
std::string DirectAddressFor(std::string_view link);

// The video address for `link` as it stands (no trimming), without the
// link's query and fragment. Identifier links (with "/sid/" and "/uid/") are
// resolved against `sidBase`; otherwise the last ".swf" (any case) becomes
// ".mp4".
std::string DeriveVideoAddress(std::string_view link, std::string_view sidBase);

// The address the program downloads for a link: trimmed, then derived with
// the program's sid base.
std::string VideoAddressFor(std::string_view link);

}  // namespace zorvane::share_link
