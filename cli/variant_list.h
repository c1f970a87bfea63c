// What a stream address offers, for --list-variants: the variants of an HLS
// master playlist, or the video and audio representations of a DASH
// manifest, one line each, in the order a download would prefer them.
#pragma once

#include <string>
#include <string_view>

namespace zorvane::cli {

// The table for `text` (a playlist or manifest fetched from `url`), its lines
// ready for a terminal (what the server wrote is made visible, never obeyed);
// false with a one-line reason in *error when it is neither.
bool ListVariants(std::string_view text, std::string_view url, std::string* table,
                  std::string* error);

}  // namespace zorvane::cli
