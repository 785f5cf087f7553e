/*
 * Keeps a record for each window and child view, and drives them through GTK and WebKit signals
 * and main loop timers. Signal handlers and timers carry raw pointers to these records, so a
 * record stays at one heap address and its timers are cancelled before it is freed; a timer id of
 * 0 means that none is set. Showing a window cancels whatever was waiting to show it or let its
 * page go, and makes the view again if there is none. When a web process ends, a timer is set, the
 * bound is asked, and the view is then reloaded or replaced; the end of that load decides whether
 * the matter is closed.
 */
#include "platform/linux/shell/windows.hpp"

#include <chrono>
#include <string_view>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include "app/logs/log.hpp"
#include "core/time/clock.hpp"
#include "platform/linux/shell/scheme.hpp"
#include "platform/linux/shell/views.hpp"

namespace wexa_platform::shell {

using wexa_app::shell::Answer;
using wexa_app::shell::Caller;
using wexa_app::shell::WindowPlan;

namespace {

// The casts cut any fraction towards zero, so 120.8 becomes 120.
GdkRectangle rect(const wexa_app::shell::Slot& r) {
  return GdkRectangle{static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.width),
                      static_cast<int>(r.height)};
}

std::string_view ended_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "ended by the program";
  }
  return "unknown";
}

// A view's process ended: logged, and its revival set going (`run` with `data` brings it
// back), at once or, past the bound, when the bound lets it.
void ended(const std::string& label, Revival& r, WebKitWebProcessTerminationReason reason, wexa_core::time::Uptime now,
           GSourceFunc run, gpointer data) {
  wexa_app::logs::warn(LOG_TARGET, "web process ended", {{"window", label}, {"reason", ended_reason(reason)}});
  // Brought back once already and its page never came: a reload is not tried again.
  if (r.pending) r.recreate = true;
  // One revival at a time: a second report while one is waiting changes at most `recreate`, which
  // was set above for that reason.
  if (r.source) return;
  auto wait = r.bound.wait(now);
  if (wait > wait.zero()) {
    // Rounded up, so that a wait of 12.3 seconds is logged as 13 and one of 200 milliseconds as 1,
    // not 0.
    wexa_app::logs::warn(LOG_TARGET, "web process ended too often: the page comes back later",
                         {{"window", label}, {"seconds", std::chrono::ceil<std::chrono::seconds>(wait).count()}});
  }
  // Set with no delay even when the bound asks for a wait, because due() puts the question again
  // and does the waiting. Going through the main loop also means that a view is never reloaded or
  // destroyed from inside its own signal.
  r.source = g_timeout_add_full(G_PRIORITY_DEFAULT, 0, run, data, nullptr);
}

// A load of a view ended: one that failed after a revival has the view made anew.
void load_ended(const std::string& label, Revival& r, bool failed, GSourceFunc run, gpointer data) {
  // Without `pending` this is an ordinary load and no concern of the revival. With a source set,
  // the next revival is already on its way: WebKit follows load-failed with a load-changed to
  // FINISHED, and that second report must not pass for the page having come back.
  if (!r.pending || r.source) return;
  if (!failed) {
    wexa_app::logs::info(LOG_TARGET, "page back after its web process ended", {{"window", label}});
    r.pending = false;
    return;
  }
  wexa_app::logs::warn(LOG_TARGET, "page did not come back after its web process ended", {{"window", label}});
  r.recreate = true;
  r.source = g_timeout_add_full(G_PRIORITY_DEFAULT, 0, run, data, nullptr);
}

// Whether the bound lets the revival go ahead now; if not, it is asked again a second later.
bool due(Revival& r, wexa_core::time::Uptime now, GSourceFunc run, gpointer data) {
  // The source that led here is the one now running and ends by itself, so its id is forgotten
  // before another may take its place.
  r.source = 0;
  if (r.bound.wait(now) == wexa_core::time::Uptime::zero()) return true;
  r.source = g_timeout_add_full(G_PRIORITY_DEFAULT, 1000, run, data, nullptr);
  return false;
}

// Returning G_SOURCE_REMOVE ends only the source that is running. If revive() set a new one to ask
// again, that has an id of its own and stays.
gboolean revive_window(gpointer win) {
  auto* w = static_cast<Win*>(win);
  w->windows->revive(*w);
  return G_SOURCE_REMOVE;
}

gboolean revive_child(gpointer child) {
  auto* c = static_cast<Child*>(child);
  c->windows->revive(*c);
  return G_SOURCE_REMOVE;
}

