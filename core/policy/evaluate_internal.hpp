// Small rules shared by the plain and the indexed answers to what the rules decide.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "core/policy/policy.hpp"

namespace wexa_core::policy::detail {

// Sums of the service's numbers are taken wide and clamped into 64 signed bits, so they
// neither wrap nor overflow. (__extension__: the compilers we build with have the type, the
// language standard does not.)
__extension__ using Wide = __int128;

inline std::int64_t clamp(Wide v) {
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  if (v > max) return max;
  if (v < min) return min;
  return static_cast<std::int64_t>(v);
}

// An optional end time when it is set, parses and lies strictly after now.
inline std::optional<Instant> active_until(const std::optional<std::string>& until, Instant now) {
  if (!until) return std::nullopt;
  auto end = instant(*until);
  if (!end || !(now < *end)) return std::nullopt;
  return end;
}

}  // namespace wexa_core::policy::detail
