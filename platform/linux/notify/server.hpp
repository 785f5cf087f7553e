// Notification permission on Linux: the desktop shows notifications when a notification
// server owns org.freedesktop.Notifications on the session bus (or the bus can start one).
// There is no per-program permission to ask for.
#pragma once

#include "core/os/system.hpp"

namespace wexa_platform {

class NotificationServer final : public wexa_core::os::Notifier {
 public:
  bool may_ask() override { return true; }
  // Allowed when a server is there or can be started, denied when the bus has none; no
  // answer when the session bus cannot be reached.
  void settings(wexa_core::os::SettingsReply reply) override;
  void request() override {}
};

}  // namespace wexa_platform
