// The JSON value of the whole program: nlohmann::json, whose objects are std::map (keys
// unique and byte-wise sorted). Its traps are wrapped here once:
//  - get<T>() converts without checking; read integers with the checked readers below.
//  - dump() throws on invalid UTF-8; dump() here replaces bad bytes with U+FFFD.
//  - parse() throws and has no depth limit; parse() here does neither.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/text/text.hpp"

namespace wexa_core::json {

using Value = nlohmann::json;

// Nesting limit for text from outside (service answers, browser messages, files).
inline constexpr int kMaxDepth = 128;

// Parses foreign text. Never throws; nullopt for text that is not one well-formed JSON
// document (invalid UTF-8, a NUL byte anywhere and a leading byte-order mark included) or
// that nests deeper than max_depth. A number too small for a double reads as the nearest
// double (0 at the end); one too large is refused.
std::optional<Value> parse(std::string_view text, int max_depth = kMaxDepth);

// Whether parse() takes the text (UTF-8 throughout, no control byte or lone surrogate escape
// in a string, no number too large for a double, at most kMaxDepth containers deep), found in
// one pass without reading it into a value. Such a text is one JavaScript expression whose
// strings all end at their own closing quotes.
bool one_value(std::string_view text);

// Compact text (no white space), keys in the value's (sorted) order; invalid UTF-8 in
// strings becomes U+FFFD. Never throws.
std::string dump(const Value& v);

// Checked reads: the value only when it is an integer (not a float, not a bool) that fits.
std::optional<std::uint64_t> as_u64(const Value& v);
std::optional<std::int64_t> as_i64(const Value& v);
std::optional<std::uint32_t> as_u32(const Value& v);
std::optional<std::uint16_t> as_u16(const Value& v);
std::optional<std::uint8_t> as_u8(const Value& v);
std::optional<double> as_f64(const Value& v);  // any number
std::optional<bool> as_bool(const Value& v);
// The string itself when v is a string (a view into v).
std::optional<std::string_view> as_text(const Value& v);

// Member lookup that never inserts or throws: nullptr when v is not an object or lacks key.
const Value* find(const Value& v, std::string_view key);

// The text with every invalid UTF-8 sequence replaced by U+FFFD. Texts from the operating
// system (app labels, computer names, paths) pass through this at the seam. (The UTF-8
// helpers live in core/text.)
using text::is_valid_utf8;
using text::valid_utf8;

namespace detail {
using text::utf8_len;
}  // namespace detail

}  // namespace wexa_core::json
