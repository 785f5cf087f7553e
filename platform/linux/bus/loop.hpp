// A thread that serves an sd-bus connection turns this loop: the bus's work while it has some,
// then a sleep until it has more, its own next time-out, a word from the wake descriptor or the
// thread's own deadline.
#pragma once

#include <chrono>
#include <optional>

struct sd_bus;

namespace wexa_platform::bus {

enum class Turn {
  Worked,  // a message or a time-out of the bus was handled: there may be more at once
  Waited,  // nothing was due: slept until something might be
  Gone,    // the connection failed or cannot be waited on: connect again
};

// One turn: one piece of the bus's work when it has any, else a sleep until the bus has work,
// its own time-out comes, the wake descriptor (-1: none) can be read or the deadline (none:
// no deadline) passes. The wake descriptor is not read here.
Turn turn(sd_bus* bus, int wake, std::optional<std::chrono::steady_clock::time_point> until);

}  // namespace wexa_platform::bus
