#include "platform/linux/bus/loop.hpp"

#include <poll.h>
#include <systemd/sd-bus.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>

namespace wexa_platform::bus {
namespace {

// Sleeps until the bus has work, its own time-out comes, the wake descriptor is written to, or
// the limit passes (-1: none). False when the bus cannot be waited on.
bool wait_for(sd_bus* bus, int wake, int limit_ms) {
  int fd = sd_bus_get_fd(bus);
  int events = sd_bus_get_events(bus);
  std::uint64_t until = 0;
  if (fd < 0 || events < 0 || sd_bus_get_timeout(bus, &until) < 0) return false;
  int ms = limit_ms;
  if (until != UINT64_MAX) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    std::uint64_t at =
        static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
    std::uint64_t left = until > at ? (until - at + 999) / 1000 : 0;
    if (ms < 0 || left < static_cast<std::uint64_t>(ms)) ms = static_cast<int>(std::min<std::uint64_t>(left, INT_MAX));
  }
  pollfd fds[2] = {{fd, static_cast<short>(events), 0}, {wake, POLLIN, 0}};
  return ::poll(fds, wake >= 0 ? 2 : 1, ms) >= 0 || errno == EINTR;
}

}  // namespace

Turn turn(sd_bus* bus, int wake, std::optional<std::chrono::steady_clock::time_point> until) {
  int r = sd_bus_process(bus, nullptr);
  if (r < 0) return Turn::Gone;
  if (r > 0) return Turn::Worked;
  int limit = -1;
  if (until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*until - std::chrono::steady_clock::now());
    limit = static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
  }
  return wait_for(bus, wake, limit) ? Turn::Waited : Turn::Gone;
}

}  // namespace wexa_platform::bus
