// The one JSON object through which the user interface sees the agent. It is written as
// compact text straight from the state, members in sorted key order, every two seconds; the
// parts that change only with the rules or the own blocks (the schedules, the limits' names,
// the own-block list) are kept as text between changes, next to the values they were written
// from (the rules by their stamp), which each build compares with the state's.
#include <algorithm>
#include <charconv>
#include <limits>

#include "app/agent/view.hpp"

#include "app/agent/web.hpp"
#include "app/engine/service.hpp"
#include "core/json/text.hpp"

namespace wexa_app::agent {

namespace json = wexa_core::json;
namespace policy = wexa_core::policy;
using json::Writer;

namespace {

bool app_target(const policy::Target& t) {
  return t.kind == "APP" && (t.platform == "ANY" || t.platform == "MACOS");
}

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

void text_or_null(Writer& w, const std::optional<std::string>& text) {
  if (text) w.string(*text);
  else w.null();
}

void value_or_null(Writer& w, const std::optional<Value>& v) {
  if (v) w.raw_value(*v);
  else w.null();
}

void append_number(std::string& out, std::uint64_t n) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
  out.append(digits, end);
}

// {"id","label","sec"} of the day's items with time, most seconds first, equal seconds by
// label.
void write_apps(Writer& w, const wexa_core::usage::Day& day) {
  std::vector<std::pair<const std::string*, const wexa_core::usage::Item*>> items;
  items.reserve(day.items.size());
  for (const auto& [id, item] : day.items)
    if (item.sec != 0) items.emplace_back(&id, &item);
  std::ranges::stable_sort(items, [](const auto& a, const auto& b) {
    if (a.second->sec != b.second->sec) return a.second->sec > b.second->sec;
    return a.second->label < b.second->label;
  });
  std::string& out = w.raw();
  out += '[';
  for (const auto& [id, item] : items) {
    if (out.back() != '[') out += ',';
    out += "{\"id\":";
    json::append_string(out, *id);
    out += ",\"label\":";
    json::append_string(out, item->label);
    out += ",\"sec\":";
    append_number(out, item->sec);
    out += '}';
  }
  out += ']';
}

const wexa_core::usage::Day& no_day() {
  static const wexa_core::usage::Day empty;
  return empty;
}

}  // namespace

Value apps(const wexa_core::usage::Day& day) {
  std::string text;
  Writer w(text);
  write_apps(w, day);
  return json::parse(text).value_or(Value::array());
}

Value view(Agent& agent) { return json::parse(view_text(agent)).value_or(Value::object()); }

std::string view_text(Agent& agent) {
  auto s = agent.state.lock();
  return view_of(agent, *s, nullptr);
}