// Asked of the display at run time, since a build with Wayland support may still be running on
// X11.
bool on_wayland() {
#ifdef GDK_WINDOWING_WAYLAND
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_WAYLAND_DISPLAY(display);
#else
  return false;
#endif
}

}  // namespace

// Reads the plan alone and does not look at the display; the caller combines it with on_wayland().
// An empty list means the plan asks for none of these.
std::vector<std::string> refused_on_wayland(const WindowPlan& plan) {
  std::vector<std::string> refused;
  if (plan.always_on_top) refused.emplace_back("keep above");
  if (plan.all_workspaces) refused.emplace_back("all workspaces");
  if (plan.center) refused.emplace_back("centred");
  return refused;
}

// The options, the web and the views are kept as references and have to outlive this object. A
// clock in the options takes the place of the system's, and all revival times are read from it.
Windows::Windows(const AppOptions& options, Web& web, Views& views, std::function<void(const std::string&)> destroyed)
    : options_(options),
      clock_(options.clock ? options.clock : wexa_core::time::system_clock()),
      web_(web),
      views_(views),
      on_destroyed_(std::move(destroyed)) {}

Win* Windows::find(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

void Windows::open(const WindowPlan& plan) {
  // A window that exists keeps the plan it was made with; of the new plan only the label is used.
  if (Win* w = find(plan.label)) {
    // One still waiting for its page comes up when that has drawn.
    if (!w->show_pending) show(plan.label);
    return;
  }
  wexa_app::logs::debug(LOG_TARGET, "window made", {{"window", plan.label}});
  make(plan);
  // The window and its view exist by now, so a window planned as hidden still has its page loaded
  // in the background.
  if (!plan.visible) return;
  Win* w = find(plan.label);
  if (!plan.show_when_drawn || !w) {
    show(plan.label);
    return;
  }
  // Hidden until its page has drawn: a window that comes up at once would be empty until its
  // web process has started and run the page, seconds on a busy computer.
  w->show_pending = true;
  w->show_ceiling = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(options_.drawn_ceiling.count()),
      +[](gpointer win) -> gboolean {
        auto* self = static_cast<Win*>(win);
        // Cleared first, so that show() does not try to remove the source that is running.
        self->show_ceiling = 0;
        wexa_app::logs::warn(LOG_TARGET, "window shown before its page drew", {{"window", self->plan.label}});
        self->windows->show(self->plan.label);
        return G_SOURCE_REMOVE;
      },
      w, nullptr);
}

void Windows::drawn(Win& w) {
  // Only the drawing that a new window waits for counts. A page that draws later, in a window
  // hidden since, must not bring that window up.
  if (!w.show_pending) return;
  wexa_app::logs::debug(LOG_TARGET, "page drawn", {{"window", w.plan.label}});
  show(w.plan.label);
}

