// Small text helpers that bound or clean texts before they go into request headers, log
// lines and error reports. They count Unicode scalar values, never bytes, and always return
// valid UTF-8 (invalid input bytes count as one U+FFFD each).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wexa_app {

// The first max characters of text (all of it when shorter; empty when max is 0).
std::string clip(std::string_view text, std::size_t max);
// Only the characters from 32 to 126 (space to tilde), in order; everything else dropped.
std::string printable(std::string_view text);
// The longest leading run of ASCII letters, digits, "/", ".", "-" and "_".
std::string path_chars(std::string_view text);

}  // namespace wexa_app
