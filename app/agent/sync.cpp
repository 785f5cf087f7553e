// Rule synchronisation, the recording of service failures, and unpairing.
#include <algorithm>
#include <array>
#include <utility>

#include "app/agent/sync.hpp"

#include "app/agent/game.hpp"
#include "app/agent/requests.hpp"
#include "app/agent/saved.hpp"
#include "app/agent/web.hpp"
#include "app/engine/service.hpp"
#include "app/realtime/realtime.hpp"
#include "core/web/web.hpp"

namespace wexa_app::agent {

namespace json = wexa_core::json;
namespace policy = wexa_core::policy;
namespace web = wexa_core::web;
using engine::EngineError;

namespace {

// Error codes that a successful sync leaves in the view.
constexpr std::array<std::string_view, 4> KEPT_CODES = {"40002", "40003", "40005", "90006"};
constexpr std::array<std::string_view, 3> UNPAIR_KEYS = {"device.revoked", "auth.refresh.invalid",
                                                         "auth.session.ended"};

bool kept_error(const std::optional<Value>& error) {
  if (!error || !error->is_object()) return false;
  const Value* code = json::find(*error, "errorCode");
  if (!code) return false;
  auto text = json::as_text(*code);
  return text && std::ranges::find(KEPT_CODES, *text) != KEPT_CODES.end();
}

bool unpairs(const EngineError& e) {
  if (e.status == 401) return true;
  if (e.status == 503) return false;
  return std::ranges::find(UNPAIR_KEYS, e.key) != UNPAIR_KEYS.end();
}

// At least 10 whole seconds of uptime since the last sync began (or none began).
bool sync_allowed(const State& s, wexa_core::time::Uptime now) {
  if (!s.sync_started) return true;
  if (now < *s.sync_started) return false;
  return std::chrono::duration_cast<std::chrono::seconds>(now - *s.sync_started).count() >= 10;
}

void acknowledge(Agent& agent, std::int64_t version, std::uint64_t generation);

}  // namespace

// ---- failures and unpairing ----

std::optional<std::uint64_t> fail(Agent& agent, const EngineError& error, std::optional<std::uint64_t> generation) {
  bool unpair_now = false;
  std::uint64_t after = 0;
  bool recorded = agent.in_session(generation, [&](State& s) {
    s.error = error.to_value();
    unpair_now = unpairs(error);
    if (unpair_now) ++s.generation;
    after = s.generation;
  });
  if (!recorded) return std::nullopt;
  if (unpair_now) unpair(agent);
  agent.emit();
  return after;
}

EngineError Agent::failed(EngineError error) {
  fail(*this, error, std::nullopt);
  return error;
}

EngineError Agent::failed(EngineError error, std::uint64_t generation) {
  fail(*this, error, generation);
  return error;
}

void unpair(Agent& agent) {
  agent.service().forget();
  realtime::wake();  // an idle channel sleeps until it is told: it closes now
  (void)agent.ports.login->set(false);
  bool login_on = agent.ports.login->enabled();
  // The state goes first, so that nothing publishes the old family's web rules after their
  // files are deleted below (publish_web needs the rules and a session, both gone now).
  {
    auto s = agent.state.lock();
    s->saved() = Saved{};
    s->requests = nullptr;
    s->protection = nullptr;
    s->game = nullptr;
    s->viewers.clear();
    s->recent_blocks.clear();
    s->last_fix.reset();
    s->failed_version.reset();
    s->sync_started.reset();
    s->blocked.reset();
    s->error.reset();
    s->removed = true;
    s->login_item = login_on;
    s->stopped = false;
    save(agent, *s);
  }
  for (const auto& dir : agent.bridge_dirs()) web::publish(dir, std::nullopt);
  agent.usage.lock()->clear();
  agent.own.lock()->clear();
  agent.ports.shell->close(std::string(BLOCK_WINDOW));
}

// ---- sync ----

namespace {

// The rules: stored (the clock set by the service's time) and handed to the extensions, then
// acknowledged; a failure is recorded in the view.
void fetch_rules(Agent& agent, std::uint64_t generation) {
  auto got = agent.service().call(paths::mine, Value::object());
  if (!got) {
    if (auto after = fail(agent, got.error(), generation))
      agent.in_session(*after, [&](State& s) { s.error = got.error().to_value(); });
    return;
  }
  auto mine = policy::Mine::from_json_value(std::move(*got));
  if (!mine) {
    agent.in_session(generation,
                     [](State& s) { s.error = EngineError::make(0, std::string(engine::keys::reply)).to_value(); });
    return;
  }
  if (mine->server_time)
    if (auto t = wexa_core::time::instant(*mine->server_time))
      agent.clock().set_offset(t->seconds - agent.clock().wall().seconds);
  std::int64_t version = mine->policy.version;
  bool stored = agent.in_session(generation, [&](State& s) {
    policy::Mine rules = std::move(*mine).for_this_device();
    // The same rules as stored (the service's time aside) stay as they are, in memory (their
    // stamp with them, so the tick and the view keep their copies); agent.json is written at
    // every sync for the sync time.
    const auto& held = s.mine.get();
    auto fetched_time = std::exchange(rules.server_time, held ? held->server_time : std::nullopt);
    bool changed = !held || !(*held == rules);
    rules.server_time = std::move(fetched_time);
    if (changed) s.mine = std::move(rules);
    publish_web(agent, s);
    s.synced_at = wexa_core::time::utc_text(agent.now());
    if (!kept_error(s.error)) s.error.reset();
    keep_child(agent, s);
    save(agent, s);
  });
  if (stored) acknowledge(agent, version, generation);
}

// The web sources the extensions check sites against, handed to them when they changed.
void fetch_sources(Agent& agent, std::uint64_t generation) {
  auto src = agent.service().call(paths::sources, Value::object());
  if (!src) {
    fail(agent, src.error(), generation);
    return;
  }
  std::vector<Value> list;
  if (src->is_array())
    for (auto& v : *src) list.push_back(std::move(v));
  agent.in_session(generation, [&](State& s) {
    if (list == s.sources) return;
    s.sources = std::move(list);
    publish_web(agent, s);
    save(agent, s);
  });
}

// Who sees this device.
void fetch_viewers(Agent& agent, std::uint64_t generation) {
  auto detail = agent.service().call(paths::home_detail, Value::object());
  if (!detail) {
    fail(agent, detail.error(), generation);
    return;
  }
  std::vector<std::string> viewers;
  if (const Value* list = json::find(*detail, "viewers"); list && list->is_array())
    for (const auto& v : *list)
      if (auto text = json::as_text(v)) viewers.emplace_back(*text);
  agent.in_session(generation, [&](State& s) { s.viewers = std::move(viewers); });
}

}  // namespace

void sync(Agent& agent) {
  agent.state.lock()->sync_started = agent.clock().uptime();
  // Two syncs at once could store one version and acknowledge another last: the second
  // waits until the first has stored and acknowledged what it fetched.
  std::lock_guard one_at_a_time(agent.sync_running);
  std::uint64_t generation = agent.session();

  // The service sees, in this order: the rules (and their acknowledgement), the web sources,
  // the requests, the viewers, the tasks and rewards.
  fetch_rules(agent, generation);
  fetch_sources(agent, generation);
  requests(agent, generation);
  fetch_viewers(agent, generation);
  game(agent);
}

namespace {

void acknowledge(Agent& agent, std::int64_t version, std::uint64_t generation) {
  bool readable = agent.ports.workspace->frontmost().has_value();
  bool skip_delivered = false;
  bool done = true;
  bool current = agent.in_session(generation, [&](const State& s) {
    done = s.acked == version || (!readable && s.failed_version == version);
    skip_delivered = readable && s.failed_version == version;
  });
  if (!current || done) return;
  if (!skip_delivered) {
    auto sent = agent.service().call(paths::ack, Value{{"version", version}, {"status", "DELIVERED"}});
    if (!sent) {
      fail(agent, sent.error(), generation);
      return;
    }
  }
  Value body = readable ? Value{{"version", version}, {"status", "APPLIED"}}
                        : Value{{"version", version}, {"status", "FAILED"}, {"reason", ACK_FAILED_REASON}};
  if (auto sent = agent.service().call(paths::ack, body); !sent) {
    fail(agent, sent.error(), generation);
    return;
  }
  agent.in_session(generation, [&](State& s) {
    if (readable) {
      s.acked = version;
      s.failed_version.reset();
      save(agent, s);
    } else {
      s.failed_version = version;
    }
  });
}

}  // namespace

void woke(Agent& agent) {
  bool go = false;
  {
    auto s = agent.state.lock();
    go = sync_allowed(*s, agent.clock().uptime());
  }
  if (go) agent.queue(Work::Sync);
}

void Agent::connected() {
  bool go = false;
  {
    auto s = state.lock();
    s->socket = true;
    go = sync_allowed(*s, clock().uptime());
  }
  if (go) queue(Work::Sync);
  emit();
}

}  // namespace wexa_app::agent
