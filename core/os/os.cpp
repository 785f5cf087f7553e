#include "core/os/os.hpp"

#include <algorithm>
#include <array>

#include "core/json/value.hpp"
#include "core/text/text.hpp"

namespace wexa_core::os {
namespace {

#ifdef __APPLE__
// This program, the macOS system applications and the Windows shell executables.
constexpr std::array<std::string_view, 23> ESSENTIAL = {
    OWN_BUNDLE,
    "com.apple.UserNotificationCenter",
    "com.apple.loginwindow",
    "com.apple.finder",
    "com.apple.dock",
    "com.apple.systemuiserver",
    "com.apple.controlcenter",
    "com.apple.notificationcenterui",
    "com.apple.ScreenSaver.Engine",
    "com.apple.SecurityAgent",
    "wexa.exe",
    "explorer.exe",
    "LockApp.exe",
    "LogonUI.exe",
    "ShellExperienceHost.exe",
    "StartMenuExperienceHost.exe",
    "SearchHost.exe",
    "SearchApp.exe",
    "SearchUI.exe",
    "ShellHost.exe",
    "TextInputHost.exe",
    "consent.exe",
    "ApplicationFrameHost.exe",
};
#else
// This program. The desktop's own windows (background, panels), the window manager and the
// system's helper programs get the empty id (see the Linux workspace); names of other
// systems' applications would only be names for a program to hide behind.
constexpr std::array<std::string_view, 1> ESSENTIAL = {OWN_BUNDLE};
#endif

}  // namespace

bool essential(std::string_view id) {
  if (id.empty()) return true;
  return std::ranges::any_of(ESSENTIAL, [&](std::string_view name) { return text::ascii_iequal(id, name); });
}

std::string app_id(const AppFacts& app, std::int32_t self_pid, std::span<const std::string_view> system_prefixes) {
  if (app.bundle && !app.bundle->empty()) return *app.bundle;
  if (app.pid == self_pid) return std::string(OWN_BUNDLE);
  if (!app.exe) return {};
  std::string_view path = *app.exe;
  for (std::string_view prefix : system_prefixes) {
    if (path.starts_with(prefix)) return {};
  }
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

Frontmost front(const AppFacts& app, std::int32_t self_pid, std::span<const std::string_view> system_prefixes) {
  Frontmost f;
  f.bundle = json::valid_utf8(app_id(app, self_pid, system_prefixes));
  f.label = app.name && !app.name->empty() ? json::valid_utf8(*app.name) : f.bundle;
  f.pid = app.pid;
  return f;
}

}  // namespace wexa_core::os
