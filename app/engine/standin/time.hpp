// STAND-IN until core/time (wexa_core::policy) lands: timestamp reading and the name of
// the computer's time zone. Remove once the real module is on main.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wexa_core::policy {

struct Instant {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;
};

std::optional<Instant> instant(std::string_view text);

// The IANA name of the computer's zone, "UTC" when there is none.
std::string computer_zone_name();

}  // namespace wexa_core::policy
