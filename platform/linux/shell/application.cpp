#include "platform/linux/shell/application.hpp"

#include <gtk/gtk.h>

#include <deque>
#include <mutex>
#include <string_view>
#include <utility>

#include "app/logs/log.hpp"
#include "app/shell/bridge.hpp"
#include "platform/linux/notify/client.hpp"
#include "platform/linux/shell/display.hpp"
#include "platform/linux/shell/scheme.hpp"
#include "platform/linux/shell/tray.hpp"
#include "platform/linux/shell/views.hpp"
#include "platform/linux/shell/windows.hpp"

namespace wexa_platform::shell {

using wexa_app::shell::Caller;
using wexa_app::shell::MenuItem;
using wexa_app::shell::Notice;
using wexa_app::shell::WindowPlan;

namespace {

// Work handed to the main loop from any thread, run there in the order it came.
class PostQueue {
 public:
  void post(std::function<void()> work) {
    std::lock_guard lock(mu_);
    if (closed_) return;
    queue_.push_back(std::move(work));
    if (scheduled_) return;
    scheduled_ = true;
    source_ = g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer self) -> gboolean {
          static_cast<PostQueue*>(self)->drain();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }

  // The event loop has ended: work still queued, and anything posted from now on, is dropped.
  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    queue_.clear();
    if (scheduled_) g_source_remove(source_);
  }

 private:
  void drain() {
    for (;;) {
      std::deque<std::function<void()>> work;
      {
        std::lock_guard lock(mu_);
        if (queue_.empty()) {
          scheduled_ = false;
          return;
        }
        work.swap(queue_);
      }
      for (auto& f : work) f();
    }
  }

  std::mutex mu_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;
  guint source_ = 0;
  bool closed_ = false;
};

// An address opened outside the program, in the default browser or mail program.
bool open_outside(const std::string& url) {
  GError* error = nullptr;
  gboolean ok = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error);
  if (error) {
    wexa_app::logs::info(LOG_TARGET, "cannot open address", {{"error", std::string_view(error->message)}});
    g_error_free(error);
  }
  return ok == TRUE;
}

// The desktop on GTK: the application's life, the queue to its main loop, and the parts
// that every call of the desktop goes to.
class GtkDesktop final : public wexa_app::shell::Desktop {
 public:
  GtkDesktop(AppHooks hooks, AppOptions options)
      : hooks_(std::move(hooks)),
        options_(std::move(options)),
        store_(options_.data_folder),
        bridge_(store_, bridge_hooks()),
        web_(options_),
        views_(hooks_, options_, web_, bridge_, *this),
        windows_(options_, web_, views_, hooks_.window_destroyed),
        tray_(hooks_.tray_menu),
        notices_(hooks_.notification) {}

  RunEnd run() {
    if (!gtk_init_check(nullptr, nullptr)) {
      end_.code = 101;
      end_.cannot_start = "cannot open the display";
      return end_;
    }
    watch_display(gdk_display_get_default(), hooks_.display_lost);
    app_ = gtk_application_new(APPLICATION_ID, G_APPLICATION_DEFAULT_FLAGS);
    windows_.start(app_);
    g_signal_connect(app_, "startup",
                     G_CALLBACK(+[](GApplication*, gpointer self) { static_cast<GtkDesktop*>(self)->startup(); }),
                     this);
    g_signal_connect(app_, "activate",
                     G_CALLBACK(+[](GApplication*, gpointer self) { static_cast<GtkDesktop*>(self)->activate(); }),
                     this);
    char name[] = "wexa";
    char* argv[] = {name, nullptr};
    int status = g_application_run(G_APPLICATION(app_), 1, argv);
    // The program lets go of the desktop first; work still queued, and anything posted from
    // now on, is dropped: the windows it was for are about to go.
    if (hooks_.loop_ended) hooks_.loop_ended();
    queue_.close();
    // Views and windows go before the application does.
    windows_.destroy_all();
    g_object_unref(app_);
    if (end_.setup_failed) return end_;
    if (!exit_code_ && status != 0) end_.code = status;
    return end_;
  }

  // ---- Desktop

  void post(std::function<void()> work) override { queue_.post(std::move(work)); }

  void emit(std::string event, std::string payload) override {
    post([this, event = std::move(event), payload = std::move(payload)] {
      Event e(event, payload);
      windows_.each([&](Win& w) { views_.deliver(w, e); });
    });
  }

