// The view, emit with its tray refresh, the usage history and the lock order.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/agent/history.hpp"
#include "app/agent/testing/rig.hpp"
#include "app/agent/view.hpp"
#include "tests/support/paths.hpp"
#include "tests/support/slowdown.hpp"

namespace wexa_app::agent {
namespace {

using testing::app_target;
using testing::mine_json;
using testing::Rig;
using namespace std::chrono_literals;

constexpr wexa_core::time::Instant T0{1'741'514'400, 0};  // 2025-03-09T10:00:00Z

TEST(View, NotPaired) {
  Rig r;
  r.f.clock->set_wall(T0);
  Agent& a = r.a();
  {
    auto s = a.state.lock();
    s->mine = testing::mine_of(mine_json(1, "UTC"));
    s->removed = true;
    s->update = Value{{"latest", "2"}};
    s->error = Value{{"key", "x"}};
  }
  a.usage.lock()->add("2025-03-09", "app", "App", 5);
  Value v = view(a);
  EXPECT_EQ(v.size(), 22u);
  EXPECT_EQ(v["paired"], false);
  EXPECT_TRUE(v["cannotSave"].is_null());
  EXPECT_TRUE(v["child"].is_null());
  EXPECT_TRUE(v["kind"].is_null());
  EXPECT_TRUE(v["rules"].is_null());
  EXPECT_TRUE(v["game"].is_null());
  EXPECT_EQ(v["own"], Value::array());
  EXPECT_EQ(v["online"], false);
  EXPECT_EQ(v["rulesOff"], false);
  EXPECT_EQ(v["removed"], true);
  EXPECT_EQ(v["update"], (Value{{"latest", "2"}}));
  EXPECT_EQ(v["error"], (Value{{"key", "x"}}));
  EXPECT_EQ(v["today"]["usedSec"], 5);
}

// The keyring holds the identity back: on a device that was never paired the pairing page
// shows with the keyring's error; a stored text that does not read has its own error.
TEST(View, KeyringErrors) {
  Rig r;
  r.f.clock->set_wall(T0);
  Agent& a = r.a();
  r.f.service.set_held(true, false);
  Value v = view(a);
  EXPECT_EQ(v["paired"], false);
  EXPECT_EQ(v["error"]["key"], "vault.unavailable");

  r.f.service.set_held(true, true);
  a.state.lock()->mine = testing::mine_of(mine_json(1, "UTC"));
  v = view(a);
  EXPECT_EQ(v["paired"], true);
  EXPECT_TRUE(v["error"].is_null());

  r.f.service.set_unusable("Invalid device vault");
  a.state.lock()->error = Value{{"key", "vault.unavailable"}};
  v = view(a);
  EXPECT_EQ(v["paired"], true);
  EXPECT_TRUE(v["rules"].is_object()) << "the saved rules are still shown";
  EXPECT_EQ(v["error"]["key"], "vault.unusable");
  EXPECT_EQ(v["online"], false);
}

// Version 3 of a family's rules, an hour a day, last changed by "Mum".
Value mums_rules() {
  Value rules = mine_json(3, "UTC");
  rules["policy"]["dailyLimitSec"] = 3600;
  rules["policy"]["updatedBy"] = {{"displayName", "Mum"}};
  return rules;
}

TEST(View, RulesShownWithLimitsFiltersAndTimes) {
  Rig r;
  r.f.clock->set_wall(T0);
  Value rules = mums_rules();
  auto& p = rules["policy"];
  p["appLimits"] = Value::array({
      {{"id", "l1"}, {"target", app_target("org.a", "A")}, {"dailyLimitSec", 600}},
      {{"id", "l2"}, {"target", app_target("org.b", "B", "WINDOWS")}, {"dailyLimitSec", 600}},
      {{"id", "l3"},
       {"target", {{"kind", "DOMAIN"}, {"platform", "ANY"}, {"id", "x.com"}, {"label", "x"}}},
       {"dailyLimitSec", 9}},
      {{"id", "l4"}, {"target", app_target("org.c", "C", "ANY")}, {"dailyLimitSec", 60}},
  });
  p["alwaysAllowed"] = Value::array({app_target("org.t", "Terminal"), app_target("org.w", "Win", "WINDOWS")});
  p["schedules"] = Value::array({
      {{"id", "s1"},
       {"kind", "SLEEP"},
       {"name", "Night"},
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
  });
  p["webFilter"] = {{"level", "OFF"}, {"allow", Value::array()}, {"block", {"x.com"}}, {"categories", Value::array()}};
  rules["grants"] = Value::array(
      {{{"id", "g"}, {"minutes", 10}, {"startsAt", "2025-03-09T09:00:00Z"}, {"expiresAt", "2025-03-09T11:00:00Z"}}});
  Agent& a = r.paired_with(rules);
  a.usage.lock()->add("2025-03-09", "org.a", "A", 120);
  Value v = view(a);
  Value& rv = v["rules"];
  EXPECT_EQ(v["kind"], "CHILD");
  EXPECT_EQ(v["child"], (Value{{"displayName", "Ada"}}));
  EXPECT_EQ(rv["version"], 3);
  EXPECT_EQ(rv["updatedBy"], "Mum");
  EXPECT_EQ(rv["extraSec"], 600);
  EXPECT_EQ(rv["limits"], Value::array({
                              {{"id", "org.a"}, {"label", "A"}, {"limitSec", 1200}, {"usedSec", 120}},
                              {{"id", "org.c"}, {"label", "C"}, {"limitSec", 660}, {"usedSec", 0}},
                          }));
  EXPECT_EQ(rv["alwaysAllowed"], Value::array({"Terminal"}));
  ASSERT_EQ(rv["schedules"].size(), 1u);
  EXPECT_EQ(rv["schedules"][0]["id"], "s1");
  EXPECT_EQ(rv["webFilter"], "LISTS");
  EXPECT_EQ(rv["leftSec"], 3600 + 600 - 120);
  EXPECT_TRUE(rv["active"].is_null());
  EXPECT_EQ(rv["next"]["start"], "2025-03-09T21:00:00Z");
  EXPECT_EQ(v["online"], true);
  // The same state gives the same text.
  EXPECT_EQ(view(a).dump(), v.dump());
}

TEST(View, RulesOffOnASelfDeviceAndFreeTime) {
  Rig r;
  r.f.clock->set_wall(T0);
  Value rules = mine_json(3, "UTC");
  rules["kind"] = "SELF";
  rules["policy"]["dailyLimitSec"] = 60;
  rules["policy"]["webFilter"]["level"] = "STRICT";
  rules["policy"]["free"] = {{"until", "2025-03-09T12:00:00Z"}};
  Agent& a = r.paired_with(rules);
  Value v = view(a);
  EXPECT_EQ(v["rules"]["free"], "2025-03-09T12:00:00Z");
  EXPECT_EQ(v["rules"]["webFilter"], "STANDARD");
  a.state.lock()->rules_off = true;
  v = view(a);
  EXPECT_EQ(v["rulesOff"], true);
  EXPECT_EQ(v["rules"]["webFilter"], "OFF");
  EXPECT_EQ(v["rules"]["webFilterCategories"], Value::array());
  EXPECT_TRUE(v["rules"]["active"].is_null());
  EXPECT_TRUE(v["rules"]["leftSec"].is_null());
  EXPECT_EQ(v["rules"]["free"], "2025-03-09T12:00:00Z");
  // The switch means nothing on a child's device.
  a.state.lock()->mine->kind = "CHILD";
  EXPECT_EQ(view(a)["rulesOff"], false);
  // Free time that ended, or whose end does not read.
  a.state.lock()->mine->policy.free.until = "2025-03-09T09:00:00Z";
  EXPECT_TRUE(view(a)["rules"]["free"].is_null());
  a.state.lock()->mine->policy.free.until = "noon";
  EXPECT_TRUE(view(a)["rules"]["free"].is_null());
  // A used-up limit shows 0 left.
  a.usage.lock()->add("2025-03-09", "org.a", "A", 100);
  EXPECT_EQ(view(a)["rules"]["leftSec"], 0);
}

TEST(View, TodaysAppsByTimeThenLabel) {
  wexa_core::usage::Day day;
  day.items = {{"a", {"alpha", 5}}, {"b", {"Zoom", 5}}, {"c", {"Alpha", 5}}, {"d", {"beta", 9}}, {"e", {"none", 0}}};
  Value expected = Value::array({{{"id", "d"}, {"label", "beta"}, {"sec", 9}},
                                 {{"id", "c"}, {"label", "Alpha"}, {"sec", 5}},
                                 {{"id", "b"}, {"label", "Zoom"}, {"sec", 5}},
                                 {{"id", "a"}, {"label", "alpha"}, {"sec", 5}}});
  EXPECT_EQ(apps(day), expected);
}

TEST(Emit, SendsTheViewAndRefreshesTheTrayOnlyOnChange) {
  Rig r;
  Agent& a = r.a();
  a.emit();
  a.emit();
  EXPECT_EQ(r.f.shell->views().size(), 1u);
  auto tray = r.f.tray->calls();
  ASSERT_EQ(tray.size(), 1u);
  EXPECT_EQ(tray[0].title, "");
  EXPECT_EQ(tray[0].tooltip, "Wexa · Not paired");
  EXPECT_EQ(tray[0].menu,
            (std::vector<MenuItem>{
                {"status", "Not paired", false}, {"", "", false}, {"open", "Open Wexa"}, {"quit", "Quit Wexa"}}));
  // A change of language rebuilds the menu although the view is the same.
  r.f.service.set_locale("de", "UTC");
  a.emit();
  EXPECT_EQ(r.f.shell->views().size(), 1u);
  tray = r.f.tray->calls();
  ASSERT_EQ(tray.size(), 2u);
  EXPECT_EQ(tray[1].menu[2].text, "Wexa öffnen");
  // A waiting update adds its item; pairing removes quit; the title shows the time left.
  bool waiting = true;
  a.ports.update_waiting = [&] { return waiting; };
  r.f.service.set_locale("en", "UTC");
  Value rules = mine_json(1, "UTC");
  rules["policy"]["dailyLimitSec"] = 1500;
  r.f.service.set_paired(true);
  a.state.lock()->mine = testing::mine_of(rules);
  a.emit();
  tray = r.f.tray->calls();
  ASSERT_EQ(tray.size(), 3u);
  EXPECT_EQ(tray[2].title, "25 min");
  EXPECT_EQ(tray[2].tooltip, "Wexa · 25 min left");
  EXPECT_EQ(tray[2].menu.back(), (MenuItem{"update", "Install update"}));
  EXPECT_EQ(r.f.shell->views().size(), 2u);
}

TEST(Emit, WithoutATrayIconOnlyTheViewIsSent) {
  Rig r;
  std::filesystem::create_directories(r.bridge());
  Ports p = r.f.ports(r.bridge());
  p.tray = nullptr;
  Agent a(std::move(p), r.data());
  a.emit();
  EXPECT_TRUE(r.f.tray->calls().empty());
  EXPECT_EQ(r.f.shell->views().size(), 1u);
}

// The shell of this test lets another emit run while the first one posts its view. The last
// view delivered must be the one the agent compared last, or the screen keeps a stale view.
class SlowShell final : public Shell {
 public:
  std::function<void()> during_first;
  fake::Shell record;
  void emit(std::string event, std::string payload) override {
    if (during_first) {
      auto f = std::move(during_first);
      during_first = nullptr;
      f();
    }
    record.emit(std::move(event), std::move(payload));
  }
  void emit_to(std::string l, std::string e, std::string p) override { record.emit_to(l, e, p); }
  void open_window(WindowPlan plan) override { record.open_window(plan); }
  void show(std::string) override {}
  void hide(std::string) override {}
  void close(std::string) override {}
};

TEST(Emit, TwoRacingEmitsNeverLeaveAnOlderViewLast) {
  Rig r;
  auto shell = std::make_shared<SlowShell>();
  Agent& a = r.a();
  a.ports.shell = shell;
  std::thread other;
  std::atomic<bool> done{false};
  shell->during_first = [&] {
    other = std::thread([&] {
      a.state.lock()->socket = true;
      a.emit();
      done = true;
    });
    // Time for the second emit to overtake this one, if anything let it: with the view posted
    // under the state's lock it cannot, and this wait runs to its end.
    wexa_test::eventually([&] { return done.load(); }, 200ms, 1ms);
  };
  a.emit();
  other.join();
  auto views = shell->record.views();
  ASSERT_FALSE(views.empty());
  EXPECT_EQ(views.back(), a.state.lock()->emitted);
  EXPECT_EQ(wexa_core::json::parse(views.back()).value()["socket"], true);
}

TEST(History, DaysAppsAndTheTopSixty) {
  Rig r;
  Agent& a = r.a();
  EXPECT_EQ(history(a), (Value{{"apps", Value::array()}, {"days", Value::array()}}));
  {
    auto u = a.usage.lock();
    u->add("2025-03-08", "com.b", "Bee old", 5);
    u->add("2025-03-08", "com.a", "A", 5);
    u->add("2025-03-08", "zero", "Zero", 0);
    u->add("2025-03-08", "tarnilo.app.wexa", "Wexa", 999);
    u->add("2025-03-09", "com.b", "Bee new", 20);
    u->add("2025-03-10", "none", "None", 0);
  }
  Value h = history(a);
  ASSERT_EQ(h["days"].size(), 3u);
  EXPECT_EQ(h["days"][0]["apps"][0]["id"], "tarnilo.app.wexa");
  EXPECT_EQ(h["days"][0]["apps"][1]["id"], "com.a");  // equal seconds: by id
  EXPECT_EQ(h["days"][0]["apps"][2]["id"], "com.b");
  EXPECT_EQ(h["days"][0]["apps"].size(), 3u);
  EXPECT_EQ(h["days"][2]["apps"], Value::array());
  EXPECT_EQ(h["apps"], Value::array({{{"id", "com.b"}, {"label", "Bee old"}},
                                     {{"id", "com.a"}, {"label", "A"}},
                                     {{"id", "none"}, {"label", "None"}},
                                     {{"id", "zero"}, {"label", "Zero"}}}));
  {
    auto u = a.usage.lock();
    for (int i = 0; i < 70; ++i) u->add("2025-03-10", "app" + std::to_string(100 + i), "x", 100 + i);
  }
  h = history(a);
  ASSERT_EQ(h["apps"].size(), 60u);
  EXPECT_EQ(h["apps"][0]["id"], "app169");
}

TEST(LockOrder, NestedLocksOutOfOrderStopTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Rig r;
  Agent& a = r.a();
  {
    auto s = a.state.lock();
    auto o = a.own.lock();
    auto u = a.usage.lock();  // state, own, usage: in order
  }
  EXPECT_DEATH(
      {
        auto u = a.usage.lock();
        auto s = a.state.lock();
      },
      "agent lock order");
  EXPECT_DEATH(
      {
        auto s = a.state.lock();
        a.queue(Work::Sync);  // the queue's lock is taken alone
      },
      "agent lock order");
}

// The view of one paired state, as the front end's tests read it too
// (tests/fixtures/view.json): what the agent writes here is what the page's reader is tested on.
TEST(View, TheSharedFixtureIsThisView) {
  Rig r;
  ASSERT_TRUE(r.fixture_state());
  Agent& a = r.a();

  std::ifstream in(wexa_test::source_dir() + "/tests/fixtures/view.json");
  std::stringstream text;
  text << in.rdbuf();
  std::optional<Value> fixture = wexa_core::json::parse(text.str());
  ASSERT_TRUE(fixture) << "tests/fixtures/view.json does not read";
  Value v = view(a);
  EXPECT_EQ(v, *fixture) << v.dump();
}

}  // namespace
}  // namespace wexa_app::agent
