// Rule synchronisation, the recording of service failures, and unpairing.
#include <algorithm>
#include <array>
#include <utility>

#include "app/agent/agent.hpp"
#include "app/agent/worker.hpp"
#include "app/engine/service.hpp"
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

}  // namespace

// ---- failures and unpairing ----

std::optional<std::uint64_t> Agent::fail(const EngineError& error, std::optional<std::uint64_t> generation) {
  bool unpair_now = false;
  std::uint64_t after = 0;
  {
    auto s = state.lock();
    if (generation && *generation != s->generation) return std::nullopt;
    s->error = error.to_value();
    unpair_now = unpairs(error);
    if (unpair_now) ++s->generation;
    after = s->generation;
  }
  if (unpair_now) unpair();
  emit();
  return after;
}

EngineError Agent::failed(EngineError error) {
  fail(error, std::nullopt);
  return error;
}

EngineError Agent::failed(EngineError error, std::uint64_t generation) {
  fail(error, generation);
  return error;
}

void Agent::unpair() {
  service().forget();
  (void)ports.login->set(false);
  bool login_on = ports.login->enabled();
  // The state goes first, so that nothing publishes the old family's web rules after their
  // files are deleted below (publish_web needs the rules and a session, both gone now).
  {
    auto s = state.lock();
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
    save(*s);
  }
  for (const auto& dir : bridge_dirs()) web::publish(dir, std::nullopt);
  usage.lock()->clear();
  own.lock()->clear();
  ports.shell->close(std::string(BLOCK_WINDOW));
}

// ---- sync ----

void Agent::sync() {
  state.lock()->sync_started = clock().uptime();
  // Two syncs at once could store one version and acknowledge another last: the second
  // waits until the first has stored and acknowledged what it fetched.
  std::lock_guard one_at_a_time(syncing_);
  std::uint64_t generation = state.lock()->generation;

  auto got = service().call(paths::mine, Value::object());
  if (!got) {
    if (auto after = fail(got.error(), generation)) {
      auto s = state.lock();
      if (s->generation == *after) s->error = got.error().to_value();
    }
  } else if (auto mine = policy::Mine::from_json_value(std::move(*got)); !mine) {
    auto s = state.lock();
    if (s->generation == generation) s->error = EngineError::make(0, std::string(engine::keys::reply)).to_value();
  } else {
    if (mine->server_time)
      if (auto t = wexa_core::time::instant(*mine->server_time))
        clock().set_offset(t->seconds - clock().wall().seconds);
    std::int64_t version = mine->policy.version;
    bool stored = false;
    {
      auto s = state.lock();
      if (s->generation == generation) {
        policy::Mine rules = std::move(*mine).for_this_device();
        // The same rules as stored (the service's time aside) leave agent.json as it is; the
        // sync time on disk then stays that of the last change.
        auto fetched_time = std::exchange(rules.server_time, s->mine ? s->mine->server_time : std::nullopt);
        bool changed = !s->mine || !(*s->mine == rules);
        rules.server_time = std::move(fetched_time);
        s->mine = std::move(rules);
        publish_web(*s);
        s->synced_at = wexa_core::time::utc_text(now());
        if (!kept_error(s->error)) s->error.reset();
        if (changed) save(*s);
        stored = true;
      }
    }
    if (stored) acknowledge(version, generation);
  }

  // Web sources.
  if (auto src = service().call(paths::sources, Value::object()); !src) {
    fail(src.error(), generation);
  } else {
    std::vector<Value> list;
    if (src->is_array())
      for (auto& v : *src) list.push_back(std::move(v));
    auto s = state.lock();
    if (s->generation == generation && list != s->sources) {
      s->sources = std::move(list);
      publish_web(*s);
      save(*s);
    }
  }

  fetch_requests(generation);

  // Who sees this device.
  if (auto detail = service().call(paths::home_detail, Value::object()); !detail) {
    fail(detail.error(), generation);
  } else {
    std::vector<std::string> viewers;
    if (const Value* list = json::find(*detail, "viewers"); list && list->is_array())
      for (const auto& v : *list)
        if (auto text = json::as_text(v)) viewers.emplace_back(*text);
    auto s = state.lock();
    if (s->generation == generation) s->viewers = std::move(viewers);
  }

  game(*this);
}

void Agent::acknowledge(std::int64_t version, std::uint64_t generation) {
  bool readable = ports.workspace->frontmost().has_value();
  bool skip_delivered = false;
  {
    auto s = state.lock();
    if (s->generation != generation) return;
    if (s->acked == version) return;
    if (!readable && s->failed_version == version) return;
    skip_delivered = readable && s->failed_version == version;
  }
  if (!skip_delivered) {
    auto sent = service().call(paths::ack, Value{{"version", version}, {"status", "DELIVERED"}});
    if (!sent) {
      fail(sent.error(), generation);
      return;
    }
  }
  Value body = readable ? Value{{"version", version}, {"status", "APPLIED"}}
                        : Value{{"version", version}, {"status", "FAILED"}, {"reason", ACK_FAILED_REASON}};
  if (auto sent = service().call(paths::ack, body); !sent) {
    fail(sent.error(), generation);
    return;
  }
  auto s = state.lock();
  if (s->generation != generation) return;
  if (readable) {
    s->acked = version;
    s->failed_version.reset();
    save(*s);
  } else {
    s->failed_version = version;
  }
}

void Agent::requests() {
  std::uint64_t generation = state.lock()->generation;
  fetch_requests(generation);
}

void Agent::fetch_requests(std::uint64_t generation) {
  auto got = service().call(paths::request_list, Value{{"size", 4}});
  if (!got) {
    fail(got.error(), generation);
    return;
  }
  if (const Value* list = json::find(*got, "content"); list && list->is_array()) {
    auto s = state.lock();
    if (s->generation == generation) s->requests = *list;
  }
}

void Agent::woke() {
  bool go = false;
  {
    auto s = state.lock();
    go = sync_allowed(*s, clock().uptime());
  }
  if (go) queue(Work::Sync);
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

// ---- web rules ----

policy::WebFilter Agent::web_filter_now(const policy::Mine& rules) const {
  if (const auto& until = rules.policy.free.until)
    if (auto end = wexa_core::time::instant(*until); end && now() < *end)
      return web::in_free_time(rules.policy.web_filter);
  return rules.policy.web_filter;
}

void Agent::publish_web(const State& s) {
  if (!s.mine || !service().paired()) return;
  std::string child;
  Value user = service().user();
  if (const Value* name = json::find(user, "displayName"))
    if (auto text = json::as_text(*name)) child = *text;
  policy::WebFilter filter = s.rules_off && s.mine->kind == "SELF" ? policy::WebFilter{.level = "OFF"}
                                                                   : web_filter_now(*s.mine);
  web::Published record{std::move(child), std::move(filter), s.sources};
  for (const auto& dir : bridge_dirs()) web::publish(dir, record);
}

Value Agent::check_web(const State& s) const {
  if (s.mine && s.rules_off && s.mine->kind == "SELF")
    return Value{{"state", "OFF"}, {"detail", "Turned off on this computer by its owner."}};
  policy::WebFilter filter = s.mine ? s.mine->policy.web_filter : policy::WebFilter{};
  return web::check(filter, web::heartbeats(bridge_dirs()), clock().wall().seconds);
}

// ---- blocked-app reports ----

void Agent::act(const Value& body) {
  if (auto sent = service().call(paths::blocked, body); !sent) failed(sent.error());
}

}  // namespace wexa_app::agent
