// What the agent asks of the operating system: the application in front, running
// applications, quitting and hiding them, power and session events, notification
// permission, input idle time, and the list of applications that are never blocked.
//
// The calls that reach the system go through the seams in core/os/system.hpp; this header
// holds the records and the pure rules on top of them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/build/build.hpp"

namespace wexa_core::os {

// This program's own application id.
inline constexpr std::string_view OWN_BUNDLE = wexa_core::build::BUNDLE_ID;

// The application in front.
struct Frontmost {
  std::string bundle;  // the application id; may be empty (an essential system process)
  std::string label;   // display name; empty only when bundle is empty too
  std::int32_t pid = 0;
  // For a program no installed app knows: the installed app its window names, and that
  // app's name. A claim that may hold the program to that app's rules, never free it of
  // its own; empty without one.
  std::string claimed;
  std::string claimed_label;
  bool operator==(const Frontmost&) const = default;
};

// True for an application that must never be blocked: the empty id, this program, and on
// macOS the system's own applications (and, as the list has them, the Windows shell's); on
// Linux only this program and the empty id. Ids compare ASCII case-insensitively and whole.
bool essential(std::string_view id);

// Executable folders whose programs are part of the operating system: a process without an
// application id that runs from one of them gets the empty id.
inline constexpr std::string_view MACOS_SYSTEM_PREFIXES[] = {"/System/",   "/usr/libexec/", "/usr/bin/",
                                                             "/usr/sbin/", "/bin/",         "/sbin/"};
// On Linux every application lives in /usr/bin, so only helper and daemon folders count.
inline constexpr std::string_view LINUX_SYSTEM_PREFIXES[] = {"/usr/libexec/", "/usr/lib/", "/lib/",
                                                             "/usr/sbin/",    "/sbin/",    "/usr/local/libexec/"};

// What the system tells about one running application.
struct AppFacts {
  std::int32_t pid = 0;
  std::optional<std::string> bundle;  // its bundle or desktop id, when the system has one
  std::optional<std::string> exe;     // path of its executable, when readable
  std::optional<std::string> name;    // its display name, when it has one
};

// The application id of a process: its own id when not empty; this program's id when the
// process is this one; else the last piece of its executable path, or empty for a program
// under one of the system prefixes; empty without a path.
std::string app_id(const AppFacts& app, std::int32_t self_pid, std::span<const std::string_view> system_prefixes);

// The record of an application in front: its id by app_id, its name as the label (the id
// when it has none). Texts from the system are made valid UTF-8.
Frontmost front(const AppFacts& app, std::int32_t self_pid, std::span<const std::string_view> system_prefixes);

}  // namespace wexa_core::os
