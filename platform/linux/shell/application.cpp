#include "platform/linux/shell/application.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "app/logs/log.hpp"
#include "app/shell/assets.hpp"
#include "app/shell/bridge.hpp"
#include "app/shell/url.hpp"
#include "core/json/value.hpp"
#include "core/sys/sys.hpp"
#include "platform/linux/notify/markup.hpp"
#include "platform/linux/shell/scripts.hpp"

namespace wexa_platform::shell {

namespace json = wexa_core::json;
using wexa_app::shell::Answer;
using wexa_app::shell::Caller;
using wexa_app::shell::MenuItem;
using wexa_app::shell::Notice;
using wexa_app::shell::WindowPlan;

namespace {

// The shell is the program's own: its lines go where the application's do.
constexpr const char* kTarget = "wexa_app::shell";
constexpr const char* kHandler = "wexa";

std::string js_string(std::string_view s) { return json::dump(json::Value(std::string(s))); }

class GtkDesktop;

struct Win {
  GtkDesktop* desktop = nullptr;
  WindowPlan plan;
  GtkWindow* window = nullptr;
  GtkOverlay* overlay = nullptr;
  WebKitWebView* view = nullptr;  // none while a hidden window's page is let go
  bool loaded = false;
  guint teardown = 0;
  // Events sent to this window alone wait here until its page greets the agent: a page built
  // anew (after a teardown, or a reload) has its listeners in place only then.
  bool greeted = false;
  std::deque<std::pair<std::string, std::string>> held;
};

// How often descriptors that libraries left inheritable are marked close-on-exec.
constexpr guint SEAL_EVERY_SECONDS = 5;

// At most this many events wait for a page that has not greeted yet; the oldest go first.
constexpr std::size_t HELD_EVENTS = 16;
// The front end's first call once its listeners are in place.
constexpr std::string_view HELLO = "connect_hello";

struct Child {
  std::string label;
  std::string window;
  WebKitWebView* view = nullptr;
  GdkRectangle where{};  // in the window's content area
  std::function<bool(const std::string&)> on_navigation;
};

class GtkDesktop final : public wexa_app::shell::Desktop {
 public:
  GtkDesktop(AppHooks hooks, AppOptions options)
      : hooks_(std::move(hooks)),
        options_(std::move(options)),
        store_(options_.data_folder),
        bridge_(store_, bridge_hooks()),
        nonce_(wexa_app::shell::make_nonce()) {}

  ~GtkDesktop() override {
    if (indicator_) g_object_unref(indicator_);
    if (context_) g_object_unref(context_);
  }

  RunEnd run() {
    if (!gtk_init_check(nullptr, nullptr)) {
      end_.code = 101;
      end_.cannot_start = "cannot open the display";
      return end_;
    }
    app_ = gtk_application_new(APPLICATION_ID, G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(app_, "startup", G_CALLBACK(+[](GApplication*, gpointer self) {
                       static_cast<GtkDesktop*>(self)->startup();
                     }),
                     this);
    g_signal_connect(app_, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                       static_cast<GtkDesktop*>(self)->activate();
                     }),
                     this);
    char name[] = "wexa";
    char* argv[] = {name, nullptr};
    int status = g_application_run(G_APPLICATION(app_), 1, argv);
    // The program lets go of the desktop first; work still queued, and anything posted from
    // now on, is dropped: the windows it was for are about to go.
    if (hooks_.loop_ended) hooks_.loop_ended();
    {
      std::lock_guard lock(queue_mu_);
      closed_ = true;
      queue_.clear();
      if (scheduled_) g_source_remove(drain_source_);
    }
    // Views and windows go before the application does.
    for (auto& [label, w] : windows_) {
      if (w->window) gtk_widget_destroy(GTK_WIDGET(w->window));
    }
    g_object_unref(app_);
    if (end_.setup_failed) return end_;
    if (!exit_code_ && status != 0) end_.code = status;
    return end_;
  }

  // ---- Desktop

