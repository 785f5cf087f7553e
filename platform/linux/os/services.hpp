// The Linux side of the operating-system seams: the desktop (frontmost and running
// applications, quitting, hiding, launching), input idle time, power and session events,
// notification permission, app icons and the login agent. Made once at application start,
// before anything asks the system.
#pragma once

#include <memory>

#include "core/icon/icon.hpp"
#include "core/login/login.hpp"
#include "core/os/system.hpp"

namespace wexa_platform {

// One object of each seam.
struct OsServices {
  std::shared_ptr<wexa_core::os::Workspace> workspace;
  std::shared_ptr<wexa_core::os::Idle> idle;
  std::shared_ptr<wexa_core::os::Power> power;
  std::shared_ptr<wexa_core::os::Notifier> notifications;
  std::shared_ptr<wexa_core::icon::Painter> icons;
  std::shared_ptr<wexa_core::login::Jobs> login;
};

// Makes them. The composition root (app/run) keeps them for the life of the process and hands
// them on; nothing reaches them process-wide.
OsServices os_services();

}  // namespace wexa_platform
