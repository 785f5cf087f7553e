#include "app/shell/permissions.hpp"

#include <algorithm>
#include <array>

#include "app/shell/url.hpp"

#ifndef WEXA_WEB_DOMAIN
#define WEXA_WEB_DOMAIN "wexa.tarnilo.app"
#endif

namespace wexa_app::shell {
namespace {

using namespace std::string_view_literals;

// The grant of the windows "main" and "block": the core modules' default sets, window
// dragging, the key-value store's default set and URL opening.
constexpr std::array<std::string_view, 108> kAllowed = {
    "plugin:app|shell_version"sv,
    "plugin:app|bundle_type"sv,
    "plugin:app|identifier"sv,
    "plugin:app|name"sv,
    "plugin:app|register_listener"sv,
    "plugin:app|remove_listener"sv,
    "plugin:app|supports_multiple_windows"sv,
    "plugin:app|version"sv,
    "plugin:event|emit"sv,
    "plugin:event|emit_to"sv,
    "plugin:event|listen"sv,
    "plugin:event|unlisten"sv,
    "plugin:image|from_bytes"sv,
    "plugin:image|from_path"sv,
    "plugin:image|new"sv,
    "plugin:image|rgba"sv,
    "plugin:image|size"sv,
    "plugin:menu|append"sv,
    "plugin:menu|create_default"sv,
    "plugin:menu|get"sv,
    "plugin:menu|insert"sv,
    "plugin:menu|is_checked"sv,
    "plugin:menu|is_enabled"sv,
    "plugin:menu|items"sv,
    "plugin:menu|new"sv,
    "plugin:menu|popup"sv,
    "plugin:menu|prepend"sv,
    "plugin:menu|remove"sv,
    "plugin:menu|remove_at"sv,
    "plugin:menu|set_accelerator"sv,
    "plugin:menu|set_as_app_menu"sv,
    "plugin:menu|set_as_help_menu_for_nsapp"sv,
    "plugin:menu|set_as_window_menu"sv,
    "plugin:menu|set_as_windows_menu_for_nsapp"sv,
    "plugin:menu|set_checked"sv,
    "plugin:menu|set_enabled"sv,
    "plugin:menu|set_icon"sv,
    "plugin:menu|set_text"sv,
    "plugin:menu|text"sv,
    "plugin:opener|open_url"sv,
    "plugin:path|basename"sv,
    "plugin:path|dirname"sv,
    "plugin:path|extname"sv,
    "plugin:path|is_absolute"sv,
    "plugin:path|join"sv,
    "plugin:path|normalize"sv,
    "plugin:path|resolve"sv,
    "plugin:path|resolve_directory"sv,
    "plugin:resources|close"sv,
    "plugin:store|clear"sv,
    "plugin:store|delete"sv,
    "plugin:store|entries"sv,
    "plugin:store|get"sv,
    "plugin:store|get_store"sv,
    "plugin:store|has"sv,
    "plugin:store|keys"sv,
    "plugin:store|length"sv,
    "plugin:store|load"sv,
    "plugin:store|reload"sv,
    "plugin:store|reset"sv,
    "plugin:store|save"sv,
    "plugin:store|set"sv,
    "plugin:store|values"sv,
    "plugin:tray|get_by_id"sv,
    "plugin:tray|new"sv,
    "plugin:tray|remove_by_id"sv,
    "plugin:tray|set_icon"sv,
    "plugin:tray|set_icon_as_template"sv,
    "plugin:tray|set_icon_with_as_template"sv,
    "plugin:tray|set_menu"sv,
    "plugin:tray|set_show_menu_on_left_click"sv,
    "plugin:tray|set_temp_dir_path"sv,
    "plugin:tray|set_title"sv,
    "plugin:tray|set_tooltip"sv,
    "plugin:tray|set_visible"sv,
    "plugin:webview|get_all_webviews"sv,
    "plugin:webview|internal_toggle_devtools"sv,
    "plugin:webview|webview_position"sv,
    "plugin:webview|webview_size"sv,
    "plugin:window|activity_name"sv,
    "plugin:window|available_monitors"sv,
    "plugin:window|current_monitor"sv,
    "plugin:window|cursor_position"sv,
    "plugin:window|get_all_windows"sv,
    "plugin:window|inner_position"sv,
    "plugin:window|inner_size"sv,
    "plugin:window|internal_toggle_maximize"sv,
    "plugin:window|is_always_on_top"sv,
    "plugin:window|is_closable"sv,
    "plugin:window|is_decorated"sv,
    "plugin:window|is_enabled"sv,
    "plugin:window|is_focused"sv,
    "plugin:window|is_fullscreen"sv,
    "plugin:window|is_maximizable"sv,
    "plugin:window|is_maximized"sv,
    "plugin:window|is_minimizable"sv,
    "plugin:window|is_minimized"sv,
    "plugin:window|is_resizable"sv,
    "plugin:window|is_visible"sv,
    "plugin:window|monitor_from_point"sv,
    "plugin:window|outer_position"sv,
    "plugin:window|outer_size"sv,
    "plugin:window|primary_monitor"sv,
    "plugin:window|scale_factor"sv,
    "plugin:window|scene_identifier"sv,
    "plugin:window|start_dragging"sv,
    "plugin:window|theme"sv,
    "plugin:window|title"sv,
};

const std::array<std::string_view, 108>& sorted_allowed() {
  static const auto table = [] {
    auto t = kAllowed;
    std::ranges::sort(t);
    return t;
  }();
  return table;
}

}  // namespace

std::span<const std::string_view> allowed_commands() { return sorted_allowed(); }

Verdict check(std::string_view command, const Caller& caller) {
  Verdict v;
  bool own = !command.starts_with("plugin:");
  if (caller.local) {
    if (own) {
      v.allowed = true;
      return v;
    }
    bool window_granted = caller.window == "main" || caller.window == "block";
    if (window_granted && std::ranges::binary_search(sorted_allowed(), command)) {
      v.allowed = true;
      if (command == "plugin:opener|open_url") v.scope = Scope::OpenUrl;
      return v;
    }
  }
  v.refusal = "Command " + std::string(command) + " not allowed by ACL";
  return v;
}

std::string_view web_domain() { return WEXA_WEB_DOMAIN; }

bool may_open(std::string_view text, std::string_view domain) {
  auto url = parse_url(text);
  if (!url) return false;
  if (url->scheme == "mailto") return true;
  if (url->scheme != "https" || !url->host || url->port != 443) return false;
  const std::string& host = *url->host;
  if (host == domain) return true;
  return host.size() > domain.size() + 1 && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

}  // namespace wexa_app::shell