  void emit_canonical(std::string event, std::string payload) override {
    post([this, event = std::move(event), payload = std::move(payload)] {
      Event e(event, payload, Event::Payload::Canonical);
      windows_.each([&](Win& w) { views_.deliver(w, e); });
    });
  }

  void emit_to(std::string label, std::string event, std::string payload) override {
    post([this, label = std::move(label), event = std::move(event), payload = std::move(payload)]() mutable {
      if (Win* w = windows_.find(label)) views_.send(*w, std::move(event), std::move(payload));
    });
  }

  void open_window(WindowPlan plan) override {
    post([this, plan = std::move(plan)] { windows_.open(plan); });
  }
  void show(std::string label) override {
    post([this, label = std::move(label)] { windows_.show(label); });
  }
  void hide(std::string label) override {
    post([this, label = std::move(label)] { windows_.hide(label); });
  }
  void close(std::string label) override {
    post([this, label = std::move(label)] { windows_.close(label); });
  }

  bool has_window(const std::string& label) override { return windows_.has(label); }
  std::optional<std::string> add_child_view(const std::string& window, wexa_app::shell::ChildView plan) override {
    return windows_.add_child_view(window, std::move(plan));
  }
  void place_child_view(const std::string& label, const wexa_app::shell::Slot& where) override {
    windows_.place_child_view(label, where);
  }
  void close_child_views(const std::string& prefix) override { windows_.close_child_views(prefix); }

  void set_tray(std::string tooltip, std::string title, std::vector<MenuItem> menu) override {
    post([this, tooltip = std::move(tooltip), title = std::move(title), menu = std::move(menu)]() mutable {
      tray_.set(std::move(tooltip), std::move(title), std::move(menu));
    });
  }

  void notify(Notice notice) override {
    post([this, notice = std::move(notice)] { notices_.show(notice); });
  }

  void exit(int code) override {
    post([this, code] {
      exit_code_ = true;
      end_.code = code;
      g_application_quit(G_APPLICATION(app_));
    });
  }

  void restart() override {
    post([this] {
      end_.restart = true;
      exit_code_ = true;
      g_application_quit(G_APPLICATION(app_));
    });
  }

 private:
  void startup() {
    // The application lives on with no window shown: the tray is its face.
    g_application_hold(G_APPLICATION(app_));
    GSimpleAction* quit = g_simple_action_new("quit", nullptr);
    g_signal_connect(quit, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer self) {
                       static_cast<GtkDesktop*>(self)->quit_requested();
                     }),
                     this);
    g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(quit));
    g_object_unref(quit);

    tray_.watch_host();
    web_.start([this]() -> WebKitWebView* {
      Win* main = windows_.find("main");
      return main ? main->view : nullptr;
    });
    windows_.make(wexa_app::shell::main_window());
    if (hooks_.setup) {
      auto done = hooks_.setup(*this);
      if (!done) {
        end_.setup_failed = done.error();
        g_application_quit(G_APPLICATION(app_));
      }
    }
  }

  void activate() {
    // The first activation is this start's own; every later one is another launch.
    if (activations_++ == 0) return;
    if (hooks_.second_launch) hooks_.second_launch();
  }

  void quit_requested() {
    if (!hooks_.may_quit || hooks_.may_quit()) g_application_quit(G_APPLICATION(app_));
  }

  wexa_app::shell::BridgeHooks bridge_hooks() {
    wexa_app::shell::BridgeHooks h;
    h.commands = hooks_.commands;
    h.window = [this](const Caller& caller, const std::string& command) { return windows_.command(caller, command); };
    h.open_url = open_outside;
    return h;
  }

  AppHooks hooks_;
  AppOptions options_;
  wexa_app::shell::Store store_;
  wexa_app::shell::Bridge bridge_;
  Web web_;
  Views views_;
  wexa_platform::shell::Windows windows_;  // (the base classes hold names alike)
  wexa_platform::shell::Tray tray_;
  notify::Client notices_;
  PostQueue queue_;
  GtkApplication* app_ = nullptr;
  int activations_ = 0;
  bool exit_code_ = false;
  RunEnd end_;
};

}  // namespace

RunEnd run(AppHooks hooks, AppOptions options) {
  GtkDesktop desktop(std::move(hooks), std::move(options));
  return desktop.run();
}

}  // namespace wexa_platform::shell