// The label must have no window yet, which open() checks: the assignment at the end would
// otherwise free a record that the old window's handlers still point to.
void Windows::make(const WindowPlan& plan) {
  auto w = std::make_unique<Win>();
  w->windows = this;
  w->plan = plan;
  w->window = GTK_WINDOW(gtk_application_window_new(app_));
  gtk_window_set_title(w->window, plan.title.c_str());
  gtk_window_set_default_size(w->window, plan.width, plan.height);
  // One positive minimum is enough to set the hint; the other is then passed on as it stands, so a
  // plan with 400 and 0 limits the width only.
  if (plan.min_width > 0 || plan.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = plan.min_width;
    hints.min_height = plan.min_height;
    gtk_window_set_geometry_hints(w->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(w->window, plan.resizable);
  if (!plan.minimizable && !plan.maximizable) gtk_window_set_type_hint(w->window, GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_keep_above(w->window, plan.always_on_top);
  if (plan.all_workspaces) gtk_window_stick(w->window);
  if (plan.center) gtk_window_set_position(w->window, GTK_WIN_POS_CENTER);
  gtk_window_set_role(w->window, plan.label.c_str());
  if (auto refused = refused_on_wayland(plan); !refused.empty() && on_wayland()) {
    // Asked all the same (a compositor may grant some); never taken for done. Told once for
    // each kind of window (the block window's placement is not the main window's), however
    // often one is made again.
    if (placement_told_.insert(plan.label).second) {
      std::string what;
      // The separator goes before each piece but the first: "keep above" and "centred" give "keep
      // above, centred".
      for (const auto& r : refused) what += (what.empty() ? "" : ", ") + r;
      wexa_app::logs::warn(LOG_TARGET, "window placement not granted on Wayland: an ordinary window instead",
                           {{"window", plan.label}, {"refused", what}});
    }
  }

  w->overlay = GTK_OVERLAY(gtk_overlay_new());
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->overlay));
  gtk_widget_show(GTK_WIDGET(w->overlay));
  // The overlay asks this for the place of each child it lays out, and place_child_view() makes it
  // ask again.
  g_signal_connect(w->overlay, "get-child-position",
                   G_CALLBACK(+[](GtkOverlay*, GtkWidget* child, GdkRectangle* where, gpointer self) -> gboolean {
                     return static_cast<Windows*>(self)->child_position(child, where);
                   }),
                   this);
  // TRUE stops GTK from destroying the window, which is then only hidden. FALSE lets the
  // destruction go on, and it arrives at the "destroy" handler below.
  g_signal_connect(w->window, "delete-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer win) -> gboolean {
                     auto* self = static_cast<Win*>(win);
                     if (!self->plan.hide_on_close) return FALSE;
                     gtk_widget_hide(widget);
                     self->windows->maybe_tear_down(*self);
                     return TRUE;
                   }),
                   w.get());
  // All three timers hold a pointer to this record and would fire on freed memory if left, so they
  // go before destroyed() gives the record up. The view is a child of the window and ends with it,
  // so only the pointer is cleared.
  g_signal_connect(w->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer win) {
                     auto* self = static_cast<Win*>(win);
                     if (self->teardown) g_source_remove(self->teardown);
                     self->teardown = 0;
                     if (self->show_ceiling) g_source_remove(self->show_ceiling);
                     self->show_ceiling = 0;
                     if (self->revival.source) g_source_remove(self->revival.source);
                     self->revival.source = 0;
                     self->view = nullptr;
                     self->windows->destroyed(self->plan.label);
                   }),
                   w.get());
  views_.make(*w);
  // Only the owning pointer moves into the map; the record keeps its address, which the handlers
  // above already hold. Until this line find() does not know the window, not even while its view
  // is being made.
  windows_[plan.label] = std::move(w);
}

void Windows::show(const std::string& label) {
  Win* w = find(label);
  if (!w) return;
  // A page about to be let go is kept when the window shows in time, with no need to load it
  // again.
  if (w->teardown) {
    g_source_remove(w->teardown);
    w->teardown = 0;
  }
  w->show_pending = false;
  if (w->show_ceiling) {
    g_source_remove(w->show_ceiling);
    w->show_ceiling = 0;
  }
  // The view was let go while the window was hidden; it is made before the window appears.
  if (!w->view) views_.make(*w);
  gtk_window_deiconify(w->window);
  gtk_widget_show(GTK_WIDGET(w->window));
  gtk_window_present(w->window);
}

void Windows::hide(const std::string& label) {
  if (Win* w = find(label)) {
    // Hidden first, because maybe_tear_down() does nothing for a visible window.
    gtk_widget_hide(GTK_WIDGET(w->window));
    maybe_tear_down(*w);
  }
}

void Windows::close(const std::string& label) {
  Win* w = find(label);
  wexa_app::logs::debug(LOG_TARGET, "window close asked", {{"window", label}, {"found", w != nullptr}});
  // Takes the same way as the user's close button, through "delete-event", so a plan with
  // hide_on_close hides the window here too.
  if (w) gtk_window_close(w->window);
}

void Windows::destroy_all() {
  // A window's end takes it off the list: the list is read first.
  std::vector<GtkWindow*> going;
  for (auto& [label, w] : windows_) {
    if (w->window) going.push_back(w->window);
  }
  // Destroying directly passes "delete-event" by, so windows that would only hide on close end
  // here as well.
  for (GtkWindow* window : going) gtk_widget_destroy(GTK_WIDGET(window));
}

void Windows::destroyed(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  wexa_app::logs::debug(LOG_TARGET, "window gone", {{"window", label}});
  // Only the records are dropped here, each cancelling its own revival timer; the widgets sit in
  // the window's overlay and go with it.
  std::erase_if(children_, [&](const auto& c) { return c->window == label; });
  // The record goes after the signal has run to its end.
  auto* keep = it->second.release();
  windows_.erase(it);
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      +[](gpointer p) -> gboolean {
        delete static_cast<Win*>(p);
        return G_SOURCE_REMOVE;
      },
      keep, nullptr);
  // Called last, when the window is off the list: has() already answers false for the label inside
  // the callback.
  if (on_destroyed_) on_destroyed_(label);
}

// ---- a hidden window's page

