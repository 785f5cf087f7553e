#include "core/time/clock.hpp"

#include <ctime>

#include <cerrno>

namespace wexa_core::time {

namespace {

// The range of timestamps the program writes: years 0001 to 9999.
constexpr std::int64_t FIRST = -62'135'596'800;  // 0001-01-01T00:00:00Z
constexpr std::int64_t LAST = 253'402'300'799;   // 9999-12-31T23:59:59Z

class SystemClock final : public Clock {
 public:
  Instant wall() override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return Instant{ts.tv_sec, static_cast<std::uint32_t>(ts.tv_nsec)};
  }
  Uptime uptime() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
  }
  void sleep(std::chrono::nanoseconds duration) override {
    if (duration <= std::chrono::nanoseconds::zero()) return;
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(duration);
    timespec want{static_cast<time_t>(secs.count()), static_cast<long>((duration - secs).count())};
    timespec left{};
    while (nanosleep(&want, &left) != 0 && errno == EINTR) want = left;
  }
};

}  // namespace

Instant service_time(Instant wall, std::int64_t offset) {
  if (offset == 0) return wall;
  std::int64_t sum = 0;
  if (__builtin_add_overflow(wall.seconds, offset, &sum) || sum < FIRST || sum > LAST) return wall;
  return Instant{sum, 0};
}

Instant Clock::service_now() { return service_time(wall(), offset()); }

std::shared_ptr<Clock> system_clock() {
  static std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace wexa_core::time
