// Sleep, power-off and session switches from systemd-logind over D-Bus.
//
// The watcher holds a delay inhibitor for sleep and shutdown, so that the leave callback
// (the goodbye to the family service) runs before the computer goes down; the inhibitor is
// let go once the callback has returned and taken again after waking up.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "core/os/system.hpp"

namespace wexa_platform {

class Logind final : public wexa_core::os::Power {
 public:
  Logind();
  ~Logind() override;
  Logind(const Logind&) = delete;
  Logind& operator=(const Logind&) = delete;

  // Starts watching on a thread of its own; the callbacks run on that thread. A second call
  // replaces the callbacks.
  void watch(wexa_core::os::OnLeave on_leave, wexa_core::os::OnBack on_back) override;

 private:
  void loop();

  std::mutex mutex_;
  wexa_core::os::OnLeave on_leave_;
  wexa_core::os::OnBack on_back_;
  std::atomic<bool> stop_{false};
  int wake_ = -1;  // an eventfd written to when the watcher ends, to end the thread's wait
  std::thread thread_;
};

}  // namespace wexa_platform
