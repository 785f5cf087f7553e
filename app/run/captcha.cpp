#include "app/run/captcha.hpp"

#include <algorithm>

#include "app/agent/commands/checks.hpp"
#include "app/engine/engine.hpp"
#include "core/json/value.hpp"

#ifndef WEXA_CAPTCHA_HOST
#define WEXA_CAPTCHA_HOST "challenge.tarnilo.app"
#endif

namespace wexa_app::captcha {

std::atomic<std::uint32_t> OPENED{0};

std::string_view api_base() { return engine::service_url(); }
std::string_view provider_host() { return WEXA_CAPTCHA_HOST; }

std::optional<shell::Url> allowed_page(std::string_view text, std::string_view base) {
  auto url = shell::parse_url(text);
  if (!url) return std::nullopt;
  auto api = shell::parse_url(base);
  if (!api || !shell::same_origin(*url, *api)) return std::nullopt;
  std::string_view path = url->path;
  while (path.ends_with('/')) path.remove_suffix(1);
  if (!path.ends_with("/captcha/mobile")) return std::nullopt;
  return url;
}

bool may_navigate(const shell::Url& url, std::string_view base, std::string_view provider) {
  if (auto api = shell::parse_url(base); api && shell::same_origin(url, *api)) return true;
  if (url.host && *url.host == provider) return true;
  return url.href == "about:blank" || url.href == "about:srcdoc";
}

std::optional<std::string> message(const shell::Url& url) {
  if (url.href.size() < 32 || !url.href.starts_with(MESSAGE_PREFIX)) return std::nullopt;
  if (!url.query) return std::nullopt;
  return shell::form_value(*url.query, "m");
}

std::string bridge_script() {
  return "(function () {\n"
         "  var prefix = '" +
         std::string(MESSAGE_PREFIX) +
         "';\n"
         "  window.captcha = {\n"
         "    postMessage: function (m) {\n"
         "      location.href = prefix + '?m=' + encodeURIComponent(String(m));\n"
         "    },\n"
         "  };\n"
         "})();\n";
}

namespace {

std::string label_of(std::uint32_t n) { return std::string(LABEL_PREFIX) + std::to_string(n); }

}  // namespace

std::optional<std::string> captcha_open(shell::Desktop& desktop, std::string_view text,
                                        const std::optional<Slot>& slot) {
  auto page = allowed_page(text);
  if (!page) return "Not the engine's captcha page.";
  captcha_close(desktop);
  std::uint32_t n = OPENED.fetch_add(1) + 1;
  if (!desktop.has_window("main")) return "No main window.";
  Slot size = sized(slot);
  shell::ChildView view;
  view.label = label_of(n);
  view.url = page->href;
  view.script = bridge_script();
  view.on_navigation = [&desktop](const std::string& url) { return on_navigation(desktop, url); };
  view.where = Slot{HIDDEN, HIDDEN, size.width, size.height};
  return desktop.add_child_view("main", std::move(view));
}

void captcha_place(shell::Desktop& desktop, const Slot& slot, bool visible) {
  Slot size = sized(slot);
  if (!visible) size.x = size.y = HIDDEN;
  desktop.place_child_view(label_of(OPENED.load()), size);
}

void captcha_close(shell::Desktop& desktop) { desktop.close_child_views("captcha"); }

bool on_navigation(shell::Desktop& desktop, const std::string& text) {
  auto url = shell::parse_url(text);
  if (!url) return false;
  if (auto m = message(*url)) {
    desktop.emit_to("main", "captcha-message", wexa_core::json::dump(wexa_core::json::Value(*m)));
    return false;
  }
  return may_navigate(*url);
}

Slot sized(const std::optional<Slot>& slot) {
  Slot s = slot.value_or(Slot{});
  // The page's numbers may be anything a double holds: whole pixels within range first.
  Slot p = commands::pixels(s);
  return Slot{p.x, p.y, std::max(p.width, MIN_WIDTH), std::max(p.height, MIN_HEIGHT)};
}

}  // namespace wexa_app::captcha
