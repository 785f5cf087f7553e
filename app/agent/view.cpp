// The one JSON object through which the user interface sees the agent.
#include <algorithm>
#include <limits>

#include "app/agent/agent.hpp"
#include "app/engine/service.hpp"

namespace wexa_app::agent {

namespace json = wexa_core::json;
namespace policy = wexa_core::policy;

namespace {

bool app_target(const policy::Target& t) {
  return t.kind == "APP" && (t.platform == "ANY" || t.platform == "MACOS");
}

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

Value text_or_null(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

}  // namespace

Value apps(const wexa_core::usage::Day& day) {
  std::vector<std::pair<const std::string*, const wexa_core::usage::Item*>> items;
  for (const auto& [id, item] : day.items)
    if (item.sec != 0) items.emplace_back(&id, &item);
  std::ranges::stable_sort(items, [](const auto& a, const auto& b) {
    if (a.second->sec != b.second->sec) return a.second->sec > b.second->sec;
    return a.second->label < b.second->label;
  });
  Value out = Value::array();
  for (const auto& [id, item] : items) out.push_back(Value{{"id", *id}, {"label", item->label}, {"sec", item->sec}});
  return out;
}

Value Agent::view() {
  auto s = state.lock();
  return view_of(*s);
}

std::string Agent::view_text() {
  auto s = state.lock();
  return json::dump(view_of(*s));
}

Value Agent::view_of(const State& s) {
  bool paired = service().paired();
  bool shown = paired && s.mine.has_value();
  bool off_here = s.mine && s.rules_off && s.mine->kind == "SELF";
  auto now = this->now();
  auto tz = policy::zone(shown ? std::string_view(s.mine->policy.timezone) : std::string_view());
  std::string date = policy::date(tz, now);
  wexa_core::usage::Day today = usage.lock()->day(date);

  Value v = Value::object();
  v["paired"] = paired;
  v["removed"] = s.removed;
  if (paired) {
    Value user = service().user();
    const Value* name = json::find(user, "displayName");
    v["child"] = Value{{"displayName", name ? *name : Value()}};
  } else {
    v["child"] = nullptr;
  }
  v["kind"] = shown ? Value(s.mine->kind) : Value();
  v["rulesOff"] = off_here;

  if (shown) {
    const policy::Mine& m = *s.mine;
    const policy::Policy& p = m.policy;
    Value r = Value::object();
    r["version"] = p.version;
    r["updatedAt"] = text_or_null(p.updated_at);
    r["updatedBy"] = p.updated_by ? Value(p.updated_by->display_name) : Value();
    r["timezone"] = p.timezone;
    r["dailyLimitSec"] = p.daily_limit_sec ? Value(*p.daily_limit_sec) : Value();
    auto extra = static_cast<std::uint64_t>(std::max<std::int64_t>(m.extra(now), 0));
    Value limits = Value::array();
    for (const auto& limit : p.app_limits) {
      if (!app_target(limit.target)) continue;
      auto item = today.items.find(limit.target.id);
      limits.push_back(Value{{"id", limit.target.id},
                             {"label", limit.target.label},
                             {"limitSec", add_saturating(limit.daily_limit_sec, extra)},
                             {"usedSec", item == today.items.end() ? 0 : item->second.sec}});
    }
    r["limits"] = std::move(limits);
    Value schedules = Value::array();
    for (const auto& sched : p.schedules)
      if (sched.enabled) schedules.push_back(sched.to_json_value());
    r["schedules"] = std::move(schedules);
    Value allowed = Value::array();
    for (const auto& t : p.always_allowed)
      if (app_target(t)) allowed.push_back(t.label);
    r["alwaysAllowed"] = std::move(allowed);

    if (off_here) {
      r["webFilter"] = "OFF";
      r["webFilterCategories"] = Value::array();
    } else {
      policy::WebFilter filter = web_filter_now(m);
      if (!filter.level.empty() && filter.level != "OFF") r["webFilter"] = filter.level;
      else if (filter.allow.empty() && filter.block.empty() && filter.categories.empty()) r["webFilter"] = "OFF";
      else r["webFilter"] = "LISTS";
      r["webFilterCategories"] = filter.categories;
    }

    std::optional<policy::Verdict> active;
    std::optional<policy::Next> next;
    std::optional<policy::Left> left;
    if (!off_here) {
      active = m.verdict(now, std::nullopt, today);
      next = m.next(now);
      left = m.left(now, std::nullopt, today);
    }
    r["active"] = active ? active->to_json_value() : Value();
    Value free;
    if (p.free.until)
      if (auto end = wexa_core::time::instant(*p.free.until); end && now < *end) free = *p.free.until;
    r["free"] = std::move(free);
    r["next"] = next ? next->to_json_value() : Value();
    r["leftSec"] = left ? Value(static_cast<std::uint64_t>(std::max<std::int64_t>(left->seconds, 0))) : Value();
    r["extraSec"] = extra;
    v["rules"] = std::move(r);
  } else {
    v["rules"] = nullptr;
  }

  v["today"] = Value{{"date", date}, {"usedSec", today.total_sec}, {"apps", apps(today)}};
  v["syncedAt"] = text_or_null(s.synced_at);
  v["online"] = paired && !s.error;
  v["socket"] = s.socket;
  v["error"] = s.error ? *s.error : Value();
  v["requests"] = s.requests;
  v["viewers"] = s.viewers;
  v["protection"] = s.protection;
  v["selfTest"] = s.self_test ? s.self_test->to_json_value() : Value();
  v["loginItem"] = s.login_item;
  v["blocked"] = s.blocked ? s.blocked->to_json_value() : Value();
  v["game"] = paired ? s.game : Value();
  v["location"] = s.location;
  v["update"] = s.update;
  v["own"] = paired ? own.lock()->to_json_value() : Value::array();
  return v;
}

Value SelfTest::to_json_value() const {
  return Value{{"at", at}, {"passed", passed}, {"reason", reason ? Value(*reason) : Value()}};
}

Value Blocked::to_json_value() const { return Value{{"at", at}, {"label", label}, {"why", why}}; }

Value Check::to_json_value() const { return Value{{"detail", detail}, {"key", key}, {"state", state}}; }

}  // namespace wexa_app::agent