// A hidden window whose page has run (and greeted the agent) keeps no view: after
// teardown_seconds it goes, with its web process. Not while children (the challenge view)
// live over it.
void Windows::maybe_tear_down(Win& w) {
  // A teardown_seconds of 0 turns this off. Until the page has both loaded and greeted it may
  // still have its first work to do, so the view stays; the page's later load or greeting brings
  // the question back here.
  if (options_.teardown_seconds == 0 || !w.plan.hide_on_close || !w.view || !w.loaded || !w.greeted) return;
  if (gtk_widget_get_visible(GTK_WIDGET(w.window))) return;
  // Asking again starts the count anew, so there is one timer for a window and it runs from the
  // latest call.
  if (w.teardown) g_source_remove(w.teardown);
  w.teardown = g_timeout_add_seconds(
      options_.teardown_seconds,
      +[](gpointer win) -> gboolean {
        auto* self = static_cast<Win*>(win);
        self->teardown = 0;
        self->windows->tear_down(*self);
        return G_SOURCE_REMOVE;
      },
      &w);
}

void Windows::tear_down(Win& w) {
  // Checked again because the timer was set some time ago, and the window may have been shown or
  // lost its view since.
  if (!w.view || gtk_widget_get_visible(GTK_WIDGET(w.window))) return;
  for (const auto& c : children_) {
    if (c->window == w.plan.label) return;
  }
  wexa_app::logs::debug(LOG_TARGET, "hidden page let go", {{"window", w.plan.label}});
  gtk_widget_destroy(GTK_WIDGET(w.view));
  w.view = nullptr;
  // Made anew when the window shows: nothing is left to bring back.
  if (w.revival.source) g_source_remove(w.revival.source);
  w.revival.source = 0;
  w.revival.pending = w.revival.recreate = false;
}

// ---- a view whose web process ended

void Windows::view_ended(Win& w, WebKitWebProcessTerminationReason reason) {
  // The new page has to load and greet again. Until then events for this window alone are held,
  // and the window's page is not let go.
  w.loaded = false;
  w.greeted = false;
  ended(w.plan.label, w.revival, reason, clock_->uptime(), revive_window, &w);
}

void Windows::view_ended(Child& c, WebKitWebProcessTerminationReason reason) {
  ended(c.label, c.revival, reason, clock_->uptime(), revive_child, &c);
}

// The `shell::` is needed: inside the class the plain name finds the member functions, which hide
// the free function.
void Windows::load_ended(Win& w, bool failed) { shell::load_ended(w.plan.label, w.revival, failed, revive_window, &w); }

void Windows::load_ended(Child& c, bool failed) { shell::load_ended(c.label, c.revival, failed, revive_child, &c); }

void Windows::revive(Win& w) {
  w.revival.source = 0;
  // A hidden page let go meanwhile is made again when its window shows.
  if (!w.view) return;
  auto now = clock_->uptime();
  if (!due(w.revival, now, revive_window, &w)) return;
  // Counted only when a revival really goes ahead; the turns that due() put off do not use up the
  // bound.
  w.revival.bound.take(now);
  // Set before the load starts, so that load_ended() knows the outcome belongs to a revival.
  w.revival.pending = true;
  if (w.revival.recreate) {
    wexa_app::logs::info(LOG_TARGET, "view made anew after its web process ended", {{"window", w.plan.label}});
    w.revival.recreate = false;
    // The old view says nothing more on its way out.
    g_signal_handlers_disconnect_by_data(w.view, &w);
    gtk_widget_destroy(GTK_WIDGET(w.view));
    w.view = nullptr;
    views_.make(w);
    return;
  }
  wexa_app::logs::info(LOG_TARGET, "page reloaded after its web process ended", {{"window", w.plan.label}});
  if (webkit_web_view_get_uri(w.view)) {
    webkit_web_view_reload(w.view);
  } else {
    std::string page = w.plan.page.starts_with("/") ? w.plan.page : "/" + w.plan.page;
    webkit_web_view_load_uri(w.view, ("wexa://localhost" + page).c_str());
  }
}

void Windows::revive(Child& c) {
  c.revival.source = 0;
  Win* w = find(c.window);
  if (!w) return;
  auto now = clock_->uptime();
  if (!due(c.revival, now, revive_child, &c)) return;
  c.revival.bound.take(now);
  c.revival.pending = true;
  if (c.revival.recreate) {
    wexa_app::logs::info(LOG_TARGET, "view made anew after its web process ended", {{"window", c.label}});
    c.revival.recreate = false;
    // make_child_view() overwrites c.view, so the old view is remembered first. Its handlers are
    // cut before it is destroyed, or its last signals would be taken for the new view's.
    WebKitWebView* old = c.view;
    // The new view starts at the child's first address, not at the page the old one had reached.
    make_child_view(c, w->overlay);
    g_signal_handlers_disconnect_by_data(old, &c);
    gtk_widget_destroy(GTK_WIDGET(old));
    return;
  }
  wexa_app::logs::info(LOG_TARGET, "page reloaded after its web process ended", {{"window", c.label}});
  if (webkit_web_view_get_uri(c.view))
    webkit_web_view_reload(c.view);
  else
    webkit_web_view_load_uri(c.view, c.url.c_str());
}

