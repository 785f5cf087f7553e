#include "app/agent/worker.hpp"

#include <algorithm>

#include "app/engine/engine.hpp"
#include "app/engine/service.hpp"
#include "core/json/value.hpp"
#include "core/web/web.hpp"

namespace wexa_app::agent {

namespace {

// Work kinds that already run the protection report.
bool includes_protection(std::uint8_t kind) {
  return kind == static_cast<std::uint8_t>(Work::Full) || kind == static_cast<std::uint8_t>(Work::SelfTest);
}

}  // namespace

Worker::Worker(Agent& agent) : agent_(agent) {
  auto now = agent.clock().uptime();
  sync_due = now + SYNC_EVERY;
  reports_due = now + REPORTS_EVERY;
  self_test_due = now + SELF_TEST_EVERY;
  location_due = now + LOCATION_EVERY;
  version_due = now;
}

void Worker::version_check() {
  bool forced = engine::UPGRADE_REQUIRED.exchange(false);
  auto now = agent_.clock().uptime();
  if (!forced && now < version_due) return;
  version_due = now + VERSION_EVERY;
  std::optional<Value> update;
  if (auto got = agent_.service().send(paths::version, Value::object(), std::nullopt)) update = std::move(*got);
  else if (forced) update = Value{{"update", "force"}};
  if (!update) return;
  bool changed = false;
  {
    auto s = agent_.state.lock();
    changed = s->update != *update;
    s->update = std::move(*update);
  }
  if (changed) agent_.emit();
}

void Worker::handle(std::optional<std::uint8_t> received) {
  if (!agent_.service().paired()) {
    sync_held.reset();
    return;
  }

  constexpr auto SYNC = static_cast<std::uint8_t>(Work::Sync);
  auto now = agent_.clock().uptime();
  // The jobs of this pass, in order: a held sync that has fallen due, then what came.
  std::optional<std::uint8_t> held, kind;
  if (sync_held && now >= *sync_held) held = SYNC;
  if (!received || *received == TIMERS) {
    if (held) {
      // The held sync is this pass's job; the timers wait for a quiet pass.
    } else if (now >= sync_due) kind = SYNC;
    else if (now >= reports_due) kind = static_cast<std::uint8_t>(Work::Reports);
    else if (now >= self_test_due) kind = static_cast<std::uint8_t>(Work::SelfTest);
    else if (now >= location_due) kind = static_cast<std::uint8_t>(Work::Location);
  } else if (*received != SYNC) {
    kind = received;
  } else if (!held && !sync_held) {
    // A sync asked for too soon after the last one began waits; later asks join it.
    std::optional<wexa_core::time::Uptime> began = agent_.state.lock()->sync_started;
    if (began && now < *began + SYNC_GAP) sync_held = *began + SYNC_GAP;
    else kind = SYNC;
  }

  bool login = agent_.ports.login->enabled();
  bool changed = false;
  {
    auto s = agent_.state.lock();
    std::string check = wexa_core::json::dump(agent_.check_web(*s));
    changed = login != s->login_item || check != s->web_check;
    s->login_item = login;
    s->web_check = std::move(check);
  }

  for (const auto& dir : agent_.bridge_dirs()) {
    if (wexa_core::web::waiting(dir)) {
      site_requests(agent_);
      break;
    }
  }

  if (held) run_job(*held);
  if (kind) run_job(*kind);
  if (changed && !(kind && includes_protection(*kind))) protection_report(agent_);
  agent_.emit();
}

void Worker::run_job(std::uint8_t kind) {
  auto now = agent_.clock().uptime();
  switch (kind) {
    case static_cast<std::uint8_t>(Work::Full):
      sync_due = now + SYNC_EVERY;
      sync_held.reset();  // the sync below serves every ask before it
      start_location(agent_);
      if (auto r = agent_.service().register_device(); !r) agent_.failed(r.error());
      agent_.sync();
      reports(agent_);
      protection_report(agent_);
      agent_.start_socket();
      break;
    case static_cast<std::uint8_t>(Work::Sync):
      sync_due = now + SYNC_EVERY;
      sync_held.reset();
      agent_.sync();
      break;
    case static_cast<std::uint8_t>(Work::SelfTest):
      self_test_due = now + SELF_TEST_EVERY;
      protection_report(agent_);
      break;
    case static_cast<std::uint8_t>(Work::Reports):
      reports_due = now + REPORTS_EVERY;
      reports(agent_);
      break;
    case static_cast<std::uint8_t>(Work::Game):
      game(agent_);
      break;
    case static_cast<std::uint8_t>(Work::Location):
      location_due = now + LOCATION_EVERY;
      location_report(agent_);
      break;
    default:
      break;
  }
}

void Worker::step() {
  version_check();
  handle(agent_.work.try_receive());
}

void Worker::run() {
  for (;;) {
    version_check();
    // A held sync shortens the wait to its time.
    std::chrono::nanoseconds wait = WAIT;
    if (sync_held) wait = std::clamp<std::chrono::nanoseconds>(*sync_held - agent_.clock().uptime(), {}, WAIT);
    handle(agent_.work.receive_for(std::chrono::ceil<std::chrono::milliseconds>(wait)));
  }
}

}  // namespace wexa_app::agent