  void post(std::function<void()> work) override {
    std::lock_guard lock(queue_mu_);
    if (closed_) return;
    queue_.push_back(std::move(work));
    if (scheduled_) return;
    scheduled_ = true;
    drain_source_ = g_idle_add_full(G_PRIORITY_DEFAULT, +[](gpointer self) -> gboolean {
      static_cast<GtkDesktop*>(self)->drain();
      return G_SOURCE_REMOVE;
    }, this, nullptr);
  }

  void emit(std::string event, std::string payload) override {
    post([this, event = std::move(event), payload = std::move(payload)] {
      for (auto& [label, w] : windows_) deliver(*w, event, payload);
    });
  }

  void emit_to(std::string label, std::string event, std::string payload) override {
    post([this, label = std::move(label), event = std::move(event), payload = std::move(payload)] {
      auto it = windows_.find(label);
      if (it == windows_.end()) return;
      Win& w = *it->second;
      if (w.greeted) {
        deliver(w, event, payload);
        return;
      }
      if (w.held.size() == HELD_EVENTS) w.held.pop_front();
      w.held.emplace_back(event, payload);
    });
  }

  void open_window(WindowPlan plan) override {
    post([this, plan = std::move(plan)] {
      if (auto it = windows_.find(plan.label); it != windows_.end()) {
        show_now(plan.label);
        return;
      }
      make_window(plan);
      if (plan.visible) show_now(plan.label);
    });
  }

  void show(std::string label) override {
    post([this, label = std::move(label)] { show_now(label); });
  }

  void hide(std::string label) override {
    post([this, label = std::move(label)] {
      if (auto it = windows_.find(label); it != windows_.end()) {
        gtk_widget_hide(GTK_WIDGET(it->second->window));
        maybe_tear_down(*it->second);
      }
    });
  }

  void close(std::string label) override {
    post([this, label = std::move(label)] {
      if (auto it = windows_.find(label); it != windows_.end()) gtk_window_close(it->second->window);
    });
  }

  void set_tray(std::string tooltip, std::string title, std::vector<MenuItem> menu) override {
    post([this, tooltip = std::move(tooltip), title = std::move(title), menu = std::move(menu)] {
      tray_now(tooltip, title, menu);
    });
  }

