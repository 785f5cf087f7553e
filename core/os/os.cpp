#include "core/os/os.hpp"

#include <algorithm>
#include <array>

#include "core/json/value.hpp"

namespace wexa_core::os {
namespace {

// This program, the macOS system applications and the Windows shell executables.
constexpr std::array<std::string_view, 23> ESSENTIAL = {
    "tarnilo.app.wexa",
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

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ascii_case_insensitive(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace

bool essential(std::string_view id) {
  if (id.empty()) return true;
  return std::ranges::any_of(ESSENTIAL,
                             [&](std::string_view name) { return same_ascii_case_insensitive(id, name); });
}

std::string app_id(const AppFacts& app, std::int32_t self_pid,
                   std::span<const std::string_view> system_prefixes) {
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

Frontmost front(const AppFacts& app, std::int32_t self_pid,
                std::span<const std::string_view> system_prefixes) {
  Frontmost f;
  f.bundle = json::valid_utf8(app_id(app, self_pid, system_prefixes));
  f.label = app.name && !app.name->empty() ? json::valid_utf8(*app.name) : f.bundle;
  f.pid = app.pid;
  return f;
}

}  // namespace wexa_core::os
