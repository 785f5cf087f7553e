// The worker: the one thread that runs the agent's service work, one job at a time, in the
// order the work kinds arrive, with timers on the uptime clock when no work comes. The jobs
// are the rooms' (included below).
#pragma once

#include <cstdint>
#include <optional>

#include "app/agent/agent.hpp"
#include "app/agent/game.hpp"
#include "app/agent/location.hpp"
#include "app/agent/protection.hpp"
#include "app/agent/reports.hpp"
#include "app/agent/sync.hpp"
#include "app/agent/web.hpp"
#include "app/agent/work.hpp"

namespace wexa_app::agent {

inline constexpr std::chrono::seconds WAIT{30};
inline constexpr std::chrono::seconds SYNC_EVERY{300};
inline constexpr std::chrono::seconds REPORTS_EVERY{900};
inline constexpr std::chrono::seconds SELF_TEST_EVERY{21600};
inline constexpr std::chrono::seconds LOCATION_EVERY{60};
inline constexpr std::chrono::seconds VERSION_EVERY{1800};
// A queued sync runs at least this long after the last sync began; one asked sooner waits for
// it, and every ask meanwhile joins the waiting one. So a storm of rule-change notices brings
// one sync at once and at most one more.
inline constexpr std::chrono::seconds SYNC_GAP{10};
// Queued by a producer to make the worker look at its timers at once.
inline constexpr Work TIMERS = Work::Timers;

class Worker {
 public:
  // Timers start relative to now on the agent's uptime clock.
  explicit Worker(Agent& agent);

  // The first job of a step: the version check when due or after an answer with status 426.
  void version_check();
  // The rest of a step, given what the 30 s wait brought (none: it timed out): the job that
  // came or whose timer fell due, the login item and web check read again, the browsers'
  // waiting requests, the protection report when they changed, and the view emitted.
  void handle(std::optional<Work> received);
  // One whole step with the wait replaced by what is queued now (none when nothing is).
  void step();
  // The thread's body: wait, step, for ever.
  [[noreturn]] void run();

  // The timers, for tests.
  wexa_core::time::Uptime sync_due, reports_due, self_test_due, location_due, version_due;
  // When a queued sync that came too soon after the last one falls due; none when none waits.
  std::optional<wexa_core::time::Uptime> sync_held;

 private:
  Agent& agent_;
  void run_job(Work kind);
};

}  // namespace wexa_app::agent
