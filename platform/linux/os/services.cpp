#include "platform/linux/os/services.hpp"

#include "platform/linux/icon/theme.hpp"
#include "platform/linux/login/systemd.hpp"
#include "platform/linux/notify/server.hpp"
#include "platform/linux/os/gnome.hpp"
#include "platform/linux/os/wayland_workspace.hpp"
#include "platform/linux/os/workspace.hpp"
#include "platform/linux/power/logind.hpp"

namespace wexa_platform {

OsServices os_services() {
  // The app in front and the idle time are read every tick: one connection to the X server,
  // or to the Wayland compositor in a Wayland session, serves both.
  std::shared_ptr<wexa_core::os::Workspace> workspace;
  std::shared_ptr<wexa_core::os::Idle> idle;
  if (auto session = wayland::session(); session.wayland && gnome::desktop_is_gnome(session.desktop)) {
    // GNOME Shell answers through this program's extension, over the session bus.
    auto shell = std::make_shared<gnome::Shell>();
    workspace = std::make_shared<gnome::Workspace>(shell, session.desktop);
    idle = std::make_shared<gnome::Idle>(shell);
  } else if (session.wayland) {
    auto compositor = std::make_shared<wayland::Compositor>(std::move(session));
    workspace = std::make_shared<wayland::Workspace>(compositor);
    idle = std::make_shared<wayland::Idle>(compositor);
  } else {
    auto x = std::make_shared<x11::Display>();
    workspace = std::make_shared<Workspace>(x);
    idle = std::make_shared<Idle>(x);
  }
  return OsServices{workspace,
                    idle,
                    std::make_shared<Logind>(),
                    std::make_shared<NotificationServer>(),
                    std::make_shared<IconTheme>(),
                    std::make_shared<SystemdUser>()};
}

}  // namespace wexa_platform
