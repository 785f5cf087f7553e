// Installs the Linux side of the operating-system seams: the desktop (frontmost and running
// applications, quitting, hiding, launching), input idle time, power and session events,
// notification permission, app icons and the login agent. Called once at application start,
// before anything asks the system.
#pragma once

namespace wexa_platform {

void install_os_services();

}  // namespace wexa_platform
