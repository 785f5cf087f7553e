// The desktop shell on Linux: a GtkApplication ("tarnilo.app.wexa", one instance per user
// session) with WebKitGTK views that load the embedded front end from the shell's own scheme,
// script message handlers for the command bridge, the navigation guard, the challenge view,
// the tray (Ayatana AppIndicator) and notifications (libnotify).
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/shell/desktop.hpp"
#include "core/build/build.hpp"
#include "core/time/clock.hpp"

namespace wexa_platform::shell {

inline constexpr const char* APPLICATION_ID = WEXA_BUNDLE_ID;
// The shell is the program's own: its lines go where the application's do.
inline constexpr const char* LOG_TARGET = "wexa_app::shell";

struct AppHooks {
  // Runs once when the event loop is ready; an error stops the program.
  std::function<std::expected<void, std::string>(wexa_app::shell::Desktop&)> setup;
  // Another start of the program while this one runs.
  std::function<void()> second_launch;
  // A request to quit that carries no exit code: true lets it proceed.
  std::function<bool()> may_quit;
  // The program's own commands, behind the command bridge (none: every one is not found).
  wexa_app::shell::Commands* commands = nullptr;
  // The navigation filter of every front-end view (its window's label, the address): false
  // cancels the navigation.
  std::function<bool(const std::string& label, const std::string& url)> navigation;
  // Whether an address is a page of the embedded front end (its calls are local, and only
  // such pages hear the program's events).
  std::function<bool(const std::string& url)> own_page;
  std::function<void(const std::string& label)> window_destroyed;
  std::function<void(const std::string& id)> tray_menu;
  // A notification's action ("default" or "ask") with the notice's "ask" text.
  std::function<void(const std::string& action, const std::optional<std::string>& ask)> notification;
  // The X display is gone (its name): runs on the thread that found it, while the event loop
  // stands still, and must end the process; nothing may reach the desktop from it.
  std::function<void(const std::string& display)> display_lost;
  // The event loop has ended and the windows are still there: after this returns nothing
  // may call the desktop any more (the windows go next). Runs once, on the main thread.
  std::function<void()> loop_ended;
};

struct AppOptions {
  bool automation = false;  // let WebKit's WebDriver drive the views (a test switch)
  // How long a hidden window keeps its page after it ran (the page tells the agent the
  // child's language, time zone and break interval when it starts); 0: for ever.
  unsigned teardown_seconds = 60;
  // How long a new window whose plan waits for its page's first drawing stays hidden at most.
  std::chrono::milliseconds drawn_ceiling{5000};
  std::filesystem::path data_folder;  // where the key-value store keeps its files
  // A CA file whose certificates the views accept besides the system's (the family service's
  // own CA of demo builds and test runs); empty: the system's trust only.
  std::string trusted_ca;
  // The uptime of this clock bounds how often a view whose web process ended is brought
  // back; none: the system's.
  std::shared_ptr<wexa_core::time::Clock> clock;
};

// The outcome of run(): the exit code, a setup failure's text, and whether to start again.
struct RunEnd {
  int code = 0;
  std::optional<std::string> setup_failed;
  std::optional<std::string> cannot_start;  // the application could not be built
  bool restart = false;
};

RunEnd run(AppHooks hooks, AppOptions options);

}  // namespace wexa_platform::shell
