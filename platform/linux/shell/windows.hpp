// The windows of the front end and the child views over them (the challenge page of
// pairing): made from their plans, shown, hidden and closed; a hidden window's page let go
// after a while and made again when it shows; the page's window commands (dragging,
// maximizing).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/desktop.hpp"
#include "platform/linux/shell/application.hpp"

namespace wexa_platform::shell {

class Views;
class Web;

// What a window's plan asks of the window manager that a Wayland compositor does not grant a
// client ("keep above", "all workspaces", "centred"): on Wayland the window is an ordinary
// one, shown and focused when it opens, and the first such window is logged.
std::vector<std::string> refused_on_wayland(const wexa_app::shell::WindowPlan& plan);
class Windows;

// One window of the front end with its view.
struct Win {
  Windows* windows = nullptr;
  Views* views = nullptr;
  wexa_app::shell::WindowPlan plan;
  GtkWindow* window = nullptr;
  GtkOverlay* overlay = nullptr;
  WebKitWebView* view = nullptr;  // none while a hidden window's page is let go
  bool loaded = false;
  guint teardown = 0;
  // Events sent to this window alone wait here until its page greets the agent: a page built
  // anew (after a teardown, or a reload) has its listeners in place only then.
  bool greeted = false;
  std::deque<std::pair<std::string, std::string>> held;  // event, payload
};

// A child view over a window's front end.
struct Child {
  std::string label;
  std::string window;
  WebKitWebView* view = nullptr;
  GdkRectangle where{};  // in the window's content area
  std::function<bool(const std::string&)> on_navigation;
};

class Windows {
 public:
  // `destroyed` hears the label of every window that is gone.
  Windows(const AppOptions& options, Web& web, Views& views, std::function<void(const std::string&)> destroyed);
  Windows(const Windows&) = delete;
  Windows& operator=(const Windows&) = delete;

  // The application the windows belong to; before the first window.
  void start(GtkApplication* app) { app_ = app; }

  // Makes the window (shown when its plan says so), or shows the one that exists.
  void open(const wexa_app::shell::WindowPlan& plan);
  void make(const wexa_app::shell::WindowPlan& plan);
  // Unminimizes, shows and focuses the window, its page made again when it was let go.
  void show(const std::string& label);
  void hide(const std::string& label);
  void close(const std::string& label);
  // Every window, when the event loop has ended.
  void destroy_all();

  bool has(const std::string& label) const { return windows_.contains(label); }
  Win* find(const std::string& label);
  // Every window in the order of their labels.
  template <class F>
  void each(F&& f) {
    for (auto& [label, w] : windows_) f(*w);
  }

  // After the window was hidden, or its page loaded or greeted: a hidden window whose page
  // has run keeps no view for long.
  void maybe_tear_down(Win& w);

  // "start_dragging" and "internal_toggle_maximize" from the window's page.
  wexa_app::shell::Answer command(const wexa_app::shell::Caller& caller, const std::string& command);

  std::optional<std::string> add_child_view(const std::string& window, wexa_app::shell::ChildView plan);
  void place_child_view(const std::string& label, double x, double y, double width, double height);
  void close_child_views(const std::string& prefix);

 private:
  void tear_down(Win& w);
  void destroyed(const std::string& label);
  gboolean child_position(GtkWidget* widget, GdkRectangle* where);

  const AppOptions& options_;
  Web& web_;
  Views& views_;
  std::function<void(const std::string&)> on_destroyed_;
  GtkApplication* app_ = nullptr;
  std::map<std::string, std::unique_ptr<Win>> windows_;
  std::vector<std::unique_ptr<Child>> children_;
};

}  // namespace wexa_platform::shell
