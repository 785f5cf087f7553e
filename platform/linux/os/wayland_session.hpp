// Which kind of desktop session this program runs in, read once at start from the session's
// environment: an X11 session (the app in front is read from the X server) or a Wayland one
// (read from the compositor), and for Wayland which compositor family says it runs.
#pragma once

#include <functional>
#include <string>

namespace wexa_platform::wayland {

struct Session {
  bool wayland = false;
  std::string display;      // the compositor's socket name or path (WAYLAND_DISPLAY)
  std::string sway_socket;  // sway's IPC socket (SWAYSOCK), when it is there
  std::string desktop;      // XDG_CURRENT_DESKTOP as it stands, for the log and the reason
  std::string x_display;    // XWayland's X display (DISPLAY), when the session has one
};

// The session from a reader of environment variables (nullptr for an unset one).
// XDG_SESSION_TYPE "x11" keeps X11 even when a Wayland compositor runs nested inside it;
// "wayland", or a WAYLAND_DISPLAY without a session type (a compositor started from a text
// console: "tty"), mean Wayland, whether or not XWayland gave a DISPLAY too. A Wayland session
// without WAYLAND_DISPLAY talks to "wayland-0", as the client library does.
Session session(const std::function<const char*(const char*)>& env);

// The same from this process's environment.
Session session();

}  // namespace wexa_platform::wayland
