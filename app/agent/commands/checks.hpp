// The checks that the commands make on this computer before anything else: pure functions of
// the texts and numbers the front end sent. A refusal is one of the keys below, answered as
// an error record of status 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/agent/commands/args.hpp"

namespace wexa_app::commands {

// Refusal keys of the commands' own checks.
namespace keys {
inline constexpr std::string_view pairing_code = "pairing.code.invalid";
inline constexpr std::string_view captcha = "auth.captcha.invalid";
inline constexpr std::string_view own = "own.invalid";
inline constexpr std::string_view own_minutes = "own.minutes.invalid";
inline constexpr std::string_view rules_here = "rules.here.invalid";
inline constexpr std::string_view request_minutes = "request.minutes.invalid";
inline constexpr std::string_view request_reason = "request.reason.invalid";
inline constexpr std::string_view request = "request.invalid";
inline constexpr std::string_view locale = "bad.locale";
}  // namespace keys

// Pairing.
inline constexpr std::size_t CAPTCHA_MAX = 2048;  // bytes
// Every byte of the challenge token is printable ASCII other than the space (0x21 to 0x7E),
// 1 to CAPTCHA_MAX of them: it goes into a request body as it is.
bool captcha_token_ok(std::string_view token);

// Own blocks.
inline constexpr std::size_t OWN_ID_MAX = 256;    // characters (add) or bytes (remove)
inline constexpr std::size_t OWN_LABEL_MAX = 80;  // characters
inline constexpr std::uint32_t OWN_MINUTES_MAX = 1440;
// An id or label of an own block: not empty once Unicode white space is trimmed from both
// ends, at most max characters (Unicode scalar values) untrimmed, no control character
// (U+0000 to U+001F, U+007F to U+009F).
bool own_text_ok(std::string_view text, std::size_t max);
// The id that agent_own_remove takes: 1 to OWN_ID_MAX bytes, nothing else looked at.
bool own_remove_id_ok(std::string_view id);

// Time requests.
inline constexpr std::uint32_t REQUEST_MINUTES_MIN = 5;
inline constexpr std::uint32_t REQUEST_MINUTES_MAX = 240;
inline constexpr std::size_t REASON_MAX = 200;     // characters, after trimming
inline constexpr std::size_t REQUEST_ID_MAX = 64;  // bytes
bool request_minutes_ok(std::uint32_t minutes);
// The reason as it is sent: trimmed of Unicode white space, none when nothing is left; the
// refusal key when the trimmed text is too long or holds a control character.
std::expected<std::optional<std::string>, std::string_view> request_reason(std::optional<std::string_view> reason);
// 1 to REQUEST_ID_MAX bytes, sent unchanged.
bool request_id_ok(std::string_view id);

// The front end's greeting.
inline constexpr std::size_t LANGUAGE_MAX = 16;  // bytes
inline constexpr std::size_t ZONE_MAX = 64;      // bytes
inline constexpr std::uint64_t BREAK_MAX = 240;  // minutes
// Language and zone are 1 to their maximum of bytes, each a printable ASCII character other
// than the space (they go into request headers, so no CR or LF can pass); the break
// interval, when given, at most BREAK_MAX.
bool locale_ok(std::string_view language, std::string_view zone, std::optional<std::uint64_t> break_min);
// The language with every "_" made "-" ("pt_BR" becomes "pt-BR").
std::string language_tag(std::string_view language);

// A coordinate or size from the front end as whole pixels: rounded, NaN as 0, and held within
// +-PIXEL_MAX so that no double converts to an integer out of range.
inline constexpr int PIXEL_MAX = 1'000'000;
int pixels(double value);

// A rectangle from the front end (the challenge view's slot) in whole pixels: the position
// as pixels(), the size as pixels() but never below 0.
Slot pixels(const Slot& slot);

}  // namespace wexa_app::commands

namespace wexa_app::agent {
// A pairing code as typed, normalised: spaces and hyphen-minus dropped, a-z upper-cased; none
// unless the result is exactly eight ASCII digits and letters.
std::optional<std::string> pairing_code(std::string_view text);
}  // namespace wexa_app::agent
