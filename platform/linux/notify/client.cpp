#include "platform/linux/notify/client.hpp"

#include <libnotify/notify.h>

#include <string_view>
#include <utility>

#include "app/logs/log.hpp"
#include "platform/linux/notify/markup.hpp"

namespace wexa_platform::notify {

namespace {

// The desktop shell's lines, where the application's go.
constexpr const char* LOG_TARGET = "wexa_app::shell";

}  // namespace

Client::Client(Action on_action) : on_action_(std::move(on_action)) {}

void Client::show(const wexa_app::shell::Notice& notice) {
  if (!notify_is_initted()) notify_init("Wexa");
  // Names that parents typed go into the body: escaped when the server reads markup there.
  if (!reads_markup_) reads_markup_ = server_reads_markup();
  std::string body = body_text(notice.body, reads_markup_.value_or(false));
  NotifyNotification* n = notify_notification_new(notice.title.c_str(), body.c_str(), nullptr);
  notify_notification_set_app_name(n, "Wexa");
  struct Data {
    Client* self;
    std::optional<std::string> ask;
  };
  auto action = +[](NotifyNotification*, char* id, gpointer p) {
    auto* d = static_cast<Data*>(p);
    if (d->self->on_action_) d->self->on_action_(id, d->ask);
  };
  auto drop = +[](gpointer p) { delete static_cast<Data*>(p); };
  const char* open = notice.open_label.empty() ? "Open Wexa" : notice.open_label.c_str();
  notify_notification_add_action(n, "default", open, NOTIFY_ACTION_CALLBACK(action), new Data{this, notice.ask}, drop);
  if (notice.ask) {
    notify_notification_add_action(n, "ask", notice.ask_label.empty() ? "Ask for more time" : notice.ask_label.c_str(),
                                   NOTIFY_ACTION_CALLBACK(action), new Data{this, notice.ask}, drop);
  }
  // The notification stays alive until the server closes it, so its actions can arrive.
  g_signal_connect(n, "closed", G_CALLBACK(+[](NotifyNotification* self, gpointer) { g_object_unref(self); }), nullptr);
  GError* error = nullptr;
  if (!notify_notification_show(n, &error)) {
    wexa_app::logs::info(LOG_TARGET, "notification not shown",
                         {{"error", std::string_view(error ? error->message : "")}});
    if (error) g_error_free(error);
    g_object_unref(n);
  }
}

}  // namespace wexa_platform::notify
