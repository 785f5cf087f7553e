// Tells the user what changed: the event "agent" with the whole view when its text changed,
// and the tray's title, tooltip and menu when what they show changed.
#include "app/agent/agent.hpp"
#include "app/agent/status.hpp"
#include "app/agent/view.hpp"
#include "app/engine/service.hpp"

namespace wexa_app::agent {

namespace json = wexa_core::json;

std::vector<MenuItem> Agent::tray_menu(std::string_view status_line, bool paired, const Texts& t) const {
  std::vector<MenuItem> menu{
      {.id = "status", .text = std::string(status_line), .enabled = false},
      {.separator = true},
      {.id = "open", .text = std::string(t.open_app)},
  };
  if (ports.update_waiting && ports.update_waiting()) menu.push_back({.id = "update", .text = std::string(t.install_update)});
  if (!paired) menu.push_back({.id = "quit", .text = std::string(t.quit_app)});
  return menu;
}

void Agent::emit() {
  Value v = Value::object();
  {
    // The view is built, compared and posted under one hold of the state lock, so the
    // last view posted is always the last one compared: two emits racing can never leave
    // an older view on screen. Posting never blocks.
    auto s = state.lock();
    std::string text = view_of(*this, *s, &v);
    if (text != s->emitted) {
      s->emitted = text;
      if (ports.shell) ports.shell->emit(std::string(AGENT_EVENT), std::move(text));
    }
  }

  if (!ports.tray || !ports.tray->present()) return;
  std::string language = service().language();
  const Texts& t = texts(language);
  Status st = status(v, language);
  const Value* paired_v = json::find(v, "paired");
  bool paired = paired_v && *paired_v == true;
  bool waiting = ports.update_waiting && ports.update_waiting();
  std::string key = json::dump(Value::array({st.title ? Value(*st.title) : Value(), st.line, paired,
                                             std::string(t.open_app), waiting}));
  auto stored = tray_key_.lock();
  if (*stored == key) return;
  *stored = std::move(key);
  // Posted under the key's lock for the same reason as the view.
  ports.tray->set_title(st.title);
  ports.tray->set_tooltip("Wexa · " + st.line);
  ports.tray->set_menu(tray_menu(st.line, paired, t));
}

}  // namespace wexa_app::agent
