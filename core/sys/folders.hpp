// The folders of this program and of the browsers it serves, as data: one table for macOS and
// one for Linux, the one of this system chosen at build time. Each place is a base folder
// (the home folder, or an XDG base directory) and a path below it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "core/build/build.hpp"

namespace wexa_core::sys {

// The home folder ($HOME), or an XDG base directory: its variable when that holds an absolute
// path (relative values are ignored, as the base-directory rules say), else its default below
// the home folder.
enum class Base { Home, Data, State, Config, Cache };

struct Place {
  Base base;
  std::string_view below;  // "" for the base itself
};

// A browser's native-messaging folders: the browser's own folder (the manifest is written
// only where it exists) and the folder of host manifests.
struct BrowserPlace {
  std::string_view browser;  // "chrome", "chromium", "edge", "brave", "firefox"
  Place folder;
  Place hosts;
  bool firefox = false;  // the Firefox form of the manifest
};

struct FolderTable {
  Place data;                              // the program's data folder
  Place group;                             // the container it shares with the browser bridge
  Place logs;                              // the log folder
  Place login;                             // the folder of the login agent's definition
  std::span<const BrowserPlace> browsers;  // in the order the manifests are written
};

namespace detail {
inline constexpr BrowserPlace MACOS_BROWSERS[] = {
    {"chrome",
     {Base::Home, "Library/Application Support/Google/Chrome"},
     {Base::Home, "Library/Application Support/Google/Chrome/NativeMessagingHosts"}},
    {"edge",
     {Base::Home, "Library/Application Support/Microsoft Edge"},
     {Base::Home, "Library/Application Support/Microsoft Edge/NativeMessagingHosts"}},
    {"brave",
     {Base::Home, "Library/Application Support/BraveSoftware/Brave-Browser"},
     {Base::Home, "Library/Application Support/BraveSoftware/Brave-Browser/NativeMessagingHosts"}},
    {"firefox",
     {Base::Home, "Library/Application Support/Firefox"},
     {Base::Home, "Library/Application Support/Mozilla/NativeMessagingHosts"},
     true},
};
inline constexpr BrowserPlace LINUX_BROWSERS[] = {
    {"chrome", {Base::Config, "google-chrome"}, {Base::Config, "google-chrome/NativeMessagingHosts"}},
    {"chromium", {Base::Config, "chromium"}, {Base::Config, "chromium/NativeMessagingHosts"}},
    {"edge", {Base::Config, "microsoft-edge"}, {Base::Config, "microsoft-edge/NativeMessagingHosts"}},
    {"brave",
     {Base::Config, "BraveSoftware/Brave-Browser"},
     {Base::Config, "BraveSoftware/Brave-Browser/NativeMessagingHosts"}},
    {"firefox", {Base::Home, ".mozilla"}, {Base::Home, ".mozilla/native-messaging-hosts"}, true},
};
}  // namespace detail

inline constexpr FolderTable MACOS_FOLDERS = {
    {Base::Home, "Library/Application Support/" WEXA_BUNDLE_ID},
    {Base::Home, "Library/Group Containers/" WEXA_TEAM_ID "." WEXA_BUNDLE_ID},
    {Base::Home, "Library/Logs/" WEXA_BUNDLE_ID},
    {Base::Home, "Library/LaunchAgents"},
    detail::MACOS_BROWSERS,
};

inline constexpr FolderTable LINUX_FOLDERS = {
    {Base::Data, WEXA_BUNDLE_ID},  {Base::Data, WEXA_TEAM_ID "." WEXA_BUNDLE_ID},
    {Base::State, WEXA_BUNDLE_ID}, {Base::Config, "systemd/user"},
    detail::LINUX_BROWSERS,
};

#ifdef __APPLE__
inline constexpr const FolderTable& FOLDERS = MACOS_FOLDERS;
#else
inline constexpr const FolderTable& FOLDERS = LINUX_FOLDERS;
#endif

// Reads one environment variable; null when it is not set.
using Env = std::function<const char*(const char*)>;

// The base folder, or none when it depends on a home folder that is not set (HOME unset or
// empty).
std::optional<std::filesystem::path> base_folder(Base base, const Env& env);
std::optional<std::filesystem::path> base_folder(Base base);  // the process's environment
// The place's folder (base, then the path below it), or none without its base.
std::optional<std::filesystem::path> folder(const Place& place, const Env& env);
std::optional<std::filesystem::path> folder(const Place& place);

}  // namespace wexa_core::sys
