// The own-block commands (blocks the person at the computer sets on themselves) and the
// switch of the family's rules on a computer whose owner manages it.
#include "app/agent/agent.hpp"
#include "app/agent/commands/bodies.hpp"
#include "app/agent/commands/checks.hpp"
#include "app/agent/saved.hpp"
#include "app/agent/web.hpp"
#include "app/engine/service.hpp"
#include "core/os/os.hpp"
#include "core/time/time.hpp"
#include "core/web/web.hpp"

namespace wexa_app::agent {

using engine::EngineError;
namespace keys = commands::keys;

namespace {

// The last second an RFC 3339 text can name (9999-12-31T23:59:59Z).
constexpr std::int64_t LAST_SECOND = 253402300799;

std::unexpected<Refusal> refuse(std::string_view key) { return std::unexpected(Refusal::keyed(key)); }

}  // namespace

Refused<Json> agent_own_add(Agent& a, std::string_view id, std::string_view label, std::optional<std::uint32_t> minutes,
                            bool locked) {
  if (!a.service().paired()) return refuse(keys::own);
  if (!commands::own_text_ok(id, commands::OWN_ID_MAX)) return refuse(keys::own);
  if (!commands::own_text_ok(label, commands::OWN_LABEL_MAX)) return refuse(keys::own);
  const bool every_app = id == wexa_core::own::EVERY_APP;
  if (!every_app && wexa_core::os::essential(id)) return refuse(keys::own);
  if (minutes && (*minutes < 1 || *minutes > commands::OWN_MINUTES_MAX)) return refuse(keys::own_minutes);
  if (!minutes && locked) return refuse(keys::own_minutes);

  const wexa_core::time::Instant now = a.now();
  wexa_core::own::OwnBlock block;
  block.id = std::string(id);
  block.label = every_app ? std::string(wexa_core::own::EVERY_APP) : std::string(wexa_core::web::trim(label));
  block.since = wexa_core::time::utc_text(now);
  if (minutes) {
    const std::int64_t end = now.seconds + static_cast<std::int64_t>(*minutes) * 60;
    if (now.seconds < 0 || end > LAST_SECOND) return refuse(keys::own_minutes);
    block.until = wexa_core::time::utc_text(wexa_core::time::Instant::from_unix(end));
  }
  block.locked = locked;
  {
    auto own = a.own.lock();
    if (auto added = own->add(std::move(block), now); !added) return refuse(added.error());
    own->save();
  }
  return emitted(a);
}

Refused<Json> agent_own_remove(Agent& a, std::string_view id) {
  if (!commands::own_remove_id_ok(id)) return refuse(keys::own);
  {
    auto own = a.own.lock();
    own->prune(a.now());
    for (const auto& b : own->blocks()) {
      if (b.id == id && b.locked) return refuse(wexa_core::own::LOCKED);
    }
    own->remove(id);
    own->save();
  }
  return emitted(a);
}

Refused<Json> agent_rules_here(Agent& a, bool on) {
  {
    auto s = a.state.lock();
    if (!s->mine || s->mine.get()->kind != "SELF") return refuse(keys::rules_here);
    s->rules_off = !on;
    save(a, s->saved());
    publish_web(a, *s);
  }
  a.queue(Work::SelfTest);
  return emitted(a);
}

}  // namespace wexa_app::agent
