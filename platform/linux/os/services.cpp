#include "platform/linux/os/services.hpp"

#include <memory>

#include "core/icon/icon.hpp"
#include "core/login/login.hpp"
#include "core/os/system.hpp"
#include "platform/linux/icon/theme.hpp"
#include "platform/linux/login/systemd.hpp"
#include "platform/linux/notify/server.hpp"
#include "platform/linux/os/workspace.hpp"
#include "platform/linux/power/logind.hpp"

namespace wexa_platform {

void install_os_services() {
  wexa_core::os::install(std::shared_ptr<wexa_core::os::Workspace>(std::make_shared<Workspace>()));
  wexa_core::os::install(std::shared_ptr<wexa_core::os::Idle>(std::make_shared<Idle>()));
  wexa_core::os::install(std::shared_ptr<wexa_core::os::Power>(std::make_shared<Logind>()));
  wexa_core::os::install(std::shared_ptr<wexa_core::os::Notifier>(std::make_shared<NotificationServer>()));
  wexa_core::icon::install(std::make_shared<IconTheme>());
  wexa_core::login::install(std::make_shared<SystemdUser>());
}

}  // namespace wexa_platform
