// The view's text writer against a tree builder: the same view text, byte for byte, over a
// table of states and over a run of tick cycles. The builder below is the agent's former
// view, which put every member into a JSON tree and wrote the tree sorted; it is kept here
// as the oracle.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <thread>

#include "app/agent/testing/rig.hpp"
#include "app/agent/view.hpp"
#include "app/agent/web.hpp"
#include "app/engine/error.hpp"

namespace wexa_app::agent {
namespace {

namespace json = wexa_core::json;
namespace policy = wexa_core::policy;
using testing::app_target;
using testing::mine_json;
using testing::Rig;
using namespace std::chrono_literals;

// 13:00 in Istanbul and 19:00 in Tokyo, the zones of the rules below, so each case can tell which
// schedules are open at this instant.
constexpr wexa_core::time::Instant T0{1'741'514'400, 0};  // 2025-03-09T10:00:00Z (a Sunday)

// ---- the oracle ----

bool tree_app_target(const policy::Target& t) {
  // A limit or allowed app is shown here only if it names an app for this platform or for any. A
  // DOMAIN target with platform ANY fails on its kind, and a WINDOWS app on its platform.
  return t.kind == "APP" && (t.platform == "ANY" || t.platform == "MACOS");
}

// Holds the sum at the largest value. Plain unsigned addition would wrap: the largest limit plus a
// 600 second grant would come out as 599 seconds, a tiny limit in place of a huge one.
std::uint64_t tree_add_saturating(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

Value tree_text_or_null(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

// Sorts pointers into the day, so the day must outlive the loop that writes them. Most seconds
// come first, then labels in byte order. The sort is stable, so items equal in both keep the order
// in which day.items gives them.
Value tree_apps(const wexa_core::usage::Day& day) {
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

// Builds the whole tree from the state without reading or writing the view cache, which is what
// makes it a fair check on the cached writer. The caller holds the state lock; the usage and own
// locks are taken inside, one after the other.
Value tree_view(Agent& a, const State& s) {
  bool paired = a.service().paired();
  // Rules left in the state after a removal are not shown: they need the pairing as well. The
  // switch on the next line does not look at the pairing, so "rulesOff" can be true while "rules"
  // is null.
  bool shown = paired && s.mine.has_value();
  bool off_here = s.mine && s.rules_off && s.mine->kind == "SELF";
  auto now = a.now();
  auto tz = policy::zone(shown ? std::string_view(s.mine->policy.timezone) : std::string_view());
  // The family's time zone decides which day counts as today. At 2025-03-09T21:00:00Z the date in
  // Istanbul is already 2025-03-10, and the use shown starts again from that day's items.
  std::string date = policy::date(tz, now);
  // The day is copied and the usage lock is let go at the end of this statement. Held any longer,
  // it would still be held when the own lock is taken below, against the order state, own, usage.
  wexa_core::usage::Day today = a.usage.lock()->day(date);

  Value v = Value::object();
  v["paired"] = paired;
  v["removed"] = s.removed;
  if (paired) {
    Value user = a.service().user();
    // A paired device gives an object for "child" even when the user has no name:
    // {"displayName":null}. Only an unpaired one gives null. A name of another type is passed on
    // as it is.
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
    r["updatedAt"] = tree_text_or_null(p.updated_at);
    r["updatedBy"] = p.updated_by ? Value(p.updated_by->display_name) : Value();
    r["timezone"] = p.timezone;
    r["dailyLimitSec"] = p.daily_limit_sec ? Value(*p.daily_limit_sec) : Value();
    // Negative extra time is held at 0 before the cast; as an unsigned number, -1 would become
    // 18446744073709551615 and push every limit to its maximum.
    auto extra = static_cast<std::uint64_t>(std::max<std::int64_t>(m.extra(now), 0));
    Value limits = Value::array();
    // One entry per limit in policy order, with no merging: two limits that name the same app give
    // two entries with the same "usedSec". An app without an item today shows 0.
    for (const auto& limit : p.app_limits) {
      if (!tree_app_target(limit.target)) continue;
      auto item = today.items.find(limit.target.id);
      limits.push_back(Value{{"id", limit.target.id},
                             {"label", limit.target.label},
                             {"limitSec", tree_add_saturating(limit.daily_limit_sec, extra)},
                             {"usedSec", item == today.items.end() ? 0 : item->second.sec}});
    }
    r["limits"] = std::move(limits);
    Value schedules = Value::array();
    // Disabled schedules are left out, so switching one on or off changes this array although the
    // number of schedules in the policy stays the same.
    for (const auto& sched : p.schedules)
      if (sched.enabled) schedules.push_back(sched.to_json_value());
    r["schedules"] = std::move(schedules);
    Value allowed = Value::array();
    for (const auto& t : p.always_allowed)
      if (tree_app_target(t)) allowed.push_back(t.label);
    r["alwaysAllowed"] = std::move(allowed);

    if (off_here) {
      r["webFilter"] = "OFF";
      r["webFilterCategories"] = Value::array();
    } else {
      // The level comes from the filter in force now, which can differ from the policy's: the SELF
      // device in view_test.cpp has STRICT in its policy and shows STANDARD. A level of "OFF" or
      // "" with something in a list or category shows as LISTS, as with the blocked x.com in
      // full_rules.
      policy::WebFilter filter = web_filter_now(a, m);
      if (!filter.level.empty() && filter.level != "OFF")
        r["webFilter"] = filter.level;
      else if (filter.allow.empty() && filter.block.empty() && filter.categories.empty())
        r["webFilter"] = "OFF";
      else
        r["webFilter"] = "LISTS";
      r["webFilterCategories"] = filter.categories;
    }

    std::optional<policy::Verdict> active;
    std::optional<policy::Next> next;
    std::optional<policy::Left> left;
    // With the rules switched off these three stay empty and are written as null. The limits, the
    // schedules and the free time are still shown.
    if (!off_here) {
      active = m.verdict(now, std::nullopt, today);
      next = m.next(now);
      left = m.left(now, std::nullopt, today);
    }
    r["active"] = active ? active->to_json_value() : Value();
    Value free;
    // The end is shown in the policy's own text, and only if it reads as an instant strictly after
    // now. An end equal to now, an earlier one, or a text such as "noon" gives null.
    if (p.free.until)
      if (auto end = wexa_core::time::instant(*p.free.until); end && now < *end) free = *p.free.until;
    r["free"] = std::move(free);
    r["next"] = next ? next->to_json_value() : Value();
    // A limit that is overrun shows 0 and not a negative number: with 60 seconds allowed and 187
    // used, the 127 seconds too many are dropped here.
    r["leftSec"] = left ? Value(static_cast<std::uint64_t>(std::max<std::int64_t>(left->seconds, 0))) : Value();
    r["extraSec"] = extra;
    v["rules"] = std::move(r);
  } else {
    v["rules"] = nullptr;
  }

  v["today"] = Value{{"date", date}, {"usedSec", today.total_sec}, {"apps", tree_apps(today)}};
  v["syncedAt"] = tree_text_or_null(s.synced_at);
  // Only the error stored in the state is looked at. The keyring's own errors, tested in
  // View.KeyringErrors, are not built here, so the states in the table must do without them.
  v["online"] = paired && !s.error;
  v["socket"] = s.socket;
  v["error"] = s.error ? *s.error : Value();
  v["requests"] = s.requests;
  v["viewers"] = s.viewers;
  v["protection"] = s.protection;
  v["selfTest"] = s.self_test ? s.self_test->to_json_value() : Value();
  v["loginItem"] = s.login_item;
  v["blocked"] = s.blocked ? s.blocked->to_json_value() : Value();
  auto failing = a.saves.first();
  v["cannotSave"] = failing ? Value{{"error", failing->second}, {"file", failing->first}} : Value();
  v["game"] = paired ? s.game : Value();
  v["location"] = s.location;
  v["update"] = s.update;
  // An unpaired device gives an empty array here but null for "game" above; the text writer has to
  // keep that difference.
  v["own"] = paired ? a.own.lock()->to_json_value() : Value::array();
  return v;
}

// Takes the state lock itself, so it must be called without it. A test that already holds the lock
// calls tree_view directly.
std::string tree_text(Agent& a) {
  auto s = a.state.lock();
  return json::dump(tree_view(a, *s));
}

// ---- the states ----

// Texts that need escaping or are not plain ASCII, and one with a bad UTF-8 byte.
const std::string QUOTED = "Say \"hi\" \\ back/slash";
const std::string CONTROL = std::string("tab\there\nline\r\b\f\x01\x1f end");
const std::string UNICODE = "Çizim Ödevi 🎨 日本語 ñ";
// 0xff and 0xfe never occur in UTF-8, and 0xc3 opens a two-byte character that the space after it
// does not complete. The spaces also end the hex escapes: without one, the "b" of "byte" would be
// read as a further digit.
const std::string BAD_UTF8 = std::string("bad \xff\xfe byte \xc3 end");

// Rules meant to fill every part of the "rules" object, with texts that need escaping in labels
// and names. Cases change a fresh copy, so one case cannot affect the next.
Value full_rules() {
  Value rules = mine_json(42, "Europe/Istanbul");
  auto& p = rules["policy"];
  p["updatedAt"] = "2025-03-08T20:00:00Z";
  p["updatedBy"] = {{"displayName", UNICODE}};
  p["dailyLimitSec"] = 7200;
  // Four of the six limits are shown: l2 is for another platform and l3 is a domain. At T0 the
  // grant below adds 600 seconds, so l1 shows 1200, l4 660 and l5 4200, while l6 stays at the
  // largest value.
  p["appLimits"] = Value::array({
      {{"id", "l1"}, {"target", app_target("org.quoted", QUOTED)}, {"dailyLimitSec", 600}},
      {{"id", "l2"}, {"target", app_target("org.win", "Win", "WINDOWS")}, {"dailyLimitSec", 600}},
      {{"id", "l3"},
       {"target", {{"kind", "DOMAIN"}, {"platform", "ANY"}, {"id", "x.com"}, {"label", "x"}}},
       {"dailyLimitSec", 9}},
      {{"id", "l4"}, {"target", app_target("org.uni", UNICODE, "ANY")}, {"dailyLimitSec", 60}},
      {{"id", "l5"}, {"target", app_target("org.ctl", CONTROL)}, {"dailyLimitSec", 3600}},
      {{"id", "l6"},
       {"target", app_target("org.huge", "Huge")},
       {"dailyLimitSec", std::numeric_limits<std::uint64_t>::max()}},
  });
  p["alwaysAllowed"] = Value::array(
      {app_target("org.t", QUOTED), app_target("org.w", "Win", "WINDOWS"), app_target("org.u", UNICODE, "ANY")});
  p["schedules"] = Value::array({
      {{"id", "s1"},
       {"kind", "SLEEP"},
       {"name", CONTROL},
       {"days", {1, 2, 3, 4, 5, 6, 7}},
       {"start", "21:00"},
       {"end", "07:00"},
       {"enabled", true}},
      {{"id", "s2"},
       {"kind", "SCHOOL"},
       {"name", "School"},
       {"days", {1}},
       {"start", "08:00"},
       {"end", "15:00"},
       {"enabled", false}},
      {{"id", "s3"},
       {"kind", "CUSTOM"},
       {"name", UNICODE},
       {"days", Value::array()},
       {"start", "12:00"},
       {"end", "12:00"},
       {"enabled", true}},
  });
  p["webFilter"] = {
      {"level", "OFF"}, {"allow", Value::array()}, {"block", {"x.com"}}, {"categories", {"ADULT", "GAMBLING"}}};
  rules["grants"] = Value::array(
      {{{"id", "g"}, {"minutes", 10}, {"startsAt", "2025-03-09T09:00:00Z"}, {"expiresAt", "2025-03-09T11:00:00Z"}}});
  return rules;
}

struct Case {
  std::string name;
  std::function<void(Rig&)> set;
};

// Makes 187 seconds on the given date. The expected order is org.quoted, org.ctl, org.uni,
// org.bad: at 30 seconds each, "tab" sorts before "Ç", whose first byte is 0xc3. org.zero has no
// time and org.old lies on another day, so neither is listed.
void use(Agent& a, std::string_view date) {
  auto u = a.usage.lock();
  u->add(date, "org.quoted", QUOTED, 120);
  u->add(date, "org.uni", UNICODE, 30);
  u->add(date, "org.ctl", CONTROL, 30);  // equal seconds: by label
  u->add(date, "org.bad", BAD_UTF8, 7);
  u->add(date, "org.zero", "Zero", 0);
  u->add("2025-03-01", "org.old", "Old day", 99);
}

// An ASSERT needs a function that returns void, and when it fails it leaves only this helper, not
// the test. The blocks are added as of T0, even in the tick run below, whose clock starts after
// the first block's end.
void own_blocks(Agent& a) {
  auto o = a.own.lock();
  ASSERT_TRUE(o->add({.id = "org.uni",
                      .label = UNICODE,
                      .since = "2025-03-09T09:00:00Z",
                      .until = "2025-03-09T12:00:00Z",
                      .locked = true},
                     T0));
  ASSERT_TRUE(o->add(
      {.id = "*", .label = QUOTED + CONTROL, .since = "2025-03-09T09:30:00Z", .until = std::nullopt, .locked = false},
      T0));
}

// The caller holds the state lock. The numbers are a negative one, fractions and a null on
// purpose, since each takes its own path in a JSON writer.
void stored_values(State& s) {
  s.synced_at = "2025-03-09T09:59:00Z";
  s.socket = true;
  s.login_item = true;
  s.location = "GRANTED";
  s.viewers = {"Mum", UNICODE, QUOTED, BAD_UTF8};
  s.requests = Value::array({{{"id", "r1"}, {"label", CONTROL}, {"minutes", 15}, {"ratio", 0.25}}});
  s.protection = Value::array({Check{.key = "web", .state = "OK", .detail = QUOTED}.to_json_value()});
  s.self_test = SelfTest{.passed = false, .at = "2025-03-09T08:00:00Z", .reason = CONTROL};
  s.blocked = Blocked{
      .label = UNICODE + BAD_UTF8, .why = Value{{"reason", "OWN"}, {"label", QUOTED}}, .at = "2025-03-09T09:58:00Z"};
  s.game = Value{{"points", -5}, {"badges", {"first", UNICODE}}, {"level", 2.5}, {"none", nullptr}};
  s.update = Value{{"latest", "2.0"}, {"notes", CONTROL}};
}

std::vector<Case> cases() {
  return {
      {"first start: nothing stored, not paired", [](Rig&) {}},
      {"paired, no rules yet", [](Rig& r) { r.f.service.set_paired(true); }},
      {"paired, a user without a name",
       [](Rig& r) {
         r.f.service.set_paired(true, Value{{"id", 5}});
       }},
      {"paired, a user that is not an object", [](Rig& r) { r.f.service.set_paired(true, Value::array({1})); }},
      {"paired, a name of another type",
       [](Rig& r) {
         r.f.service.set_paired(true, Value{{"displayName", {{"x", 1}}}});
       }},
      {"paired with full rules, use, own blocks and stored values",
       [](Rig& r) {
         Agent& a = r.paired_with(full_rules());
         use(a, "2025-03-09");
         own_blocks(a);
         // The lock is a temporary that lives to the end of this statement, so it is held during
         // the whole call.
         stored_values(*a.state.lock());
       }},
      {"not paired with everything stored (after removal)",
       [](Rig& r) {
         Agent& a = r.a();
         {
           auto s = a.state.lock();
           s->mine = testing::mine_of(full_rules());
           s->removed = true;
           stored_values(*s);
         }
         use(a, "2025-03-09");
         own_blocks(a);
       }},
      {"a sync error",
       [](Rig& r) {
         Agent& a = r.paired_with(full_rules());
         engine::EngineError e = engine::EngineError::make(503, "network");
         e.message = QUOTED + UNICODE;
         e.code = "50003";
         e.retry_after = 30;
         a.state.lock()->error = e.to_value();
       }},
      {"a pause with an end, a daily limit used up and a huge grant",
       [](Rig& r) {
         Value rules = full_rules();
         rules["policy"]["pause"] = {{"until", "2025-03-09T18:30:00Z"}};
         rules["policy"]["dailyLimitSec"] = 60;
         // 100000000000000000 minutes are 6000000000000000000 seconds, which still fits a signed
         // 64-bit number (the largest is about 9.22e18). The sums made with it are near the edge
         // without the grant itself going over.
         rules["grants"].push_back({{"id", "g2"},
                                    {"minutes", 100000000000000000ull},
                                    {"startsAt", "2025-03-09T09:00:00Z"},
                                    {"expiresAt", "2025-03-09T11:00:00Z"}});
         Agent& a = r.paired_with(rules);
         use(a, "2025-03-09");
       }},
      {"a used-up daily limit: negative left",
       [](Rig& r) {
         Value rules = full_rules();
         rules["grants"] = Value::array();
         rules["policy"]["dailyLimitSec"] = 60;
         Agent& a = r.paired_with(rules);
         use(a, "2025-03-09");
       }},
      {"free time with a strict filter",
       [](Rig& r) {
         Value rules = full_rules();
         rules["policy"]["webFilter"]["level"] = "STRICT";
         rules["policy"]["free"] = {{"until", "2025-03-09T12:00:00Z"}};
         r.paired_with(rules);
       }},
      {"free time ended, and an empty filter",
       [](Rig& r) {
         Value rules = full_rules();
         rules["policy"]["webFilter"] = {
             {"level", ""}, {"allow", Value::array()}, {"block", Value::array()}, {"categories", Value::array()}};
         rules["policy"]["free"] = {{"until", "2025-03-09T09:00:00Z"}};
         r.paired_with(rules);
       }},
      {"free time that does not read",
       [](Rig& r) {
         Value rules = full_rules();
         rules["policy"]["free"] = {{"until", "noon"}};
         r.paired_with(rules);
       }},
      {"rules off on a SELF device",
       [](Rig& r) {
         Value rules = full_rules();
         rules["kind"] = "SELF";
         Agent& a = r.paired_with(rules);
         a.state.lock()->rules_off = true;
         use(a, "2025-03-09");
         own_blocks(a);
       }},
      {"the switch on a CHILD device",
       [](Rig& r) {
         Agent& a = r.paired_with(full_rules());
         a.state.lock()->rules_off = true;
       }},
      {"a schedule open now, a zone without daylight saving, a negative version",
       [](Rig& r) {
         // In Tokyo T0 is 19:00, inside the 18:00 to 20:00 set for the first schedule, which runs
         // on all days. The null and erased members test the optional values of the policy, which
         // the view writes as null.
         Value rules = full_rules();
         rules["policy"]["version"] = -3;
         rules["policy"]["timezone"] = "Asia/Tokyo";
         rules["policy"]["updatedAt"] = nullptr;
         rules["policy"].erase("updatedBy");
         rules["policy"].erase("dailyLimitSec");
         rules["policy"]["schedules"][0]["start"] = "18:00";
         rules["policy"]["schedules"][0]["end"] = "20:00";
         Agent& a = r.paired_with(rules);
         use(a, "2025-03-09");
       }},
      {"a zone that does not exist",
       [](Rig& r) {
         // The zone's text is shown as the policy has it, so its quotes must be escaped, although
         // no such zone can be found for working out the date.
         Value rules = full_rules();
         rules["policy"]["timezone"] = "Nowhere/" + QUOTED;
         r.paired_with(rules);
       }},
      {"an app blocked by the family's rules and a kind with escapes",
       [](Rig& r) {
         Value rules = full_rules();
         rules["kind"] = QUOTED;
         rules["policy"]["blockedApps"] = Value::array({app_target("org.b", UNICODE)});
         Agent& a = r.paired_with(rules);
         a.state.lock()->blocked =
             Blocked{.label = CONTROL, .why = Value{{"reason", "APP_BLOCKED"}}, .at = "2025-03-09T09:00:00Z"};
       }},
  };
}

TEST(ViewText, SameTextAsTheTreeBuilderOverStates) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.f.clock->set_wall(T0);
    c.set(r);
    Agent& a = r.a();
    std::string expected = tree_text(a);
    // The first call writes the kept texts and the second can reuse them; a fault in only one of
    // the two paths shows in only one of the checks.
    EXPECT_EQ(view_text(a), expected);
    // Asked twice, the same text (a cache must not change it).
    EXPECT_EQ(view_text(a), expected);
    // The view handed to commands is that text read back.
    EXPECT_EQ(json::dump(view(a)), expected);
  }
}

// A run of tick cycles: use counted, warnings, an app blocked, own blocks ending, rules
// replaced and switched, the day changing at local midnight, a schedule opening and the
// clock set back before it; after every step the text
// sent with the event "agent" is the tree builder's text of the same state.
TEST(ViewText, SameTextAsTheTreeBuilderThroughTicksAndChanges) {
  Rig r;
  // Midnight in Istanbul is 200 seconds away. Each step adds 2 seconds before its cycle, so the
  // step with i = 99 runs at exactly 00:00 on 2025-03-10, which is also when the org.short block
  // ends.
  r.f.clock->set_wall({1'741'553'800, 0});  // 2025-03-09T20:56:40Z = 23:56:40 in Istanbul
  Value rules = full_rules();
  rules["grants"] = Value::array();
  rules["policy"]["appLimits"][0]["dailyLimitSec"] = 130;
  Agent& a = r.paired_with(rules);
  own_blocks(a);
  {
    auto o = a.own.lock();
    ASSERT_TRUE(o->add({.id = "org.short", .label = "Short", .since = "x", .until = "2025-03-09T21:00:00Z"},
                       {1'741'553'800, 0}));
  }
  a.break_min = 1;
  r.f.workspace->front = wexa_core::os::Frontmost{"org.quoted", QUOTED, 4242};
  Tick tick(a);
  bool blocked = false, next_day = false, schedule_open = false;
  for (int i = 0; i < 200; ++i) {
    SCOPED_TRACE(i);
    r.f.clock->advance(2s);
    if (i == 20) r.f.workspace->front = wexa_core::os::Frontmost{"org.uni", UNICODE, 4243};
    // Changed in place: the policy keeps its version 42 and its number of limits. A kept text
    // checked only by those would go on showing the old label.
    if (i == 40) a.state.lock()->mine->policy.app_limits[1].target.label = "Renamed " + UNICODE;
    if (i == 60) a.state.lock()->mine->policy.schedules[1].enabled = true;
    if (i == 80) a.own.lock()->remove("*");
    if (i == 100) a.state.lock()->mine = testing::mine_of(mine_json(43)).for_this_device();
    if (i == 120) a.state.lock()->mine = testing::mine_of(full_rules()).for_this_device();
    if (i == 140) a.state.lock()->error = engine::EngineError::make(401, "auth.session.ended").to_value();
    // Only the service's pairing changes here and at 180. The view must drop the rules, the game
    // and the own blocks at once, and bring them back without new rules being set.
    if (i == 160) r.f.service.set_paired(false);
    if (i == 180) r.f.service.set_paired(true);
    // Across the start of the evening schedule (21:00 in Istanbul), then back before it.
    if (i == 185) r.f.clock->set_wall({1'741'629'590, 0});  // 2025-03-10T17:59:50Z
    // From 17:59:50Z at i = 185 the clock reaches 18:00:00Z, 21:00 in Istanbul, at i = 190. This
    // sets it back to 17:59:40Z, and the four steps left end at 17:59:48Z, before the start.
    if (i == 195) r.f.clock->set_wall({1'741'629'580, 0});
    tick.cycle();
    // Copies the text and lets the lock go, because tree_text on the next line takes the same
    // lock.
    std::string text = a.state.lock()->emitted;
    EXPECT_EQ(text, tree_text(a));
    blocked = blocked || text.find("\"blocked\":{") != std::string::npos;
    next_day = next_day || text.find("\"date\":\"2025-03-10\"") != std::string::npos;
    schedule_open = schedule_open || text.find("\"active\":{\"kind\":\"SLEEP\"") != std::string::npos;
  }
  // The run went where it should: an app was blocked, the day changed, a schedule opened.
  EXPECT_TRUE(blocked);
  EXPECT_TRUE(next_day);
  EXPECT_TRUE(schedule_open);
}

// ---- the limits kept between builds ----

// The text a build with nothing kept gives for the same state (the cache the builds keep is
// set aside for it and put back after).
std::string cold_text(Agent& a, const State& s) {
  // Needs the state lock, as all use of the cache does. A moved-from optional still reports a
  // value, so the cache is set to a new one before the build. Putting the old one back matters
  // just as much: without it the next cycle would start from the cold build's cache, and the
  // updates from one cycle to the next would go untested.
  ViewCache kept = std::move(*a.view_cache);
  *a.view_cache = ViewCache{};
  std::string text = view_of(a, s, nullptr);
  *a.view_cache = std::move(kept);
  return text;
}

// Many app limits, some naming the same app, some not shown here, with an extra grant that
// begins while the run goes on: org.front (20 s), org.twice (named by two limits), org.gone
// (dropped by a later sync) and filler apps.
Value many_limits(bool with_gone = true) {
  // Gives 125 limits, or 124 without org.gone. That one stands at index 33, so dropping it moves
  // each later limit up by one, and kept indexes and text positions from before no longer fit.
  Value rules = mine_json(50, "Europe/Istanbul");
  Value limits = Value::array();
  auto limit = [&](std::string_view id, std::string_view label, std::uint64_t sec,
                   std::string_view platform = "MACOS") {
    limits.push_back({{"id", "l" + std::to_string(limits.size())},
                      {"target", app_target(id, label, platform)},
                      {"dailyLimitSec", sec}});
  };
  for (int i = 0; i < 120; ++i) {
    if (i == 7) limit("org.front", QUOTED, 20);
    if (i == 30) limit("org.twice", UNICODE, 3600);
    if (i == 31 && with_gone) limit("org.gone", "Gone", 600);
    if (i == 60) limit("org.twice", "Twice again", 5);
    if (i == 61) limit("org.front", "On Windows", 5, "WINDOWS");
    limit("org.fill" + std::to_string(i), "Filler " + std::to_string(i), 1000 + static_cast<std::uint64_t>(i));
  }
  rules["policy"]["appLimits"] = std::move(limits);
  // The grant begins 60 seconds after T0, at the cycle with i = 29, and adds 300 seconds to each
  // limit at once, so every "limitSec" has to be written again and not just the used seconds.
  rules["grants"] = Value::array(
      {{{"id", "g"}, {"minutes", 5}, {"startsAt", "2025-03-09T10:01:00Z"}, {"expiresAt", "2025-03-09T12:00:00Z"}}});
  return rules;
}

// Cycles in which only the use of the app in front moves (its first seconds, its numbers
// growing a digit, its limit crossed), and, between them, use of other limited apps, a grant
// beginning, a sync dropping a limit and the day changing: every text sent is the text of a
// build with nothing kept, and the tree builder's.
TEST(ViewText, CyclesThatMoveSomeUsesGiveTheTextOfAFreshBuild) {
  Rig r;
  r.f.clock->set_wall(T0);
  Agent& a = r.paired_with(many_limits());
  {
    auto u = a.usage.lock();
    u->add("2025-03-09", "org.gone", "Gone", 95);
    u->add("2025-03-09", "org.fill3", "Filler 3", 9);
    u->add("2025-03-09", "org.zero", "Zero", 0);
  }
  r.f.workspace->front = wexa_core::os::Frontmost{"org.front", QUOTED, 4242};
  Tick tick(a);
  bool crossed = false, wider = false;
  for (int i = 0; i < 70; ++i) {
    SCOPED_TRACE(i);
    r.f.clock->advance(2s);
    // The number grows from two digits to three in the middle of the array, which moves the text
    // of every later entry by one character. A kept position that is not moved along would then
    // write into the wrong place.
    if (i == 12) a.usage.lock()->add("2025-03-09", "org.gone", "Gone", 5);  // 95 -> 100
    if (i == 20) r.f.workspace->front = wexa_core::os::Frontmost{"org.twice", UNICODE, 4243};
    if (i == 35) a.state.lock()->mine = testing::mine_of(many_limits(false)).for_this_device();
    if (i == 45) r.f.workspace->front = wexa_core::os::Frontmost{"org.fill3", "Filler 3", 4244};
    // The day ends at i = 60, five steps of 2 seconds later, and the uses start again with fewer
    // digits. The jump also passes the grant's end at 12:00Z, so the limits lose their 300 extra
    // seconds.
    if (i == 55) r.f.clock->set_wall({1'741'553'990, 0});  // 23:59:50 in Istanbul: the day ends
    tick.cycle();
    // Taken after the cycle, which needs the lock itself, and held over both comparisons so that
    // they see one state.
    auto s = a.state.lock();
    EXPECT_EQ(s->emitted, cold_text(a, *s));
    EXPECT_EQ(s->emitted, json::dump(tree_view(a, *s)));
    // Both texts can appear only before the grant begins, since org.front then shows a limit of
    // 320. Its 20 cycles in front, at 2 seconds each, leave room to pass 10 and 22.
    crossed = crossed || s->emitted.find(R"("limitSec":20,"usedSec":22})") != std::string::npos;
    wider = wider || s->emitted.find(R"("limitSec":20,"usedSec":10})") != std::string::npos;
  }
  EXPECT_TRUE(crossed);
  EXPECT_TRUE(wider);
}

// Rules replaced and changed in place, and use added, on another thread while the tick runs:
// whatever the order, a build gives the text of a build with nothing kept.
TEST(ViewText, RulesChangedOnAnotherThreadWhileTicking) {
  Rig r;
  r.f.clock->set_wall(T0);
  Agent& a = r.paired_with(many_limits());
  r.f.workspace->front = wexa_core::os::Frontmost{"org.front", QUOTED, 4242};
  std::atomic<bool> done{false};
  std::thread other([&] {
    for (int n = 0; !done; ++n) {
      if (n % 3 == 0)
        a.state.lock()->mine = testing::mine_of(many_limits(n % 2 == 0)).for_this_device();
      else if (n % 3 == 1)
        a.state.lock()->mine->policy.app_limits[3].daily_limit_sec = 50 + static_cast<std::uint64_t>(n);
      else {
        // Under the state lock too, so that a build and the fresh one below see the same use.
        auto s = a.state.lock();
        // Here n leaves a remainder of 2 when divided by 3, and so does n % 120: the uses go to
        // org.fill2, org.fill5 and so on up to org.fill119, all of them limited apps.
        a.usage.lock()->add("2025-03-09", "org.fill" + std::to_string(n % 120), "Filler", 1);
      }
      std::this_thread::yield();
    }
  });
  Tick tick(a);
  for (int i = 0; i < 60; ++i) {
    SCOPED_TRACE(i);
    r.f.clock->advance(2s);
    tick.cycle();
    auto s = a.state.lock();
    // Built again under this lock, because the other thread may have changed the rules between the
    // end of the cycle and here, and the text last sent would then belong to an older state.
    std::string warm = view_of(a, *s, nullptr);
    EXPECT_EQ(warm, cold_text(a, *s));
  }
  // The thread must be joined before it is destroyed, or the program ends. That is why the loop
  // uses EXPECT: a failing ASSERT would return from the test before this point.
  done = true;
  other.join();
}

}  // namespace
}  // namespace wexa_app::agent
