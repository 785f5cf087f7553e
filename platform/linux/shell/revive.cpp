#include "platform/linux/shell/revive.hpp"

namespace wexa_platform::shell {

Revivals::Uptime Revivals::wait(Uptime now) {
  while (!attempts_.empty() && now - attempts_.front() >= REVIVAL_SPAN) attempts_.pop_front();
  if (attempts_.size() < REVIVALS) return Uptime::zero();
  return attempts_[attempts_.size() - REVIVALS] + REVIVAL_SPAN - now;
}

void Revivals::take(Uptime now) {
  wait(now);
  attempts_.push_back(now);
}

}  // namespace wexa_platform::shell
