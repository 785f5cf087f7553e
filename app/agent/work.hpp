// The worker's inbox: the kinds of work (Work, the real-time channel's hooks name them) queued
// by the tick, the real-time channel, the commands and the desktop's events.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <optional>

#include "app/agent/lock.hpp"
#include "app/realtime/hooks.hpp"

namespace wexa_app::agent {

// The work queue. A kind that already waits absorbs a new one of its kind: a job runs once for
// any number of asks that came before it started (and once more for asks during it). So the
// queue holds each kind at most once, never more than 256 entries, and never blocks a sender.
class WorkQueue {
 public:
  void send(Work kind);
  // The next kind, waiting up to timeout; none when the time passed with nothing queued.
  std::optional<Work> receive_for(std::chrono::milliseconds timeout);
  // The next kind when one is queued, at once.
  std::optional<Work> try_receive();
  std::size_t size();

 private:
  RankedMutex mu_{Rank::Alone};
  std::condition_variable_any cv_;
  std::deque<Work> kinds_;
};

}  // namespace wexa_app::agent
