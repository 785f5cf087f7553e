#include "platform/linux/os/wayland_session.hpp"

#include <cstdlib>
#include <string_view>

namespace wexa_platform::wayland {

Session session(const std::function<const char*(const char*)>& env) {
  auto get = [&](const char* name) -> std::string {
    const char* v = env(name);
    return v ? std::string(v) : std::string();
  };
  Session s;
  const std::string type = get("XDG_SESSION_TYPE");
  const std::string display = get("WAYLAND_DISPLAY");
  if (type == "wayland")
    s.wayland = true;
  else if (type.empty() || type == "tty" || type == "unspecified")
    s.wayland = !display.empty();
  if (!s.wayland) return s;
  s.display = display.empty() ? std::string("wayland-0") : display;
  s.sway_socket = get("SWAYSOCK");
  s.desktop = get("XDG_CURRENT_DESKTOP");
  s.x_display = get("DISPLAY");
  return s;
}

Session session() {
  return session([](const char* name) { return static_cast<const char*>(std::getenv(name)); });
}

}  // namespace wexa_platform::wayland
