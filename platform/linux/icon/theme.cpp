/*
 * Turns an application id into PNG bytes of its icon. The constructor sets up one icon theme
 * object, which later calls to png() share; each call finds the desktop entry, loads its icon from
 * the theme, fits it into a square and encodes that. The mutex guards only the theme work, so
 * fitting and encoding can overlap between threads.
 */
#include "platform/linux/icon/theme.hpp"

#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>

#include <string>

namespace wexa_platform {
namespace {

using wexa_core::icon::SIZE;

// The icon theme the user chose in the desktop settings, when the desktop keeps one there.
std::string chosen_theme() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return {};
  // GSettings aborts the process on a schema or key that is not installed, so both are looked up
  // first. The schema is a reference of our own to release, while the default source is borrowed.
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
  if (!schema) return {};
  std::string name;
  if (g_settings_schema_has_key(schema, "icon-theme")) {
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    gchar* value = g_settings_get_string(settings, "icon-theme");
    if (value) name = value;
    g_free(value);
    g_object_unref(settings);
  }
  g_settings_schema_unref(schema);
  return name;
}

// The picture fitted into a transparent square of SIZE pixels, centred, with alpha.
GdkPixbuf* fitted(GdkPixbuf* src) {
  int w = gdk_pixbuf_get_width(src);
  int h = gdk_pixbuf_get_height(src);
  if (w <= 0 || h <= 0) return nullptr;
  GdkPixbuf* canvas = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, SIZE, SIZE);
  if (!canvas) return nullptr;
  // A new pixbuf's pixels are uninitialised, and compositing blends with what is already there.
  gdk_pixbuf_fill(canvas, 0x00000000);
  // The smaller ratio makes the longer side fill the square: with SIZE 128, a 64x32 picture gets
  // min(2, 4) = 2, becomes 128x64 and sits at x 0, y 32.
  double scale = std::min(static_cast<double>(SIZE) / w, static_cast<double>(SIZE) / h);
  // Rounds to nearest but keeps at least one pixel: a 1000x1 picture scales by 0.128, and its
  // height would otherwise round to 0.
  int dw = std::max(1, static_cast<int>(w * scale + 0.5));
  int dh = std::max(1, static_cast<int>(h * scale + 0.5));
  int x = (SIZE - dw) / 2;
  int y = (SIZE - dh) / 2;
  gdk_pixbuf_composite(src, canvas, x, y, dw, dh, x, y, scale, scale, GDK_INTERP_BILINEAR, 255);
  return canvas;
}

}  // namespace

IconTheme::IconTheme() {
  // A private theme object, since GTK does not allow a custom theme name on the shared per-screen
  // one.
  theme_ = gtk_icon_theme_new();
  auto name = chosen_theme();
  if (!name.empty()) gtk_icon_theme_set_custom_theme(theme_, name.c_str());
}

IconTheme::~IconTheme() {
  if (theme_) g_object_unref(theme_);
}

std::optional<wexa_core::icon::Bytes> IconTheme::png(std::string_view app_id) {
  // The id becomes a file name below, so one with a slash is refused rather than looked up as a
  // path.
  if (app_id.empty() || app_id.find('/') != std::string_view::npos) return std::nullopt;
  std::string file = std::string(app_id) + ".desktop";
  GDesktopAppInfo* app = g_desktop_app_info_new(file.c_str());
  if (!app) return std::nullopt;
  std::optional<wexa_core::icon::Bytes> out;
  // The icon is borrowed from app, which therefore stays referenced until the end.
  if (GIcon* icon = g_app_info_get_icon(G_APP_INFO(app))) {
    GdkPixbuf* picture = nullptr;
    {
      std::lock_guard lock(mutex_);
      GtkIconInfo* info = gtk_icon_theme_lookup_by_gicon(theme_, icon, SIZE, GTK_ICON_LOOKUP_FORCE_SIZE);
      if (info) {
        picture = gtk_icon_info_load_icon(info, nullptr);
        g_object_unref(info);
      }
    }
    if (picture) {
      if (GdkPixbuf* square = fitted(picture)) {
        gchar* buffer = nullptr;
        gsize length = 0;
        // On success the bytes are copied into out, so the buffer is freed either way; after a
        // failure it is null, which g_free accepts, and out stays empty.
        if (gdk_pixbuf_save_to_buffer(square, &buffer, &length, "png", nullptr, nullptr)) {
          out = wexa_core::icon::Bytes(reinterpret_cast<std::uint8_t*>(buffer),
                                       reinterpret_cast<std::uint8_t*>(buffer) + length);
        }
        g_free(buffer);
        g_object_unref(square);
      }
      g_object_unref(picture);
    }
  }
  g_object_unref(app);
  return out;
}

}  // namespace wexa_platform
