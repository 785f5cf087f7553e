// Small rules shared by the plain and the indexed answers to what the rules decide.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "core/policy/policy.hpp"

namespace wexa_core::policy::detail {

// Sums of the service's numbers are taken wide and clamped into 64 signed bits, so they
// neither wrap nor overflow.
inline std::int64_t clamp(__int128 v) {
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  if (v > max) return max;
  if (v < min) return min;
  return static_cast<std::int64_t>(v);
}

// Whether an optional end time is set, parses and lies strictly after now.
inline bool active_until(const std::optional<std::string>& until, Instant now) {
  if (!until) return false;
  auto end = instant(*until);
  return end && now < *end;
}

}  // namespace wexa_core::policy::detail
