#include "platform/linux/shell/views.hpp"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

#include "app/logs/log.hpp"
#include "core/json/value.hpp"
#include "platform/linux/shell/scheme.hpp"
#include "platform/linux/shell/scripts.hpp"
#include "platform/linux/shell/windows.hpp"

namespace wexa_platform::shell {

namespace json = wexa_core::json;
using wexa_app::shell::Answer;
using wexa_app::shell::Caller;

namespace {

// The script message handler of the front end's pages.
constexpr const char* HANDLER = "wexa";
// At most this many events wait for a page that has not greeted yet; the oldest go first.
constexpr std::size_t HELD_EVENTS = 16;
// The front end's first call once its listeners are in place.
constexpr std::string_view HELLO = "connect_hello";
// The shell script's word that the page shows its first content (DRAWN_SCRIPT).
constexpr const char* DRAWN = "wexaDrawn";

std::string js_string(std::string_view s) { return json::dump(json::Value(std::string(s))); }

std::optional<std::string> navigation_target(WebKitPolicyDecision* decision) {
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? std::optional<std::string>(uri) : std::nullopt;
}

}  // namespace

// ---- events

const std::string* Event::script() {
  if (!written_) {
    written_ = true;
    auto write = [&](std::string_view payload) {
      constexpr std::string_view head = "window.dispatchEvent(new CustomEvent('wexa:native',{detail:{event:";
      constexpr std::string_view middle = ",payload:", tail = "}}));";
      std::string name = js_string(name_);
      std::string& out = script_.emplace();
      out.reserve(head.size() + name.size() + middle.size() + payload.size() + tail.size());
      out.append(head).append(name).append(middle).append(payload).append(tail);
    };
    if (form_ == Payload::Canonical) {
      if (json::one_value(payload_)) write(payload_);
    } else if (auto parsed = json::parse(payload_)) {
      write(json::dump(*parsed));
    }
  }
  return script_ ? &*script_ : nullptr;
}

void Views::deliver(Win& w, Event& event) {
  // Only the front end's own pages hear the program's events.
  if (!local_page(w.view)) return;
  const std::string* script = event.script();
  if (!script) return;
  webkit_web_view_evaluate_javascript(w.view, script->c_str(), static_cast<gssize>(script->size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void Views::send(Win& w, std::string event, std::string payload) {
  if (w.greeted) {
    Event e(event, payload);
    deliver(w, e);
    return;
  }
  if (w.held.size() == HELD_EVENTS) w.held.pop_front();
  w.held.emplace_back(std::move(event), std::move(payload));
}

bool Views::local_page(WebKitWebView* view) const {
  if (!view) return false;
  const char* uri = webkit_web_view_get_uri(view);
  return uri && hooks_.own_page && hooks_.own_page(uri);
}

// ---- views

Views::Views(const AppHooks& hooks, const AppOptions& options, Web& web, wexa_app::shell::Bridge& bridge,
             wexa_app::shell::Desktop& desktop)
    : hooks_(hooks), options_(options), web_(web), bridge_(bridge), desktop_(desktop) {}

// A hidden window's view may be torn down to give its web process back and is made again
// when the window shows.
void Views::make(Win& w) {
  w.views = this;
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
  webkit_user_content_manager_register_script_message_handler_with_reply(content, HANDLER, nullptr);
  WebKitUserScript* drawn = webkit_user_script_new(DRAWN_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, drawn);
  webkit_user_script_unref(drawn);
  webkit_user_content_manager_register_script_message_handler(content, DRAWN);
  g_signal_connect(content, "script-message-received::wexaDrawn",
                   G_CALLBACK(+[](WebKitUserContentManager*, gpointer, gpointer win) {
                     auto* self = static_cast<Win*>(win);
                     if (self->views->local_page(self->view)) self->windows->drawn(*self);
                   }),
                   &w);
  g_signal_connect(content, "script-message-with-reply-received::wexa",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer win) -> gboolean {
                     auto* self = static_cast<Win*>(win);
                     return self->views->message(*self, value, reply);
                   }),
                   &w);
  // Under the test switch a driver reaches the front end's own windows, the block window too.
  w.view = web_.new_view(content, options_.automation && (w.plan.label == "main" || w.plan.label == "block"));
  g_object_unref(content);
  g_signal_connect(w.view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer win) -> gboolean {
                     auto* self = static_cast<Win*>(win);
                     return self->views->decide(*self, decision, type);
                   }),
                   &w);
  g_signal_connect(w.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer win) {
                     auto* self = static_cast<Win*>(win);
                     if (event == WEBKIT_LOAD_STARTED) self->greeted = false;
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     wexa_app::logs::info(LOG_TARGET, "page loaded", {{"window", self->plan.label}});
                     self->loaded = true;
                     self->windows->load_ended(*self, false);
                     self->windows->maybe_tear_down(*self);
                   }),
                   &w);
  g_signal_connect(w.view, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer win) -> gboolean {
                     auto* self = static_cast<Win*>(win);
                     if (!g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
                       self->windows->load_ended(*self, true);
                     return FALSE;
                   }),
                   &w);
  // A web process that ends (a crash, a kill, its memory limit) leaves the view blank: the
  // window brings its page back.
  g_signal_connect(w.view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer win) {
                     auto* self = static_cast<Win*>(win);
                     self->windows->view_ended(*self, reason);
                   }),
                   &w);
  g_signal_connect(w.view, "close",
                   G_CALLBACK(+[](WebKitWebView*, gpointer win) { gtk_window_close(static_cast<Win*>(win)->window); }),
                   &w);
  gtk_container_add(GTK_CONTAINER(w.overlay), GTK_WIDGET(w.view));
  gtk_widget_show(GTK_WIDGET(w.view));
  std::string page = w.plan.page.starts_with("/") ? w.plan.page : "/" + w.plan.page;
  w.loaded = false;
  w.greeted = false;
  webkit_web_view_load_uri(w.view, ("wexa://localhost" + page).c_str());
}

// ---- script messages

gboolean Views::message(Win& w, JSCValue* value, WebKitScriptMessageReply* reply) {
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
    for (auto& [event, payload] : std::exchange(w.held, {})) {
      Event e(event, payload);
      deliver(w, e);
    }
    w.windows->maybe_tear_down(w);
  }
  webkit_script_message_reply_ref(reply);
  JSCContext* js = jsc_value_get_context(value);
  g_object_ref(js);
  // The reply may come from any thread; it is returned on the main loop, once.
  auto once = std::make_shared<std::once_flag>();
  bridge_.call(caller, command, args, [this, reply, js, once](Answer answer) {
    std::call_once(*once, [&] {
      desktop_.post([reply, js, answer = std::move(answer)] {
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

// ---- navigation policy

gboolean navigation_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                           const std::function<bool(const std::string&)>& allow) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto uri = navigation_target(decision);
  if (uri && (!allow || allow(*uri))) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean Views::decide(Win& w, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  return navigation_policy(decision, type, [&](const std::string& uri) {
    bool ok = !hooks_.navigation || hooks_.navigation(w.plan.label, uri);
    if (!ok) wexa_app::logs::debug(LOG_TARGET, "navigation refused", {{"window", w.plan.label}});
    return ok;
  });
}

}  // namespace wexa_platform::shell
