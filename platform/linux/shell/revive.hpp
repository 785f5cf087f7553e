// How often a view whose web process ended is brought back: at most REVIVALS times in any
// minute of the program's uptime clock. A view past that bound comes back once the oldest of
// those attempts is a minute old, so a page that keeps crashing costs a few processes a
// minute and still never stays blank for good.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

#include "core/time/clock.hpp"

namespace wexa_platform::shell {

inline constexpr std::size_t REVIVALS = 3;
inline constexpr std::chrono::seconds REVIVAL_SPAN{60};

class Revivals {
 public:
  using Uptime = wexa_core::time::Uptime;

  // How long from `now` until the next attempt may be made; zero: at once.
  Uptime wait(Uptime now);
  // An attempt made at `now`.
  void take(Uptime now);

 private:
  // The attempts of the last span, oldest first.
  std::deque<Uptime> attempts_;
};

}  // namespace wexa_platform::shell
