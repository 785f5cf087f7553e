// agent_pair: joins this computer to a child's account with the code a parent's device shows
// and the challenge page's token.
#include "app/agent/agent.hpp"
#include "app/agent/commands/bodies.hpp"
#include "app/agent/commands/checks.hpp"
#include "app/agent/web.hpp"
#include "app/engine/service.hpp"

namespace wexa_app::agent {

using engine::EngineError;

engine::Outcome<Json> agent_pair(Agent& a, std::string_view code, std::string_view captcha_token) {
  // The normalised code lives only for this call: it is neither stored nor logged here.
  auto normal = pairing_code(code);
  if (!normal) return std::unexpected(EngineError::make(0, std::string(commands::keys::pairing_code)));
  if (!commands::captcha_token_ok(captcha_token)) {
    return std::unexpected(EngineError::make(0, std::string(commands::keys::captcha)));
  }
  auto user = a.service().pair(*normal, captcha_token);
  if (!user) return std::unexpected(user.error());

  (void)a.ports.login->set(true);  // a failure shows as loginItem false in the view
  bool login_item = a.ports.login->enabled();
  {
    auto s = a.state.lock();
    s->removed = false;
    s->login_item = login_item;
    // A new session: what calls of the old one bring back is no longer stored.
    ++s->generation;
    // Saved at once: the data folder shows from now on that this device was paired.
    keep_child(a, *s);
  }
  a.queue(Work::Full);
  return emitted(a);
}

}  // namespace wexa_app::agent
