#include "app/run/captcha.hpp"

#include <algorithm>

#include "app/engine/engine.hpp"

#ifndef WEXA_CAPTCHA_HOST
#define WEXA_CAPTCHA_HOST "challenge.tarnilo.app"
#endif

namespace wexa_app::captcha {

std::atomic<std::uint32_t> OPENED{0};

namespace {
std::string& base_override() {
  static std::string base;
  return base;
}
}  // namespace

void use_api_base(std::string base) { base_override() = std::move(base); }
std::string_view api_base() { return base_override().empty() ? engine::service_url() : base_override(); }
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
         "  var prefix = '" + std::string(MESSAGE_PREFIX) + "';\n"
         "  window.captcha = {\n"
         "    postMessage: function (m) {\n"
         "      location.href = prefix + '?m=' + encodeURIComponent(String(m));\n"
         "    },\n"
         "  };\n"
         "})();\n";
}

namespace {

namespace json = wexa_core::json;

std::optional<Slot> slot_of(const json::Value* v) {
  if (!v || !v->is_object()) return std::nullopt;
  Slot s;
  double* fields[] = {&s.x, &s.y, &s.width, &s.height};
  const char* names[] = {"x", "y", "width", "height"};
  for (int i = 0; i < 4; ++i) {
    const json::Value* f = json::find(*v, names[i]);
    auto n = f ? json::as_f64(*f) : std::nullopt;
    if (!n) return std::nullopt;
    *fields[i] = *n;
  }
  return s;
}

std::string label_of(std::uint32_t n) { return std::string(LABEL_PREFIX) + std::to_string(n); }

}  // namespace

shell::Answer captcha_open(shell::Desktop& desktop, const json::Value& args) {
  const json::Value* url_v = json::find(args, "url");
  auto text = url_v ? json::as_text(*url_v) : std::nullopt;
  if (!text) return shell::Answer::reject("invalid args `url` for command captcha_open");
  std::optional<Slot> slot;
  if (const json::Value* s = json::find(args, "slot"); s && !s->is_null()) {
    slot = slot_of(s);
    if (!slot) return shell::Answer::reject("invalid args `slot` for command captcha_open");
  }
  auto page = allowed_page(*text);
  if (!page) return shell::Answer::reject("Not the engine's captcha page.");
  captcha_close(desktop);
  std::uint32_t n = OPENED.fetch_add(1) + 1;
  if (!desktop.has_window("main")) return shell::Answer::reject("No main window.");
  Slot size = sized(slot);
  shell::ChildView view;
  view.label = label_of(n);
  view.url = page->href;
  view.script = bridge_script();
  view.on_navigation = [&desktop](const std::string& url) { return on_navigation(desktop, url); };
  view.x = HIDDEN;
  view.y = HIDDEN;
  view.width = size.width;
  view.height = size.height;
  if (auto error = desktop.add_child_view("main", std::move(view))) return shell::Answer::reject(*error);
  return shell::Answer::value("null");
}

shell::Answer captcha_place(shell::Desktop& desktop, const json::Value& args) {
  auto slot = slot_of(json::find(args, "slot"));
  const json::Value* visible_v = json::find(args, "visible");
  auto visible = visible_v ? json::as_bool(*visible_v) : std::nullopt;
  if (!slot || !visible) return shell::Answer::reject("invalid args for command captcha_place");
  Slot size = sized(slot);
  desktop.place_child_view(label_of(OPENED.load()), *visible ? slot->x : HIDDEN, *visible ? slot->y : HIDDEN,
                           size.width, size.height);
  return shell::Answer::value("null");
}

shell::Answer captcha_close(shell::Desktop& desktop) {
  desktop.close_child_views("captcha");
  return shell::Answer::value("null");
}

bool on_navigation(shell::Desktop& desktop, const std::string& text) {
  auto url = shell::parse_url(text);
  if (!url) return false;
  if (auto m = message(*url)) {
    desktop.emit_to("main", "captcha-message", json::dump(json::Value(*m)));
    return false;
  }
  return may_navigate(*url);
}

Slot sized(const std::optional<Slot>& slot) {
  Slot s = slot.value_or(Slot{});
  s.width = std::max(s.width, MIN_WIDTH);
  s.height = std::max(s.height, MIN_HEIGHT);
  return s;
}

}  // namespace wexa_app::captcha
