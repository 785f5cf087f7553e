// A clock for tests: it moves only when the test moves it or when the code under test
// sleeps, so timers, suspends and clock changes play out in microseconds.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "core/time/clock.hpp"

namespace wexa_core::time {

class FakeClock final : public Clock {
 public:
  explicit FakeClock(Instant wall_start = Instant{1'765'000'000, 0}) : wall_(wall_start) {}

  Instant wall() override {
    std::lock_guard lock(mu_);
    return wall_;
  }
  Uptime uptime() override {
    std::lock_guard lock(mu_);
    return up_;
  }
  // Both clocks move by the duration; the sleep is recorded, then on_sleep runs (if set).
  void sleep(std::chrono::nanoseconds d) override {
    {
      std::lock_guard lock(mu_);
      sleeps_.push_back(d);
    }
    advance(d);
    if (on_sleep) on_sleep(d);
  }

  // Time passes while the computer is awake: both clocks move.
  void advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(mu_);
    up_ += d;
    wall_ = add(wall_, d);
  }
  // The computer is suspended for d: only the wall clock moves.
  void suspend(std::chrono::nanoseconds d) {
    std::lock_guard lock(mu_);
    wall_ = add(wall_, d);
  }
  // Someone sets the wall clock (forward or back by d); uptime stays.
  void set_wall(Instant t) {
    std::lock_guard lock(mu_);
    wall_ = t;
  }
  void shift_wall(std::chrono::nanoseconds d) { suspend(d); }

  std::vector<std::chrono::nanoseconds> sleeps() const {
    std::lock_guard lock(mu_);
    return sleeps_;
  }

  std::function<void(std::chrono::nanoseconds)> on_sleep;

 private:
  static Instant add(Instant t, std::chrono::nanoseconds d) {
    std::int64_t ns = static_cast<std::int64_t>(t.nanos) + d.count() % 1'000'000'000;
    std::int64_t s = t.seconds + d.count() / 1'000'000'000;
    if (ns < 0) {
      ns += 1'000'000'000;
      --s;
    } else if (ns >= 1'000'000'000) {
      ns -= 1'000'000'000;
      ++s;
    }
    return Instant{s, static_cast<std::uint32_t>(ns)};
  }

  mutable std::mutex mu_;
  Instant wall_;
  Uptime up_{std::chrono::hours(1)};
  std::vector<std::chrono::nanoseconds> sleeps_;
};

}  // namespace wexa_core::time
