// Tells the user what changed: the event "agent" with the whole view when its text changed,
// and the tray's title, tooltip and menu when what they show changed.
#include "app/agent/agent.hpp"
#include "app/agent/status.hpp"
#include "app/agent/view.hpp"
#include "app/engine/service.hpp"
#include "app/tray/tray.hpp"

namespace wexa_app::agent {

namespace json = wexa_core::json;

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
      ports.shell->emit_canonical(std::string(AGENT_EVENT), std::move(text));
    }
  }

  std::string language = service().language();
  const Texts& t = texts(language);
  Status st = status(v, language);
  const Value* paired_v = json::find(v, "paired");
  bool paired = paired_v && *paired_v == true;
  bool waiting = ports.update_waiting();
  std::string key = json::dump(
      Value::array({st.title ? Value(*st.title) : Value(), st.line, paired, std::string(t.open_app), waiting}));
  auto stored = tray_key_.lock();
  if (*stored == key) return;
  *stored = std::move(key);
  // Posted under the key's lock for the same reason as the view.
  tray::Texts words{std::string(t.open_app), std::string(t.install_update), std::string(t.quit_app),
                    std::string(t.not_paired)};
  ports.tray->set_tray("Wexa · " + st.line, st.title.value_or(""), tray::menu(st.line, paired, waiting, words));
}

}  // namespace wexa_app::agent
