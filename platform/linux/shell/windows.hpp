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
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/desktop.hpp"
#include "platform/linux/shell/application.hpp"
#include "platform/linux/shell/revive.hpp"

namespace wexa_platform::shell {

class Views;
class Web;

// What a window's plan asks of the window manager that a Wayland compositor does not grant a
// client ("keep above", "all workspaces", "centred"): on Wayland the window is an ordinary
// one, shown and focused when it opens, and logged once for each kind of window (label).
std::vector<std::string> refused_on_wayland(const wexa_app::shell::WindowPlan& plan);
class Windows;

// A view brought back after its web process ended: reloaded, or made anew when a reload
// did not bring its page back (the load failed, or the process ended again before it).
struct Revival {
  Revivals bound;
  guint source = 0;       // the revival waiting for its turn
  bool pending = false;   // brought back, and its page has not loaded since
  bool recreate = false;  // the next revival makes a new view
};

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
  // A new window waiting for its page's first drawing before it shows, and its ceiling.
  bool show_pending = false;
  guint show_ceiling = 0;
  Revival revival;
};

// A child view over a window's front end.
struct Child {
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (revival.source) g_source_remove(revival.source);
  }
  Windows* windows = nullptr;
  std::string label;
  std::string window;
  std::string url;
  std::string script;
  WebKitWebView* view = nullptr;
  GdkRectangle where{};  // in the window's content area
  std::function<bool(const std::string&)> on_navigation;
  Revival revival;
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
  // The window's page has drawn its first content: a window waiting for that shows.
  void drawn(Win& w);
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

  // A window's or a child view's web process ended (crashed, killed, out of memory): said,
  // and the view brought back, at most REVIVALS times a minute.
  void view_ended(Win& w, WebKitWebProcessTerminationReason reason);
  void view_ended(Child& c, WebKitWebProcessTerminationReason reason);
  // A view's load ended; `failed`: without its page (a cancelled load is not a failure).
  void load_ended(Win& w, bool failed);
  void load_ended(Child& c, bool failed);
  // The revival's turn: the page reloaded, or the view made anew, when the bound lets it;
  // otherwise it asks again a second later.
  void revive(Win& w);
  void revive(Child& c);

  // "start_dragging" and "internal_toggle_maximize" from the window's page.
  wexa_app::shell::Answer command(const wexa_app::shell::Caller& caller, const std::string& command);

  std::optional<std::string> add_child_view(const std::string& window, wexa_app::shell::ChildView plan);
  void place_child_view(const std::string& label, const wexa_app::shell::Slot& where);
  void close_child_views(const std::string& prefix);

 private:
  void tear_down(Win& w);
  void make_child_view(Child& c, GtkOverlay* overlay);
  void destroyed(const std::string& label);
  gboolean child_position(GtkWidget* widget, GdkRectangle* where);

  const AppOptions& options_;
  std::shared_ptr<wexa_core::time::Clock> clock_;
  Web& web_;
  Views& views_;
  std::function<void(const std::string&)> on_destroyed_;
  GtkApplication* app_ = nullptr;
  std::map<std::string, std::unique_ptr<Win>> windows_;
  std::vector<std::unique_ptr<Child>> children_;
  std::set<std::string> placement_told_;  // the labels whose refused placement was logged
};

}  // namespace wexa_platform::shell
