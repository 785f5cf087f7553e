// The desktop shell as the rest of the program sees it: windows that show the front end,
// events to their pages, the program's own commands from those pages, the tray and
// notifications. Every call may come from any thread; the work runs on the main loop, in
// the order of the calls, and the caller never waits for it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/shell/calls.hpp"
#include "app/shell/permissions.hpp"

namespace wexa_app::shell {

// A window that shows the front end at `page` (a path of the embedded front end).
struct WindowPlan {
  std::string label;
  std::string page = "/";
  std::string title = "Wexa";
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool always_on_top = false;
  bool all_workspaces = false;
  bool center = false;
  bool visible = true;
  bool focused = true;
  bool hide_on_close = false;  // closing hides the window instead of destroying it
  // A new window comes up once its page has drawn (never blank), or after the shell's
  // ceiling for that, whichever is first.
  bool show_when_drawn = false;
  bool operator==(const WindowPlan&) const = default;
};

// The window "main" as the application configuration defines it: hidden and centred at
// start, 1120 x 760, no smaller than 880 x 560; closing it hides it.
WindowPlan main_window();

// One tray menu item; a separator has an empty id.
struct MenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
  bool operator==(const MenuItem&) const = default;
};

// A system notification. Clicking it brings the program forward.
struct Notice {
  std::string title;
  std::string body;
  std::optional<std::string> ask;  // the app a warning was about: offers the "ask" action
  std::string ask_label;           // the text of that action's button
  std::string open_label;          // the default action's (bringing the program forward)
  bool operator==(const Notice&) const = default;
};

// The windows and their pages, as the agent uses them.
class Windows {
 public:
  virtual ~Windows() = default;
  // Sends the event with its JSON payload to every window's front end, or to one window.
  virtual void emit(std::string event, std::string payload) = 0;
  virtual void emit_to(std::string label, std::string event, std::string payload) = 0;
  // As emit, for a payload that is this program's own compact JSON text, as its writers
  // (json::Writer, json::dump) write it: no white space, members in sorted order, nothing
  // escaped but what must be. The pages get that text as it stands, checked in one pass to
  // be one JSON value, instead of read into a value and written again. The same as emit
  // where not overridden.
  virtual void emit_canonical(std::string event, std::string payload) { emit(std::move(event), std::move(payload)); }
  // Makes the window, or shows and focuses it when it exists.
  virtual void open_window(WindowPlan plan) = 0;
  virtual void show(std::string label) = 0;  // unminimize, show, focus; nothing when missing
  virtual void hide(std::string label) = 0;
  virtual void close(std::string label) = 0;
};

// The tray icon: its whole state in one call.
class Tray {
 public:
  virtual ~Tray() = default;
  // The tooltip, the title beside the icon, and the whole menu.
  virtual void set_tray(std::string tooltip, std::string title, std::vector<MenuItem> menu) = 0;
};

// System notifications; a failure is dropped.
class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual void notify(Notice notice) = 0;
};

// A rectangle on a window's content area, in logical pixels: where the front end asks the
// challenge view of pairing to go, and where a child view is placed.
struct Slot {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Slot&) const = default;
};

// A web view inside a window, over its front end: the challenge page of pairing. It has no
// command bridge; every navigation it is about to make goes to on_navigation first.
struct ChildView {
  std::string label;
  std::string url;
  std::string script;                                         // runs before the page's own scripts
  std::function<bool(const std::string& url)> on_navigation;  // false cancels
  Slot where;
};

// The whole desktop: the windows, the tray and notifications, and what only the program's
// start, its commands and its end use.
class Desktop : public Windows, public Tray, public Notifier {
 public:
  // Runs the work on the main loop after everything posted before it.
  virtual void post(std::function<void()> work) = 0;
  // Child views; these run on the main loop only (the commands of the pages run there).
  virtual bool has_window(const std::string& label) = 0;
  // The framework's error text when the view cannot be made.
  virtual std::optional<std::string> add_child_view(const std::string& window, ChildView view) = 0;
  // Moves and sizes a child view; nothing when it does not exist.
  virtual void place_child_view(const std::string& label, const Slot& where) = 0;
  // Closes every child view whose label begins with the prefix.
  virtual void close_child_views(const std::string& prefix) = 0;
  // Ends the event loop; the process exits with the code.
  virtual void exit(int code) = 0;
  // Ends the event loop and starts the program again.
  virtual void restart() = 0;
};

}  // namespace wexa_app::shell