// ---- the page's window commands

Answer Windows::command(const Caller& caller, const std::string& command) {
  Win* w = find(caller.window);
  if (!w) return Answer::reject("no such window");
  GtkWindow* window = w->window;
  // The page's command brings no GDK event with it, so the pointer's place on the screen is read
  // from the device and the drag begins as if button 1 were held there.
  if (command == "start_dragging") {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
  } else if (w->plan.resizable && w->plan.maximizable) {
    if (gtk_window_is_maximized(window))
      gtk_window_unmaximize(window);
    else
      gtk_window_maximize(window);
  }
  return Answer::value("null");
}

// ---- child views

std::optional<std::string> Windows::add_child_view(const std::string& window, wexa_app::shell::ChildView plan) {
  Win* w = find(window);
  if (!w) return "no window " + window;
  auto child = std::make_unique<Child>();
  child->windows = this;
  child->label = plan.label;
  child->window = window;
  child->url = std::move(plan.url);
  child->script = std::move(plan.script);
  child->where = rect(plan.where);
  child->on_navigation = std::move(plan.on_navigation);
  make_child_view(*child, w->overlay);
  children_.push_back(std::move(child));
  return std::nullopt;
}

void Windows::make_child_view(Child& c, GtkOverlay* overlay) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Runs in the top frame only, at document start, so before the page's own scripts. The text
  // stays in the child's record, since a view made anew needs it again.
  WebKitUserScript* script = webkit_user_script_new(c.script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  WebKitWebView* view = web_.new_view(content, false);
  // Gives up the reference taken above; the view holds its own.
  g_object_unref(content);
  c.view = view;
  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer child) -> gboolean {
                     return navigation_policy(decision, type, static_cast<Child*>(child)->on_navigation);
                   }),
                   &c);
  // No widget is returned, so a page that asks for a new window gets none.
  g_signal_connect(view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer child) {
                     auto* self = static_cast<Child*>(child);
                     self->windows->view_ended(*self, reason);
                   }),
                   &c);
  g_signal_connect(view, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer child) -> gboolean {
                     auto* self = static_cast<Child*>(child);
                     // A load that gives way to another navigation is reported as cancelled;
                     // counting it as failed would have a working view made anew. FALSE leaves
                     // WebKit to show its own error page.
                     if (!g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
                       self->windows->load_ended(*self, true);
                     return FALSE;
                   }),
                   &c);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer child) {
                     auto* self = static_cast<Child*>(child);
                     if (event == WEBKIT_LOAD_FINISHED) self->windows->load_ended(*self, false);
                   }),
                   &c);
  gtk_overlay_add_overlay(overlay, GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  // Loaded last, with every handler in place, so that the first navigation already passes the
  // policy and its outcome is heard.
  webkit_web_view_load_uri(view, c.url.c_str());
}

void Windows::place_child_view(const std::string& label, const wexa_app::shell::Slot& where) {
  for (auto& c : children_) {
    if (c->label != label) continue;
    c->where = rect(where);
    // The rectangle alone moves nothing: the resize makes the overlay ask child_position() again,
    // which hands out the new one.
    gtk_widget_queue_resize(GTK_WIDGET(c->view));
  }
}

void Windows::close_child_views(const std::string& prefix) {
  // The children leave the list before their widgets are destroyed, yet their records live until
  // this function returns, so a signal sent during the destruction still finds its child. An empty
  // prefix matches every child, whatever its window.
  std::vector<std::unique_ptr<Child>> going;
  std::erase_if(children_, [&](auto& c) {
    if (!c->label.starts_with(prefix)) return false;
    going.push_back(std::move(c));
    return true;
  });
  for (auto& c : going) gtk_widget_destroy(GTK_WIDGET(c->view));
}

gboolean Windows::child_position(GtkWidget* widget, GdkRectangle* where) {
  for (const auto& c : children_) {
    if (GTK_WIDGET(c->view) != widget) continue;
    *where = c->where;
    return TRUE;
  }
  // Not one of the child views: the overlay places the widget by its own rules.
  return FALSE;
}

}  // namespace wexa_platform::shell