// Members in sorted key order: blocked, child, error, game, kind, location, loginItem,
// online, own, paired, protection, removed, requests, rules, rulesOff, selfTest, socket,
// syncedAt, today, update, viewers. The caller holds the state lock, which also guards
// the view cache.
std::string view_of(Agent& agent, const State& s, Value* brief) {
  ViewCache& cache = *agent.view_cache;
  bool paired = agent.service().paired();
  bool shown = paired && s.mine.has_value();
  bool off_here = s.mine && s.rules_off && s.mine->kind == "SELF";
  auto now = agent.now();
  auto tz = policy::zone(shown ? std::string_view(s.mine->policy.timezone) : std::string_view());
  std::string date = policy::date(tz, now);

  std::string out;
  out.reserve(cache.size_hint);
  Writer w(out);
  w.begin_object();
  w.key("blocked");
  if (s.blocked) w.raw_value(s.blocked->to_json_value());
  else w.null();
  w.key("child");
  if (paired) {
    Value user = agent.service().user();
    const Value* name = json::find(user, "displayName");
    w.begin_object();
    w.key("displayName");
    if (name) w.raw_value(*name);
    else w.null();
    w.end_object();
  } else {
    w.null();
  }
  w.key("error");
  value_or_null(w, s.error);
  w.key("game");
  if (paired) w.raw_value(s.game);
  else w.null();
  w.key("kind");
  if (shown) w.string(s.mine->kind);
  else w.null();
  w.key("location");
  w.string(s.location);
  w.key("loginItem");
  w.boolean(s.login_item);
  w.key("online");
  w.boolean(paired && !s.error);
  w.key("own");
  if (paired) {
    auto o = agent.own.lock();
    if (!cache.own || *cache.own != o->blocks()) {
      cache.own = o->blocks();
      cache.own_text = json::dump(o->to_json_value());
    }
    w.raw() += cache.own_text;
  } else {
    w.begin_array();
    w.end_array();
  }
  w.key("paired");
  w.boolean(paired);
  w.key("protection");
  w.raw_value(s.protection);
  w.key("removed");
  w.boolean(s.removed);
  w.key("requests");
  w.raw_value(s.requests);

  {
    // Today's use is read in place, under the usage lock, for the rules and "today".
    auto use = agent.usage.lock();
    const wexa_core::usage::Day* found = use->find(date);
    const wexa_core::usage::Day& today = found ? *found : no_day();

    w.key("rules");
    if (shown) {
      const policy::Mine& m = *s.mine;
      const policy::Policy& p = m.policy;
      auto extra = static_cast<std::uint64_t>(std::max<std::int64_t>(m.extra(now), 0));
      std::optional<policy::Verdict> active;
      std::optional<policy::Next> next;
      std::optional<policy::Left> left;
      // The rules are indexed, and the texts that depend on them alone written, once per change.
      if (!cache.rules || cache.rules_stamp != s.mine.stamp()) {
        cache.rules.emplace(m);
        cache.rules_stamp = s.mine.stamp();
        Value list = Value::array();
        for (const auto& sched : p.schedules)
          if (sched.enabled) list.push_back(sched.to_json_value());
        cache.schedules_text = json::dump(list);
        cache.limit_heads.clear();
        for (std::size_t i = 0; i < p.app_limits.size(); ++i) {
          const auto& target = p.app_limits[i].target;
          if (!app_target(target)) continue;
          std::string head = "{\"id\":";
          json::append_string(head, target.id);
          head += ",\"label\":";
          json::append_string(head, target.label);
          head += ",\"limitSec\":";
          cache.limit_heads.emplace_back(i, std::move(head));
        }
        cache.limits_extra.reset();
      }
      const policy::Index& indexed = *cache.rules;
      if (!off_here) {
        policy::DayUse day = policy::day_use(today);
        active = indexed.verdict(now, std::nullopt, day);
        next = indexed.next(now);
        left = indexed.left(now, std::nullopt, day);
      }
      std::optional<std::string_view> free;
      if (policy::free_time(p, now)) free = *p.free.until;

      w.begin_object();
      w.key("active");
      Value active_value = active ? active->to_json_value() : Value();
      w.raw_value(active_value);
      w.key("alwaysAllowed");
      w.begin_array();
      for (const auto& t : p.always_allowed)
        if (app_target(t)) w.string(t.label);
      w.end_array();
      w.key("dailyLimitSec");
      if (p.daily_limit_sec) w.u64(*p.daily_limit_sec);
      else w.null();
      w.key("extraSec");
      w.u64(extra);
      w.key("free");
      if (free) w.string(*free);
      else w.null();
      w.key("leftSec");
      std::optional<std::uint64_t> left_sec;
      if (left) left_sec = static_cast<std::uint64_t>(std::max<std::int64_t>(left->seconds, 0));
      if (left_sec) w.u64(*left_sec);
      else w.null();
      w.key("limits");
      {
        // Today's use of the limited apps: the only use the limits show.
        std::vector<std::pair<std::string_view, std::uint64_t>> used;
        for (const auto& [id, item] : today.items)
          if (indexed.limited(id)) used.emplace_back(id, item.sec);
        bool same = cache.limits_extra == extra && used.size() == cache.limits_used.size() &&
                    std::equal(used.begin(), used.end(), cache.limits_used.begin(),
                               [](const auto& a, const auto& b) { return a.first == b.first && a.second == b.second; });
        if (!same) {
          std::string& o = cache.limits_text;
          o.clear();
          o += '[';
          auto number = [&](std::uint64_t n) { append_number(o, n); };
          bool first = true;
          for (const auto& [i, head] : cache.limit_heads) {
            const auto& limit = p.app_limits[i];
            auto item = today.items.find(limit.target.id);
            if (!first) o += ',';
            first = false;
            o += head;
            number(add_saturating(limit.daily_limit_sec, extra));
            o += ",\"usedSec\":";
            number(item == today.items.end() ? 0 : item->second.sec);
            o += '}';
          }
          o += ']';
          cache.limits_extra = extra;
          cache.limits_used.clear();
          for (const auto& [id, sec] : used) cache.limits_used.emplace_back(std::string(id), sec);
        }
        w.raw() += cache.limits_text;
      }
      w.key("next");
      if (next) w.raw_value(next->to_json_value());
      else w.null();
      w.key("schedules");
      w.raw() += cache.schedules_text;
      w.key("timezone");
      w.string(p.timezone);
      w.key("updatedAt");
      text_or_null(w, p.updated_at);
      w.key("updatedBy");
      if (p.updated_by) w.string(p.updated_by->display_name);
      else w.null();
      w.key("version");
      w.i64(p.version);
      w.key("webFilter");
      if (off_here) {
        w.string("OFF");
        w.key("webFilterCategories");
        w.begin_array();
        w.end_array();
      } else {
        bool free_filter = free.has_value();
        policy::WebFilter in_free;
        if (free_filter) in_free = web_filter_now(agent, m);
        const policy::WebFilter& filter = free_filter ? in_free : p.web_filter;
        if (!filter.level.empty() && filter.level != "OFF") w.string(filter.level);
        else if (filter.allow.empty() && filter.block.empty() && filter.categories.empty()) w.string("OFF");
        else w.string("LISTS");
        w.key("webFilterCategories");
        w.begin_array();
        for (const auto& c : filter.categories) w.string(c);
        w.end_array();
      }
      w.end_object();

      if (brief) {
        Value rules = Value::object();
        rules["active"] = std::move(active_value);
        rules["free"] = free ? Value(std::string(*free)) : Value();
        rules["leftSec"] = left_sec ? Value(*left_sec) : Value();
        rules["timezone"] = p.timezone;
        (*brief)["rules"] = std::move(rules);
      }
    } else {
      w.null();
      if (brief) (*brief)["rules"] = nullptr;
    }
    w.key("rulesOff");
    w.boolean(off_here);
    w.key("selfTest");
    if (s.self_test) w.raw_value(s.self_test->to_json_value());
    else w.null();
    w.key("socket");
    w.boolean(s.socket);
    w.key("syncedAt");
    text_or_null(w, s.synced_at);
    w.key("today");
    w.begin_object();
    w.key("apps");
    write_apps(w, today);
    w.key("date");
    w.string(date);
    w.key("usedSec");
    w.u64(today.total_sec);
    w.end_object();
  }
  w.key("update");
  w.raw_value(s.update);
  w.key("viewers");
  w.begin_array();
  for (const auto& viewer : s.viewers) w.string(viewer);
  w.end_array();
  w.end_object();

  if (brief) {
    (*brief)["paired"] = paired;
    (*brief)["rulesOff"] = off_here;
  }
  cache.size_hint = std::max(cache.size_hint, out.size());
  return out;
}

Value SelfTest::to_json_value() const {
  return Value{{"at", at}, {"passed", passed}, {"reason", reason ? Value(*reason) : Value()}};
}

Value Blocked::to_json_value() const { return Value{{"at", at}, {"label", label}, {"why", why}}; }

Value Check::to_json_value() const { return Value{{"detail", detail}, {"key", key}, {"state", state}}; }

}  // namespace wexa_app::agent
