#include "platform/linux/shell/tray.hpp"

#include <gtk/gtk.h>

#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/logs/log.hpp"
#include "core/sys/folders.hpp"
#include "platform/linux/shell/application.hpp"
#include "platform/linux/shell/scripts.hpp"

namespace wexa_platform::shell {

namespace {

// The tray's picture, written once where the indicator can load it by name.
std::string icon_folder() {
  // The cache folder by the base-directory rules (a relative XDG value is ignored).
  auto cache = wexa_core::sys::base_folder(wexa_core::sys::Base::Cache)
                   .value_or(std::filesystem::path(g_get_home_dir()) / ".cache");
  std::string dir = (cache / APPLICATION_ID / "icons").string();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  GError* error = nullptr;
  std::string file = dir + "/wexa-symbolic.svg";
  if (!g_file_set_contents(file.c_str(), TRAY_ICON_SVG, -1, &error)) {
    wexa_app::logs::warn(LOG_TARGET, "tray icon not written", {{"error", std::string_view(error->message)}});
    g_error_free(error);
  }
  return dir;
}

}  // namespace

Tray::Tray(std::function<void(const std::string& id)> on_menu) : on_menu_(std::move(on_menu)) {}

Tray::~Tray() {
  if (indicator_) g_object_unref(indicator_);
}

void Tray::watch_host() {
  g_bus_watch_name(
      G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
        auto* tray = static_cast<Tray*>(self);
        tray->host_ = true;
        if (tray->set_) tray->put_up();
      },
      nullptr, this, nullptr);
}

void Tray::set(std::string tooltip, std::string title, std::vector<wexa_app::shell::MenuItem> items) {
  tooltip_ = std::move(tooltip);
  title_ = std::move(title);
  items_ = std::move(items);
  set_ = true;
  put_up();
}

void Tray::put_up() {
  if (!host_) return;
  if (!indicator_) {
    std::string dir = icon_folder();
    indicator_ =
        app_indicator_new_with_path("wexa", "wexa-symbolic", APP_INDICATOR_CATEGORY_APPLICATION_STATUS, dir.c_str());
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  }
  app_indicator_set_title(indicator_, tooltip_.c_str());
  app_indicator_set_label(indicator_, title_.c_str(), title_.c_str());
  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : items_) {
    GtkWidget* mi;
    if (item.id.empty()) {
      mi = gtk_separator_menu_item_new();
    } else {
      mi = gtk_menu_item_new_with_label(item.text.c_str());
      gtk_widget_set_sensitive(mi, item.enabled);
      g_object_set_data_full(G_OBJECT(mi), "wexa-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(mi, "activate", G_CALLBACK(+[](GtkMenuItem* m, gpointer self) {
                         auto* tray = static_cast<Tray*>(self);
                         const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(m), "wexa-id"));
                         if (tray->on_menu_ && id) tray->on_menu_(id);
                       }),
                       this);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
  }
  gtk_widget_show_all(menu);
  app_indicator_set_menu(indicator_, GTK_MENU(menu));
}

}  // namespace wexa_platform::shell
