// The program's one clock: wall time (CLOCK_REALTIME), uptime (CLOCK_MONOTONIC, which stops
// while the computer is suspended, so time asleep never counts towards a timer or towards
// use), sleeping, and the seconds by which the family service's clock is ahead of ours.
//
// The agent's loops, the browser bridge and the real-time channel take a Clock; production
// passes system_clock(), tests the FakeClock of core/time/testing/fake_clock.hpp.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "core/time/time.hpp"

namespace wexa_core::time {

// A reading of the uptime clock: time since an arbitrary start, never going back.
using Uptime = std::chrono::nanoseconds;

class Clock {
 public:
  virtual ~Clock() = default;

  // The system's wall time.
  virtual Instant wall() = 0;
  // The uptime clock.
  virtual Uptime uptime() = 0;
  // Sleeps the whole duration; an interrupted sleep goes on for the time that remained.
  virtual void sleep(std::chrono::nanoseconds duration) = 0;

  // Seconds the service's clock is ahead of this computer's (0 until measured). Any thread.
  std::int64_t offset() const { return offset_.load(std::memory_order_relaxed); }
  void set_offset(std::int64_t seconds) { offset_.store(seconds, std::memory_order_relaxed); }

  // Now on the service's clock: the wall time unchanged while the offset is 0; otherwise
  // its whole seconds plus the offset, without a fraction. When that sum leaves the range
  // of timestamps, the unadjusted wall time.
  Instant service_now();

 private:
  std::atomic<std::int64_t> offset_{0};
};

// Now on the service clock for a wall time and an offset (the rule of service_now).
Instant service_time(Instant wall, std::int64_t offset);

// The real clocks of this computer. One object for the whole process.
std::shared_ptr<Clock> system_clock();

}  // namespace wexa_core::time
