#include "app/agent/worker.hpp"

#include <algorithm>

#include "app/agent/game.hpp"
#include "app/agent/location.hpp"
#include "app/agent/protection.hpp"
#include "app/agent/reports.hpp"
#include "app/agent/requests.hpp"
#include "app/agent/socket.hpp"
#include "app/agent/sync.hpp"
#include "app/agent/web.hpp"
#include "app/engine/engine.hpp"
#include "app/engine/service.hpp"
#include "core/json/value.hpp"
#include "core/web/web.hpp"

namespace wexa_app::agent {

namespace {

// Work kinds that already run the protection report.
bool includes_protection(Work kind) { return kind == Work::Full || kind == Work::SelfTest; }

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
  if (auto got = agent_.service().send(paths::version, Value::object(), std::nullopt))
    update = std::move(*got);
  else if (forced)
    update = Value{{"update", "force"}};
  if (!update) return;
  bool changed = false;
  {
    auto s = agent_.state.lock();
    changed = s->update != *update;
    s->update = std::move(*update);
  }
  if (changed) agent_.emit();
}

void Worker::handle(std::optional<Work> received) {
  if (!agent_.service().paired()) {
    sync_held.reset();
    return;
  }

  auto now = agent_.clock().uptime();
  // The jobs of this step, in order: a held sync that has fallen due, then what came.
  std::optional<Work> held, kind;
  if (sync_held && now >= *sync_held) held = Work::Sync;
  if (!received || *received == TIMERS) {
    if (held) {
      // The held sync is this step's job; the timers wait for a quiet step.
    } else if (now >= sync_due)
      kind = Work::Sync;
    else if (now >= reports_due)
      kind = Work::Reports;
    else if (now >= self_test_due)
      kind = Work::SelfTest;
    else if (now >= location_due)
      kind = Work::Location;
  } else if (*received != Work::Sync) {
    kind = received;
  } else if (!held && !sync_held) {
    // A sync asked for too soon after the last one began waits; later asks join it.
    std::optional<wexa_core::time::Uptime> began = agent_.state.lock()->sync_started;
    if (began && now < *began + SYNC_GAP)
      sync_held = *began + SYNC_GAP;
    else
      kind = Work::Sync;
  }

  bool login = agent_.ports.login->enabled();
  std::string gap = agent_.ports.workspace->background();
  bool changed = false;
  {
    auto s = agent_.state.lock();
    std::string check = wexa_core::json::dump(check_web(agent_, *s));
    changed = login != s->login_item || gap != s->desktop_gap || check != s->web_check;
    s->login_item = login;
    s->desktop_gap = std::move(gap);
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

void Worker::run_job(Work kind) {
  auto now = agent_.clock().uptime();
  switch (kind) {
    case Work::Full:
      sync_due = now + SYNC_EVERY;
      sync_held.reset();  // the sync below serves every ask before it
      start_location(agent_);
      if (auto r = agent_.service().register_device(); !r) agent_.failed(r.error());
      sync(agent_);
      reports(agent_);
      protection_report(agent_);
      start_socket(agent_);
      break;
    case Work::Sync:
      sync_due = now + SYNC_EVERY;
      sync_held.reset();
      sync(agent_);
      break;
    case Work::SelfTest:
      self_test_due = now + SELF_TEST_EVERY;
      protection_report(agent_);
      break;
    case Work::Reports:
      reports_due = now + REPORTS_EVERY;
      reports(agent_);
      break;
    case Work::Game:
      game(agent_);
      break;
    case Work::Location:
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
