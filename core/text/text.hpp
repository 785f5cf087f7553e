// Small text helpers shared by every module: ASCII white space and case, UTF-8 (checking,
// repairing, encoding, counting), words and XML's escapes. Byte-wise and locale-free.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace wexa_core::text {

// Space, tab, line feed, carriage return, vertical tab, form feed.
constexpr bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
// The text without ASCII white space at its start, its end, or both.
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
std::string_view trim(std::string_view s);

// A-Z to a-z; every other byte as it is.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view s);
// Equal when only the case of ASCII letters differs.
bool ascii_iequal(std::string_view a, std::string_view b);

// Length of the valid UTF-8 sequence that starts at s[i] (1 to 4), or 0 when none does
// there: a stray continuation byte, an overlong form, a surrogate, a code point above
// U+10FFFF, or a sequence cut short.
std::size_t utf8_len(std::string_view s, std::size_t i);
bool is_valid_utf8(std::string_view s);
// The text with every invalid UTF-8 sequence replaced by U+FFFD, one per invalid byte.
std::string valid_utf8(std::string_view s);
// Appends the UTF-8 form of one code point (U+0000 to U+10FFFF).
void append_utf8(std::string& out, char32_t cp);
// The number of characters: bytes that do not continue a sequence.
std::size_t utf8_chars(std::string_view s);

// The words of a line: the runs of bytes between runs of separators, none of them empty.
std::vector<std::string_view> words(std::string_view line, std::string_view separators = " ");

// "&", "<" and ">" written as XML entities (also a notification server's body markup); quotes
// and every other byte stay.
std::string xml_escape(std::string_view text);

}  // namespace wexa_core::text