  void notify(Notice notice) override {
    post([this, notice = std::move(notice)] { notify_now(notice); });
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
  // ---- start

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

    watch_tray_host();
    make_context();
    make_window(wexa_app::shell::main_window());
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

  void make_context() {
    if (!options_.automation) ::unsetenv("WEBKIT_INSPECTOR_SERVER");
    context_ = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(
        context_, "wexa",
        +[](WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkDesktop*>(self)->serve(request); },
        this, nullptr);
    // A web process starts with every descriptor of this process that is not close-on-exec;
    // the web view's library leaves some of its own so (its memory monitor's files, opened
    // on a thread of its own at any time): they are marked before each start, and every few
    // seconds for the processes started otherwise.
    g_signal_connect(context_, "initialize-web-extensions",
                     G_CALLBACK(+[](WebKitWebContext*, gpointer) { wexa_core::sys::seal_descriptors(); }), nullptr);
    g_timeout_add_seconds(SEAL_EVERY_SECONDS, +[](gpointer) -> gboolean {
      wexa_core::sys::seal_descriptors();
      return G_SOURCE_CONTINUE;
    }, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, "wexa");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "wexa");
    if (options_.automation) {
      webkit_web_context_set_automation_allowed(context_, TRUE);
      g_signal_connect(context_, "automation-started",
                       G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                         static_cast<GtkDesktop*>(self)->automation_started(session);
                       }),
                       this);
    }
  }

  void automation_started(WebKitAutomationSession* session) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "wexa");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                       auto* d = static_cast<GtkDesktop*>(self);
                       auto it = d->windows_.find("main");
                       return it == d->windows_.end() ? nullptr : it->second->view;
                     }),
                     this);
  }

  // ---- the shell's own scheme

  void serve(WebKitURISchemeRequest* request) {
    auto url = wexa_app::shell::parse_url(webkit_uri_scheme_request_get_uri(request));
    if (!url || !url->host || *url->host != "localhost") {
      GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not a page of the front end");
      webkit_uri_scheme_request_finish_error(request, e);
      g_error_free(e);
      return;
    }
    std::string path = url->path.empty() ? "/" : url->path;
    if (char* decoded = g_uri_unescape_string(path.c_str(), nullptr)) {
      path = decoded;
      g_free(decoded);
    }
    const auto& table = wexa_app::shell::embedded();
    const auto* asset = wexa_app::shell::lookup(table, path, [](std::string_view key) {
      wexa_app::logs::debug(kTarget, "asset not found", {{"key", key}});
    });
    std::optional<std::string> bytes = asset ? wexa_app::shell::inflate(*asset) : std::nullopt;
    if (!bytes) {
      GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found");
      webkit_uri_scheme_request_finish_error(request, e);
      g_error_free(e);
      return;
    }
    std::string_view type = wexa_app::shell::content_type(asset->key);
    auto* data = new std::string(std::move(*bytes));
    GBytes* gbytes = g_bytes_new_with_free_func(data->data(), data->size(),
                                                +[](gpointer p) { delete static_cast<std::string*>(p); }, data);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(gbytes)));
    webkit_uri_scheme_response_set_content_type(response, std::string(type).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (type == "text/html") {
      soup_message_headers_append(headers, "Content-Security-Policy",
                                  wexa_app::shell::policy(table, asset->key, nonce_).c_str());
    }
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "wexa://localhost");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(gbytes);
  }

  // ---- windows

  // A page whose certificate the build's own CA signed for its host is allowed for that host
  // and loaded again; any other TLS failure stays a failure.
  gboolean trust_own_ca(WebKitWebView* view, const char* uri, GTlsCertificate* cert) {
    GError* error = nullptr;
    GTlsDatabase* db = g_tls_file_database_new(options_.trusted_ca.c_str(), &error);
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    bool ok = false;
    if (db && parsed && g_uri_get_host(parsed)) {
      const char* host = g_uri_get_host(parsed);
      int port = g_uri_get_port(parsed);
      GSocketConnectable* identity = g_network_address_new(host, static_cast<guint16>(port > 0 ? port : 443));
      GTlsCertificateFlags flags = g_tls_database_verify_chain(db, cert, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER,
                                                               identity, nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr,
                                                               &error);
      g_object_unref(identity);
      if (!error && flags == 0) {
        webkit_web_context_allow_tls_certificate_for_host(context_, cert, host);
        webkit_web_view_load_uri(view, uri);
        ok = true;
      }
    }
    g_clear_error(&error);
    if (parsed) g_uri_unref(parsed);
    if (db) g_object_unref(db);
    return ok ? TRUE : FALSE;
  }

  WebKitWebView* new_view(WebKitUserContentManager* content, bool automated) {
    // The view may start the web view's network process too (which has no signal of its own).
    wexa_core::sys::seal_descriptors();
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                              content, "is-controlled-by-automation", automated ? TRUE : FALSE,
                                              nullptr));
    if (!options_.trusted_ca.empty()) {
      g_signal_connect(view, "load-failed-with-tls-errors",
                       G_CALLBACK(+[](WebKitWebView* v, gchar* uri, GTlsCertificate* cert, GTlsCertificateFlags,
                                      gpointer self) -> gboolean {
                         return static_cast<GtkDesktop*>(self)->trust_own_ca(v, uri, cert);
                       }),
                       this);
    }
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, options_.automation ? TRUE : FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    return view;
  }

  // The front end's view of a window, loading its page. A hidden window's view may be torn
  // down to give its web process back and is made again when the window shows.
  void make_view(Win& w) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new(shell_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    if (options_.automation) {
      WebKitUserScript* problems = webkit_user_script_new(PROBLEMS_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, problems);
      webkit_user_script_unref(problems);
    }
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandler, nullptr);
    g_signal_connect(content, "script-message-with-reply-received::wexa",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer win) -> gboolean {
                       auto* self = static_cast<Win*>(win);
                       return self->desktop->message(*self, value, reply);
                     }),
                     &w);
    // Under the test switch a driver reaches the front end's own windows, the block window too.
    w.view = new_view(content, options_.automation && (w.plan.label == "main" || w.plan.label == "block"));
    g_object_unref(content);
    g_signal_connect(w.view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer win) -> gboolean {
                       return static_cast<Win*>(win)->desktop->decide(*static_cast<Win*>(win), decision, type);
                     }),
                     &w);
    g_signal_connect(w.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer win) {
                       auto* self = static_cast<Win*>(win);
                       if (event == WEBKIT_LOAD_STARTED) self->greeted = false;
                       if (event != WEBKIT_LOAD_FINISHED) return;
                       wexa_app::logs::info(kTarget, "page loaded", {{"window", self->plan.label}});
                       self->loaded = true;
                       self->desktop->maybe_tear_down(*self);
                     }),
                     &w);
    g_signal_connect(w.view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer win) {
                       gtk_window_close(static_cast<Win*>(win)->window);
                     }),
                     &w);
    gtk_container_add(GTK_CONTAINER(w.overlay), GTK_WIDGET(w.view));
    gtk_widget_show(GTK_WIDGET(w.view));
    std::string page = w.plan.page.starts_with("/") ? w.plan.page : "/" + w.plan.page;
    w.loaded = false;
    w.greeted = false;
    webkit_web_view_load_uri(w.view, ("wexa://localhost" + page).c_str());
  }

  // A hidden window whose page has run (and greeted the agent) keeps no view: after
  // teardown_seconds it goes, with its web process. Not while children (the challenge view)
  // live over it.
  void maybe_tear_down(Win& w) {
    if (options_.teardown_seconds == 0 || !w.plan.hide_on_close || !w.view || !w.loaded || !w.greeted) return;
    if (gtk_widget_get_visible(GTK_WIDGET(w.window))) return;
    if (w.teardown) g_source_remove(w.teardown);
    w.teardown = g_timeout_add_seconds(options_.teardown_seconds, +[](gpointer win) -> gboolean {
      auto* self = static_cast<Win*>(win);
      self->teardown = 0;
      self->desktop->tear_down(*self);
      return G_SOURCE_REMOVE;
    }, &w);
  }

  void tear_down(Win& w) {
    if (!w.view || gtk_widget_get_visible(GTK_WIDGET(w.window))) return;
    for (const auto& c : children_) {
      if (c->window == w.plan.label) return;
    }
    wexa_app::logs::debug(kTarget, "hidden page let go", {{"window", w.plan.label}});
    gtk_widget_destroy(GTK_WIDGET(w.view));
    w.view = nullptr;
  }

  void make_window(const WindowPlan& plan) {
    auto w = std::make_unique<Win>();
    w->desktop = this;
    w->plan = plan;
    w->window = GTK_WINDOW(gtk_application_window_new(app_));
    gtk_window_set_title(w->window, plan.title.c_str());
    gtk_window_set_default_size(w->window, plan.width, plan.height);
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

    w->overlay = GTK_OVERLAY(gtk_overlay_new());
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->overlay));
    gtk_widget_show(GTK_WIDGET(w->overlay));
    g_signal_connect(w->overlay, "get-child-position",
                     G_CALLBACK(+[](GtkOverlay*, GtkWidget* child, GdkRectangle* rect, gpointer self) -> gboolean {
                       return static_cast<GtkDesktop*>(self)->challenge_position(child, rect);
                     }),
                     this);
    g_signal_connect(w->window, "delete-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer win) -> gboolean {
                       auto* self = static_cast<Win*>(win);
                       if (!self->plan.hide_on_close) return FALSE;
                       gtk_widget_hide(widget);
                       self->desktop->maybe_tear_down(*self);
                       return TRUE;
                     }),
                     w.get());
    g_signal_connect(w->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer win) {
                       auto* self = static_cast<Win*>(win);
                       if (self->teardown) g_source_remove(self->teardown);
                       self->teardown = 0;
                       self->view = nullptr;
                       self->desktop->destroyed(self->plan.label);
                     }),
                     w.get());
    make_view(*w);
    windows_[plan.label] = std::move(w);
  }

  void destroyed(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    std::erase_if(children_, [&](const auto& c) { return c->window == label; });
    // The record goes after the signal has run to its end.
    auto* keep = it->second.release();
    windows_.erase(it);
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, +[](gpointer p) -> gboolean {
      delete static_cast<Win*>(p);
      return G_SOURCE_REMOVE;
    }, keep, nullptr);
    if (hooks_.window_destroyed) hooks_.window_destroyed(label);
  }

  void show_now(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    Win& w = *it->second;
    GtkWindow* window = w.window;
    if (w.teardown) {
      g_source_remove(w.teardown);
      w.teardown = 0;
    }
    if (!w.view) make_view(w);
    gtk_window_deiconify(window);
    gtk_widget_show(GTK_WIDGET(window));
    gtk_window_present(window);
  }

  // ---- commands and events

  bool local_page(WebKitWebView* view) {
    if (!view) return false;
    const char* uri = webkit_web_view_get_uri(view);
    return uri && hooks_.own_page && hooks_.own_page(uri);
  }

  gboolean message(Win& w, JSCValue* value, WebKitScriptMessageReply* reply) {
    auto text = [&](const char* name) {
      JSCValue* v = jsc_value_object_get_property(value, name);
      std::string out;
      if (v && jsc_value_is_string(v)) {
        char* s = jsc_value_to_string(v);
        out = s;
        g_free(s);
      }
      if (v) g_object_unref(v);
      return out;
    };
    Caller caller{w.plan.label, w.plan.label, local_page(w.view)};
    std::string command = text("command"), args = text("args");
    if (command == HELLO && !w.greeted && caller.local) {
      w.greeted = true;
      for (auto& [event, payload] : std::exchange(w.held, {})) deliver(w, event, payload);
      maybe_tear_down(w);
    }
    webkit_script_message_reply_ref(reply);
    JSCContext* js = jsc_value_get_context(value);
    g_object_ref(js);
    // The reply may come from any thread; it is returned on the main loop, once.
    auto once = std::make_shared<std::once_flag>();
    bridge_.call(caller, command, args, [this, reply, js, once](Answer answer) {
      std::call_once(*once, [&] {
        post([reply, js, answer = std::move(answer)] {
          std::string wire = answer.ok ? "{\"ok\":true,\"value\":" + answer.text + "}"
                                       : "{\"ok\":false,\"error\":" + js_string(answer.text) + "}";
          JSCValue* v = jsc_value_new_string(js, wire.c_str());
          webkit_script_message_reply_return_value(reply, v);
          g_object_unref(v);
          webkit_script_message_reply_unref(reply);
          g_object_unref(js);
        });
      });
    });
    return TRUE;
  }

  void deliver(Win& w, const std::string& event, const std::string& payload) {
    // Only the front end's own pages hear the program's events.
    if (!local_page(w.view)) return;
    auto parsed = json::parse(payload);
    if (!parsed) return;
    std::string script = "window.dispatchEvent(new CustomEvent('wexa:native',{detail:{event:" + js_string(event) +
                         ",payload:" + json::dump(*parsed) + "}}));";
    webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  void drain() {
    for (;;) {
      std::deque<std::function<void()>> work;
      {
        std::lock_guard lock(queue_mu_);
        if (queue_.empty()) {
          scheduled_ = false;
          return;
        }
        work.swap(queue_);
      }
      for (auto& f : work) f();
    }
  }

  wexa_app::shell::BridgeHooks bridge_hooks() {
    wexa_app::shell::BridgeHooks h;
    h.commands = hooks_.commands;
    h.window = [this](const Caller& caller, const std::string& command) { return window_command(caller, command); };
    h.open_url = [](const std::string& url) {
      GError* error = nullptr;
      gboolean ok = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error);
      if (error) {
        wexa_app::logs::info(kTarget, "cannot open address", {{"error", std::string_view(error->message)}});
        g_error_free(error);
      }
      return ok == TRUE;
    };
    return h;
  }

  Answer window_command(const Caller& caller, const std::string& command) {
    auto it = windows_.find(caller.window);
    if (it == windows_.end()) return Answer::reject("no such window");
    GtkWindow* window = it->second->window;
    if (command == "start_dragging") {
      GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
      GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
      int x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
    } else if (it->second->plan.resizable && it->second->plan.maximizable) {
      if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
      else gtk_window_maximize(window);
    }
    return Answer::value("null");
  }

  // ---- the navigation guard and the child views

  static std::optional<std::string> target_of(WebKitPolicyDecision* decision) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    return uri ? std::optional<std::string>(uri) : std::nullopt;
  }

  // Navigations pass the filter; no page opens a window of its own.
  static gboolean filter(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                         const std::function<bool(const std::string&)>& allow) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto uri = target_of(decision);
    if (uri && (!allow || allow(*uri))) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  gboolean decide(Win& w, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    return filter(decision, type, [&](const std::string& uri) {
      bool ok = !hooks_.navigation || hooks_.navigation(w.plan.label, uri);
      if (!ok) wexa_app::logs::debug(kTarget, "navigation refused", {{"window", w.plan.label}});
      return ok;
    });
  }

  bool has_window(const std::string& label) override { return windows_.contains(label); }

  std::optional<std::string> add_child_view(const std::string& window, wexa_app::shell::ChildView plan) override {
    auto it = windows_.find(window);
    if (it == windows_.end()) return "no window " + window;
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new(plan.script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    WebKitWebView* view = new_view(content, false);
    g_object_unref(content);
    auto child = std::make_unique<Child>();
    child->label = plan.label;
    child->window = window;
    child->view = view;
    child->where = rect(plan.x, plan.y, plan.width, plan.height);
    child->on_navigation = std::move(plan.on_navigation);
    g_signal_connect(view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer c) -> gboolean {
                       return filter(decision, type, static_cast<Child*>(c)->on_navigation);
                     }),
                     child.get());
    g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                       return nullptr;
                     }),
                     nullptr);
    gtk_overlay_add_overlay(it->second->overlay, GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    webkit_web_view_load_uri(view, plan.url.c_str());
    children_.push_back(std::move(child));
    return std::nullopt;
  }

  static GdkRectangle rect(double x, double y, double w, double h) {
    return GdkRectangle{static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h)};
  }

  void place_child_view(const std::string& label, double x, double y, double width, double height) override {
    for (auto& c : children_) {
      if (c->label != label) continue;
      c->where = rect(x, y, width, height);
      gtk_widget_queue_resize(GTK_WIDGET(c->view));
    }
  }

  void close_child_views(const std::string& prefix) override {
    std::vector<std::unique_ptr<Child>> going;
    std::erase_if(children_, [&](auto& c) {
      if (!c->label.starts_with(prefix)) return false;
      going.push_back(std::move(c));
      return true;
    });
    for (auto& c : going) gtk_widget_destroy(GTK_WIDGET(c->view));
  }

  gboolean challenge_position(GtkWidget* widget, GdkRectangle* where) {
    for (const auto& c : children_) {
      if (GTK_WIDGET(c->view) != widget) continue;
      *where = c->where;
      return TRUE;
    }
    return FALSE;
  }

  // ---- tray and notifications

  // The tray shows only where a panel hosts status items; without one the program runs on
  // without it and puts it up when a host appears.
  void watch_tray_host() {
    g_bus_watch_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
                     +[](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
                       auto* d = static_cast<GtkDesktop*>(self);
                       d->tray_host_ = true;
                       if (d->tray_set_) d->tray_now(d->tray_tooltip_, d->tray_title_, d->tray_items_);
                     },
                     nullptr, this, nullptr);
  }

  void tray_now(const std::string& tooltip, const std::string& title, const std::vector<MenuItem>& items) {
    if (&items != &tray_items_) {
      tray_tooltip_ = tooltip;
      tray_title_ = title;
      tray_items_ = items;
    }
    tray_set_ = true;
    if (!tray_host_) return;
    if (!indicator_) {
      std::string dir = icon_folder();
      indicator_ = app_indicator_new_with_path("wexa", "wexa-symbolic", APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                               dir.c_str());
      app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    }
    app_indicator_set_title(indicator_, tooltip.c_str());
    app_indicator_set_label(indicator_, title.c_str(), title.c_str());
    GtkWidget* menu = gtk_menu_new();
    for (const auto& item : items) {
      GtkWidget* mi;
      if (item.id.empty()) {
        mi = gtk_separator_menu_item_new();
      } else {
        mi = gtk_menu_item_new_with_label(item.text.c_str());
        gtk_widget_set_sensitive(mi, item.enabled);
        g_object_set_data_full(G_OBJECT(mi), "wexa-id", g_strdup(item.id.c_str()), g_free);
        g_signal_connect(mi, "activate", G_CALLBACK(+[](GtkMenuItem* m, gpointer self) {
                           auto* d = static_cast<GtkDesktop*>(self);
                           const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(m), "wexa-id"));
                           if (d->hooks_.tray_menu && id) d->hooks_.tray_menu(id);
                         }),
                         this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
    }
    gtk_widget_show_all(menu);
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
  }

  // The tray's picture, written once where the indicator can load it by name.
  std::string icon_folder() {
    std::string dir = (std::filesystem::path(g_get_user_cache_dir()) / APPLICATION_ID / "icons").string();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    GError* error = nullptr;
    std::string file = dir + "/wexa-symbolic.svg";
    if (!g_file_set_contents(file.c_str(), TRAY_ICON_SVG, -1, &error)) {
      wexa_app::logs::warn(kTarget, "tray icon not written", {{"error", std::string_view(error->message)}});
      g_error_free(error);
    }
    return dir;
  }

  std::optional<bool> reads_markup_;  // the notification server's "body-markup", once known

  void notify_now(const Notice& notice) {
    if (!notify_is_initted()) notify_init("Wexa");
    // Names that parents typed go into the body: escaped when the server reads markup there.
    if (!reads_markup_) reads_markup_ = notify::server_reads_markup();
    std::string body = notify::body_text(notice.body, reads_markup_.value_or(false));
    NotifyNotification* n = notify_notification_new(notice.title.c_str(), body.c_str(), nullptr);
    notify_notification_set_app_name(n, "Wexa");
    struct Data {
      GtkDesktop* self;
      std::optional<std::string> ask;
    };
    auto action = +[](NotifyNotification*, char* id, gpointer p) {
      auto* d = static_cast<Data*>(p);
      if (d->self->hooks_.notification) d->self->hooks_.notification(id, d->ask);
    };
    auto drop = +[](gpointer p) { delete static_cast<Data*>(p); };
    const char* open = notice.open_label.empty() ? "Open Wexa" : notice.open_label.c_str();
    notify_notification_add_action(n, "default", open, NOTIFY_ACTION_CALLBACK(action), new Data{this, notice.ask}, drop);
    if (notice.ask) {
      notify_notification_add_action(n, "ask", notice.ask_label.empty() ? "Ask for more time" : notice.ask_label.c_str(),
                                     NOTIFY_ACTION_CALLBACK(action), new Data{this, notice.ask}, drop);
    }
    // The notification stays alive until the server closes it, so its actions can arrive.
    g_signal_connect(n, "closed", G_CALLBACK(+[](NotifyNotification* self, gpointer) { g_object_unref(self); }),
                     nullptr);
    GError* error = nullptr;
    if (!notify_notification_show(n, &error)) {
      wexa_app::logs::info(kTarget, "notification not shown", {{"error", std::string_view(error ? error->message : "")}});
      if (error) g_error_free(error);
      g_object_unref(n);
    }
  }

  AppHooks hooks_;
  AppOptions options_;
  wexa_app::shell::Store store_;
  wexa_app::shell::Bridge bridge_;
  std::string nonce_;
  GtkApplication* app_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  AppIndicator* indicator_ = nullptr;
  bool tray_host_ = false;
  bool tray_set_ = false;
  std::string tray_tooltip_, tray_title_;
  std::vector<MenuItem> tray_items_;
  std::map<std::string, std::unique_ptr<Win>> windows_;
  std::vector<std::unique_ptr<Child>> children_;
  std::mutex queue_mu_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;
  guint drain_source_ = 0;
  bool closed_ = false;  // the event loop has ended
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
