// The one JSON object through which the user interface sees the agent. It is written as
// compact text straight from the state, members in sorted key order, every two seconds; the
// parts that change only with the rules or the own blocks (the schedules, the limits' names,
// the own-block list) are kept as text between changes, next to the values they were written
// from (the rules by their stamp), which each build compares with the state's. The limits'
// numbers are kept too: a build writes again only those of the limits whose values changed
// (today, mostly the one app in front).
#include <algorithm>
#include <charconv>
#include <limits>
#include <span>
#include <string_view>

#include "app/agent/view.hpp"

#include "app/agent/web.hpp"
#include "app/engine/service.hpp"
#include "core/json/text.hpp"

namespace wexa_app::agent {

namespace json = wexa_core::json;
namespace policy = wexa_core::policy;
using json::Writer;

namespace {

bool app_target(const policy::Target& t) { return t.kind == "APP" && (t.platform == "ANY" || t.platform == "MACOS"); }

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

void text_or_null(Writer& w, const std::optional<std::string>& text) {
  if (text)
    w.string(*text);
  else
    w.null();
}

void value_or_null(Writer& w, const std::optional<Value>& v) {
  if (v)
    w.raw_value(*v);
  else
    w.null();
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

// The "limits" array of the view, kept as text between builds (see ViewCache).
class Limits {
 public:
  Limits(ViewCache& cache, const policy::Policy& policy) : c_(cache), p_(policy) {}

  // The entries for the rules just indexed: their heads, and their order by app id.
  void index() {
    c_.limits.clear();
    for (std::size_t i = 0; i < p_.app_limits.size(); ++i) {
      const auto& target = p_.app_limits[i].target;
      if (!app_target(target)) continue;
      ViewCache::Limit entry;
      entry.at = i;
      entry.head = "{\"id\":";
      json::append_string(entry.head, target.id);
      entry.head += ",\"label\":";
      json::append_string(entry.head, target.label);
      entry.head += ",\"limitSec\":";
      c_.limits.push_back(std::move(entry));
    }
    c_.limits_by_id.resize(c_.limits.size());
    for (std::uint32_t k = 0; k < c_.limits_by_id.size(); ++k) c_.limits_by_id[k] = k;
    std::ranges::stable_sort(c_.limits_by_id, [&](std::uint32_t a, std::uint32_t b) { return id(a) < id(b); });
    c_.limits_extra.reset();
    c_.limits_used.clear();
  }

  // The entries that name the app.
  std::span<const std::uint32_t> naming(std::string_view app) const {
    struct ById {
      const Limits* self;
      bool operator()(std::uint32_t k, std::string_view app) const { return self->id(k) < app; }
      bool operator()(std::string_view app, std::uint32_t k) const { return app < self->id(k); }
    };
    auto [from, to] = std::equal_range(c_.limits_by_id.begin(), c_.limits_by_id.end(), app, ById{this});
    return {from, to};
  }

  // Brings the text up to the extra seconds and today's use of the limited apps (by id,
  // ascending): only the numbers of the entries whose use changed are written again, unless
  // the extra seconds changed too (every limit moves) or most of the uses did.
  void update(std::uint64_t extra, const std::vector<std::pair<std::string_view, std::uint64_t>>& used) {
    if (c_.limits_extra != extra) {
      write_all(extra, used);
    } else {
      std::vector<std::pair<std::uint32_t, std::uint64_t>> changes;  // entry, its new use
      auto change = [&](std::string_view app, std::uint64_t sec) {
        for (std::uint32_t k : naming(app)) changes.emplace_back(k, sec);
      };
      // Both lists are by id: an app that left the list is back to no use.
      const auto& was = c_.limits_used;
      std::size_t i = 0, j = 0;
      while (i < was.size() || j < used.size()) {
        if (j == used.size() || (i < was.size() && std::string_view(was[i].first) < used[j].first)) {
          if (was[i].second != 0) change(was[i].first, 0);
          ++i;
        } else if (i == was.size() || used[j].first < std::string_view(was[i].first)) {
          if (used[j].second != 0) change(used[j].first, used[j].second);
          ++j;
        } else {
          if (was[i].second != used[j].second) change(used[j].first, used[j].second);
          ++i, ++j;
        }
      }
      if (changes.empty()) return;
      if (changes.size() > c_.limits.size() / 4)
        write_all(extra, used);
      else
        patch(changes);
    }
    c_.limits_extra = extra;
    c_.limits_used.resize(used.size());
    for (std::size_t i = 0; i < used.size(); ++i) {
      c_.limits_used[i].first.assign(used[i].first);
      c_.limits_used[i].second = used[i].second;
    }
  }

 private:
  static void moved(std::size_t& at, std::ptrdiff_t by) {
    at = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(at) + by);
  }
  std::string_view id(std::uint32_t k) const { return p_.app_limits[c_.limits[k].at].target.id; }

  void write_all(std::uint64_t extra, const std::vector<std::pair<std::string_view, std::uint64_t>>& used) {
    std::vector<std::uint64_t> use(c_.limits.size(), 0);
    for (const auto& [app, sec] : used)
      for (std::uint32_t k : naming(app)) use[k] = sec;
    std::string& o = c_.limits_text;
    o.clear();
    o += '[';
    for (std::size_t k = 0; k < c_.limits.size(); ++k) {
      ViewCache::Limit& entry = c_.limits[k];
      if (k != 0) o += ',';
      o += entry.head;
      append_number(o, add_saturating(p_.app_limits[entry.at].daily_limit_sec, extra));
      o += ",\"usedSec\":";
      entry.used_at = o.size();
      append_number(o, use[k]);
      entry.used_len = o.size() - entry.used_at;
      o += '}';
    }
    o += ']';
  }

  // Writes the new uses over the old ones, in place when a number keeps its width; a wider or
  // narrower one moves the rest of the text, and the places of the entries after it.
  void patch(std::vector<std::pair<std::uint32_t, std::uint64_t>>& changes) {
    std::ranges::sort(changes);
    std::string& o = c_.limits_text;
    std::ptrdiff_t shift = 0;
    std::size_t next = changes.front().first;  // the first entry whose place is not yet moved
    for (const auto& [k, sec] : changes) {
      for (; next <= k; ++next) moved(c_.limits[next].used_at, shift);
      ViewCache::Limit& entry = c_.limits[k];
      char digits[24];
      auto [end, ec] = std::to_chars(digits, digits + sizeof digits, sec);
      auto len = static_cast<std::size_t>(end - digits);
      o.replace(entry.used_at, entry.used_len, digits, len);
      shift += static_cast<std::ptrdiff_t>(len) - static_cast<std::ptrdiff_t>(entry.used_len);
      entry.used_len = len;
    }
    if (shift != 0)
      for (; next < c_.limits.size(); ++next) moved(c_.limits[next].used_at, shift);
  }

  ViewCache& c_;
  const policy::Policy& p_;
};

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

// Members in sorted key order: blocked, cannotSave, child, error, game, kind, location, loginItem,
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
  if (s.blocked)
    w.raw_value(s.blocked->to_json_value());
  else
    w.null();
  // The first of the program's files that cannot be written now, while it lasts.
  w.key("cannotSave");
  if (auto failing = agent.saves.first()) {
    w.begin_object();
    w.key("error");
    w.string(failing->second);
    w.key("file");
    w.string(failing->first);
    w.end_object();
  } else {
    w.null();
  }
  w.key("child");
  if (paired) {
    Value user = child(agent, s);
    const Value* name = json::find(user, "displayName");
    w.begin_object();
    w.key("displayName");
    if (name)
      w.raw_value(*name);
    else
      w.null();
    w.end_object();
  } else {
    w.null();
  }
  w.key("error");
  if (agent.service().unusable()) {
    // The keyring's item does not read: no call can go out for the rest of the run.
    w.raw_value(engine::EngineError::make(0, std::string(engine::keys::vault_unusable)).to_value());
  } else if (!paired && agent.service().held()) {
    // Never paired here, and the keyring holds the identity back: the pairing waits for it.
    w.raw_value(engine::EngineError::make(0, std::string(engine::keys::vault)).to_value());
  } else {
    value_or_null(w, s.error);
  }
  w.key("game");
  if (paired)
    w.raw_value(s.game);
  else
    w.null();
  w.key("kind");
  if (shown)
    w.string(s.mine->kind);
  else
    w.null();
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
        Limits(cache, cache.rules->mine().policy).index();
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
      if (p.daily_limit_sec)
        w.u64(*p.daily_limit_sec);
      else
        w.null();
      w.key("extraSec");
      w.u64(extra);
      w.key("free");
      if (free)
        w.string(*free);
      else
        w.null();
      w.key("leftSec");
      std::optional<std::uint64_t> left_sec;
      if (left) left_sec = static_cast<std::uint64_t>(std::max<std::int64_t>(left->seconds, 0));
      if (left_sec)
        w.u64(*left_sec);
      else
        w.null();
      w.key("limits");
      {
        // Today's use of the limited apps: the only use the limits show.
        Limits limits(cache, indexed.mine().policy);
        std::vector<std::pair<std::string_view, std::uint64_t>> used;
        for (const auto& [id, item] : today.items)
          if (!limits.naming(id).empty()) used.emplace_back(id, item.sec);
        limits.update(extra, used);
        w.raw() += cache.limits_text;
      }
      w.key("next");
      if (next)
        w.raw_value(next->to_json_value());
      else
        w.null();
      w.key("schedules");
      w.raw() += cache.schedules_text;
      w.key("timezone");
      w.string(p.timezone);
      w.key("updatedAt");
      text_or_null(w, p.updated_at);
      w.key("updatedBy");
      if (p.updated_by)
        w.string(p.updated_by->display_name);
      else
        w.null();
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
        if (!filter.level.empty() && filter.level != "OFF")
          w.string(filter.level);
        else if (filter.allow.empty() && filter.block.empty() && filter.categories.empty())
          w.string("OFF");
        else
          w.string("LISTS");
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
    if (s.self_test)
      w.raw_value(s.self_test->to_json_value());
    else
      w.null();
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
