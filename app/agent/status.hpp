// The tray's status line and its pieces: clock times and durations in the user's language.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/agent/texts/texts.hpp"
#include "core/json/value.hpp"

namespace wexa_app::agent {

// The clock time ("HH:MM", 24 hours) of an RFC 3339 value in the rules' zone (the view's
// rules member, or null for the system zone); Turkish gets its dative suffix ("17:30'a").
// None when the value is not such a text.
std::optional<std::string> time_text(const wexa_core::json::Value& rules, std::string_view language,
                                     const wexa_core::json::Value& value);
// "25 min", "1 h", "2 h 5 min" in the catalogue's words; rounded up to whole minutes.
std::string duration_text(std::int64_t seconds, const Texts& t);

// The status line and the tray title for a view.
struct Status {
  std::string line;
  std::optional<std::string> title;
  bool operator==(const Status&) const = default;
};
Status status(const wexa_core::json::Value& view, std::string_view language);

}  // namespace wexa_app::agent
