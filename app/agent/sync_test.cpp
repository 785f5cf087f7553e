// Rule synchronisation, acknowledgement, failures and unpairing, against the scripted service.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "app/agent/saved.hpp"
#include "app/agent/sync.hpp"
#include "app/agent/testing/rig.hpp"
#include "app/agent/view.hpp"
#include "app/agent/web.hpp"
#include "core/web/web.hpp"
#include "tests/support/slowdown.hpp"

namespace wexa_app::agent {
namespace {

using engine::EngineError;
using testing::mine_json;
using testing::Rig;

std::vector<std::string> acks(const engine::ScriptedService& s) {
  std::vector<std::string> out;
  for (const auto& r : s.requests(paths::ack)) out.push_back(r.body.value("status", ""));
  return out;
}

TEST(Sync, FirstSyncStoresPublishesAndAcknowledgesOnce) {
  Rig r;
  r.f.service.set_paired(true, Value{{"displayName", "Ada"}});
  r.f.service.standing(paths::mine, mine_json(7));
  r.f.service.standing(paths::sources, Value::array({Value{{"id", "s1"}}}));
  r.f.service.standing(paths::request_list, Value{{"content", Value::array({1, 2})}});
  r.f.service.standing(paths::home_detail, Value{{"viewers", Value::array({"Mum", 3, "Dad"})}});
  r.f.workspace->front = wexa_core::os::Frontmost{"org.gnome.Terminal", "Terminal", 42};
  Agent& a = r.make();

  sync(a);
  EXPECT_EQ(r.f.service.paths(),
            (std::vector<std::string>{std::string(paths::mine), std::string(paths::ack), std::string(paths::ack),
                                      std::string(paths::sources), std::string(paths::request_list),
                                      std::string(paths::home_detail), "/game/public/1.0/detail"}));
  EXPECT_EQ(acks(r.f.service), (std::vector<std::string>{"DELIVERED", "APPLIED"}));
  {
    auto s = a.state.lock();
    ASSERT_TRUE(s->mine);
    EXPECT_EQ(s->acked, 7);
    EXPECT_EQ(s->viewers, (std::vector<std::string>{"Mum", "Dad"}));
    EXPECT_EQ(s->requests, Value::array({1, 2}));
    EXPECT_TRUE(s->synced_at);
  }
  auto saved = read_saved(wexa_test::get(r.data() / "agent.json"));
  EXPECT_EQ(saved.acked, 7);
  EXPECT_EQ(saved.sources, (std::vector<Value>{Value{{"id", "s1"}}}));
  auto web = wexa_core::json::parse(wexa_test::get(r.bridge() / "web.json"));
  ASSERT_TRUE(web);
  EXPECT_EQ((*web)["child"], "Ada");
  EXPECT_EQ((*web)["sources"], Value::array({Value{{"id", "s1"}}}));
  EXPECT_EQ((*web)["webFilter"]["level"], "STANDARD");

  r.f.service.clear();
  sync(a);
  EXPECT_TRUE(acks(r.f.service).empty());
}

// The rules reach the extensions as soon as they are stored, before the service hears that they
// were applied; web sources that changed reach them as they arrive.
TEST(Sync, RulesReachTheExtensionsBeforeTheyAreAcknowledged) {
  Rig r;
  r.f.service.set_paired(true, Value{{"displayName", "Ada"}});
  r.f.service.standing(paths::mine, mine_json(7));
  r.f.service.standing(paths::sources, Value::array({Value{{"id", "s1"}}}));
  r.f.workspace->front = wexa_core::os::Frontmost{"org.gnome.Terminal", "Terminal", 42};
  Agent& a = r.make();
  // web.json as the extensions could read it at each acknowledgement.
  std::vector<std::optional<Value>> at_ack;
  r.f.service.during = [&](const engine::ScriptedService::Request& request) {
    if (request.path != paths::ack) return;
    at_ack.push_back(wexa_core::json::parse(wexa_test::get(r.bridge() / "web.json")));
  };
  sync(a);
  r.f.service.during = nullptr;
  ASSERT_EQ(at_ack.size(), 2u);
  for (const auto& web : at_ack) {
    ASSERT_TRUE(web);
    EXPECT_EQ((*web)["child"], "Ada");
    EXPECT_EQ((*web)["webFilter"]["level"], "STANDARD");
  }
  auto web = wexa_core::json::parse(wexa_test::get(r.bridge() / "web.json"));
  ASSERT_TRUE(web);
  EXPECT_EQ((*web)["sources"], Value::array({Value{{"id", "s1"}}}));

  // New sources alone reach them too.
  r.f.service.standing(paths::sources, Value::array({Value{{"id", "s2"}}}));
  sync(a);
  web = wexa_core::json::parse(wexa_test::get(r.bridge() / "web.json"));
  ASSERT_TRUE(web);
  EXPECT_EQ((*web)["sources"], Value::array({Value{{"id", "s2"}}}));
}

TEST(Sync, UnreadableFrontmostFailsTheVersionOnceThenAppliesAlone) {
  Rig r;
  r.f.service.set_paired(true);
  r.f.service.standing(paths::mine, mine_json(9));
  Agent& a = r.make();
  r.f.workspace->front.reset();
  sync(a);
  EXPECT_EQ(acks(r.f.service), (std::vector<std::string>{"DELIVERED", "FAILED"}));
  EXPECT_EQ(r.f.service.requests(paths::ack)[1].body["reason"], "The frontmost app cannot be read on this computer.");
  r.f.service.clear();
  sync(a);
  EXPECT_TRUE(acks(r.f.service).empty());
  r.f.workspace->front = wexa_core::os::Frontmost{"a", "A", 1};
  sync(a);
  EXPECT_EQ(acks(r.f.service), (std::vector<std::string>{"APPLIED"}));
  EXPECT_EQ(a.state.lock()->acked, 9);
}

TEST(Sync, AFailedAcknowledgementStartsOverNextTime) {
  Rig r;
  r.f.service.set_paired(true);
  r.f.service.standing(paths::mine, mine_json(3));
  r.f.service.script(paths::ack, std::unexpected(EngineError::make(500, "server")));
  r.f.workspace->front = wexa_core::os::Frontmost{"a", "A", 1};
  Agent& a = r.make();
  sync(a);
  EXPECT_EQ(acks(r.f.service), (std::vector<std::string>{"DELIVERED"}));
  EXPECT_EQ(a.state.lock()->acked, std::nullopt);
  sync(a);
  EXPECT_EQ(acks(r.f.service), (std::vector<std::string>{"DELIVERED", "DELIVERED", "APPLIED"}));
}

// The worker's sync and "Sync now" at once while the parent changes the rules: the first
// sync has stored version 5 and is acknowledging it when the second starts, which fetches
// version 6. Whatever the order of the threads, the version acknowledged last as APPLIED
// is the one held, and "acked" names it.
TEST(Sync, TwoSyncsAtOnceAcknowledgeTheHeldVersionLast) {
  Rig r;
  r.f.service.set_paired(true);
  r.f.service.script(paths::mine, mine_json(5));
  r.f.service.script(paths::mine, mine_json(6));
  r.f.workspace->front = wexa_core::os::Frontmost{"org.gnome.Terminal", "Terminal", 42};
  Agent& a = r.make();

  std::mutex mu;
  std::condition_variable cv;
  bool second_done = false;
  std::atomic<bool> started{false};
  std::thread second;
  r.f.service.during = [&](const engine::ScriptedService::Request& q) {
    if (q.path != paths::ack || q.body.value("status", "") != "DELIVERED" || q.body.value("version", 0) != 5) return;
    if (started.exchange(true)) return;
    second = std::thread([&] {
      sync(a);
      std::lock_guard lock(mu);
      second_done = true;
      cv.notify_all();
    });
    // The second sync may run to its end meanwhile, or wait for this one: either is fine,
    // so the wait is only a chance for it, and no verdict depends on how long it takes.
    std::unique_lock lock(mu);
    cv.wait_for(lock, wexa_test::ceiling(std::chrono::milliseconds(500)), [&] { return second_done; });
  };
  sync(a);
  second.join();
  r.f.service.during = nullptr;

  std::vector<std::pair<std::string, std::int64_t>> sent;
  for (const auto& q : r.f.service.requests(paths::ack))
    sent.emplace_back(q.body.value("status", ""), q.body.value("version", std::int64_t{0}));
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), (std::pair<std::string, std::int64_t>{"APPLIED", 6}));
  // Each version: DELIVERED, then APPLIED, before the next version's.
  EXPECT_EQ(sent, (std::vector<std::pair<std::string, std::int64_t>>{
                      {"DELIVERED", 5}, {"APPLIED", 5}, {"DELIVERED", 6}, {"APPLIED", 6}}));
  {
    auto s = a.state.lock();
    ASSERT_TRUE(s->mine);
    EXPECT_EQ(s->mine->policy.version, 6);
    EXPECT_EQ(s->acked, 6);
  }
  EXPECT_EQ(read_saved(wexa_test::get(r.data() / "agent.json")).acked, 6);
}

TEST(Sync, ServerTimeSetsTheOffsetAndTheSyncTime) {
  Rig r;
  r.f.service.set_paired(true);
  r.f.clock->set_wall({1'741'500'000, 250'000'000});
  Value m = mine_json(1);
  m["serverTime"] = "2025-03-09T06:02:00Z";  // 1741500120: two minutes ahead
  r.f.service.standing(paths::mine, m);
  Agent& a = r.make();
  sync(a);
  EXPECT_EQ(r.f.clock->offset(), 120);
  EXPECT_EQ(a.state.lock()->synced_at, "2025-03-09T06:02:00Z");

  Rig plain;
  plain.f.service.set_paired(true);
  plain.f.clock->set_wall({1'741'500'000, 250'000'000});
  plain.f.service.standing(paths::mine, mine_json(1));
  sync(plain.make());
  EXPECT_EQ(plain.agent->state.lock()->synced_at, "2025-03-09T06:00:00.250Z");
}

TEST(Sync, AnAnswerThatIsNotRulesIsRecordedAndKeepsTheRules) {
  Rig r;
  Agent& a = r.paired_with(mine_json(5));
  r.f.service.standing(paths::mine, Value{{"policy", 3}});
  sync(a);
  EXPECT_EQ(a.state.lock()->mine->policy.version, 5);
  Value v = view(a);
  EXPECT_EQ(v["error"]["key"], "engine.reply");
  EXPECT_EQ(v["error"]["status"], 0);
}

TEST(Sync, OnlyTheKeptCodesSurviveASuccessfulSync) {
  for (const char* code : {"40002", "40003", "40005", "90006", "40001", ""}) {
    Rig r;
    r.f.service.set_paired(true);
    r.f.service.standing(paths::mine, mine_json(1));
    Agent& a = r.make();
    EngineError e = EngineError::make(409, "busy");
    e.code = code;
    a.state.lock()->error = e.to_value();
    sync(a);
    bool kept = std::string_view(code).starts_with("4000") && std::string_view(code) != "40001";
    kept = kept || std::string_view(code) == "90006";
    EXPECT_EQ(a.state.lock()->error.has_value(), kept) << code;
  }
}

TEST(Sync, EqualSourcesPublishAndSaveNothing) {
  Rig r;
  r.f.service.set_paired(true);
  r.f.service.standing(paths::mine, mine_json(1));
  r.f.service.standing(paths::sources, Value::array({"a"}));
  Agent& a = r.make();
  sync(a);
  r.f.service.standing(paths::mine, std::unexpected(EngineError::make(500, "down")));
  std::filesystem::remove(r.bridge() / "web.json");
  std::filesystem::remove(r.data() / "agent.json");
  sync(a);
  EXPECT_FALSE(std::filesystem::exists(r.bridge() / "web.json"));
  EXPECT_FALSE(std::filesystem::exists(r.data() / "agent.json"));
  r.f.service.standing(paths::sources, Value{{"not", "a list"}});
  sync(a);
  EXPECT_TRUE(std::filesystem::exists(r.bridge() / "web.json"));
  EXPECT_TRUE(a.state.lock()->sources.empty());
}

// A file's identity and last change: a write through the vault makes a new file.
std::pair<ino_t, std::int64_t> stamp(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return {st.st_ino, static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// The same rules again: web.json stays as it is; agent.json keeps the rules and takes the
// new sync time, so that a later start shows when the rules were last fetched.
TEST(Sync, UnchangedRulesWriteOnlyTheSyncTime) {
  Rig r;
  r.f.service.set_paired(true, Value{{"displayName", "Ada"}});
  r.f.clock->set_wall({1'741'500'000, 0});
  Value m = mine_json(7);
  m["policy"]["appLimits"] = Value::array(
      {{{"id", "l1"}, {"target", testing::app_target("org.gnome.Calculator", "Calculator")}, {"dailyLimitSec", 600}}});
  m["serverTime"] = "2025-03-09T06:00:00Z";
  r.f.service.standing(paths::mine, m);
  r.f.service.standing(paths::sources, Value::array({"s"}));
  r.f.workspace->front = wexa_core::os::Frontmost{"org.gnome.Terminal", "Terminal", 42};
  Agent& a = r.make();
  sync(a);
  const auto agent_json = r.data() / "agent.json", web_json = r.bridge() / "web.json";
  // Both files dated back to one fixed moment: a write would show in the time, a file put in
  // their place in the inode.
  for (const auto& file : {agent_json, web_json}) {
    const timespec long_ago[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), long_ago, 0), 0) << file;
  }
  auto agent_before = stamp(agent_json), web_before = stamp(web_json);
  std::string text_before = wexa_test::get(agent_json);

  // The same rules a minute later, with the service's new time.
  r.f.clock->set_wall({1'741'500'060, 0});
  m["serverTime"] = "2025-03-09T06:01:00Z";
  r.f.service.standing(paths::mine, m);
  sync(a);
  EXPECT_EQ(stamp(web_json), web_before);
  EXPECT_EQ(a.state.lock()->synced_at, "2025-03-09T06:01:00Z") << "the view still shows the sync";
  {
    auto before = read_saved(text_before), after = read_saved(wexa_test::get(agent_json));
    EXPECT_EQ(after.synced_at, "2025-03-09T06:01:00Z") << "a start would show the sync time of the last change";
    ASSERT_TRUE(before.mine && after.mine);
    EXPECT_EQ(*after.mine, *before.mine);
    after.synced_at = before.synced_at;
    EXPECT_EQ(saved_text(after), text_before);
  }

  // A web.json gone meanwhile comes back.
  std::filesystem::remove(web_json);
  sync(a);
  EXPECT_TRUE(std::filesystem::exists(web_json));

  // Changed rules are written.
  m["policy"]["appLimits"][0]["dailyLimitSec"] = 900;
  r.f.service.standing(paths::mine, m);
  sync(a);
  EXPECT_NE(stamp(agent_json).first, agent_before.first);
  auto saved = read_saved(wexa_test::get(agent_json));
  ASSERT_TRUE(saved.mine);
  EXPECT_EQ(saved.mine->policy.app_limits.at(0).daily_limit_sec, 900u);
  EXPECT_EQ(saved.synced_at, "2025-03-09T06:01:00Z");
}

// A paired device with rules, stores and bridge files, as a removal finds it.
Agent& lived_in(Rig& r) {
  r.f.service.set_paired(true);
  r.f.service.standing(paths::mine, mine_json(4));
  r.f.login->on = true;
  Agent& a = r.make();
  sync(a);
  a.usage.lock()->add("2025-03-09", "app", "App", 30);
  a.usage.lock()->save();
  a.own.lock()->add({"app", "App", "2025-03-09T00:00:00Z", std::nullopt, false}, {1'741'500'000, 0});
  a.own.lock()->save();
  wexa_test::put(r.bridge() / "site-requests.jsonl", "{}\n");
  a.state.lock()->blocked = Blocked{"App", Value{{"reason", "OWN"}}, "t"};
  EXPECT_TRUE(std::filesystem::exists(r.bridge() / "web.json"));
  return a;
}

void expect_removed(Rig& r, Agent& a) {
  EXPECT_FALSE(r.f.service.paired());
  EXPECT_FALSE(std::filesystem::exists(r.bridge() / "web.json"));
  EXPECT_FALSE(std::filesystem::exists(r.bridge() / "site-requests.jsonl"));
  EXPECT_FALSE(std::filesystem::exists(r.data() / "usage.json"));
  EXPECT_FALSE(std::filesystem::exists(r.data() / "own.json"));
  EXPECT_EQ(r.f.login->sets, std::vector<bool>{false});
  EXPECT_EQ(read_saved(wexa_test::get(r.data() / "agent.json")), Saved{});
  auto s = a.state.lock();
  EXPECT_TRUE(s->removed);
  EXPECT_FALSE(s->mine);
  EXPECT_FALSE(s->blocked);
  EXPECT_TRUE(a.usage.lock()->days().empty());
}

TEST(Unpair, A401OnTheRulesFetchRemovesTheDeviceAndShowsTheError) {
  Rig r;
  Agent& a = lived_in(r);
  r.f.service.standing(paths::mine, std::unexpected(EngineError::make(401, "auth.refresh.invalid")));
  sync(a);
  expect_removed(r, a);
  Value v = view(a);
  EXPECT_EQ(v["removed"], true);
  EXPECT_EQ(v["paired"], false);
  EXPECT_EQ(v["error"]["key"], "auth.refresh.invalid");
  bool closed = false;
  for (const auto& c : r.f.shell->calls()) closed |= c.what == "close" && c.label == "block";
  EXPECT_TRUE(closed);
}

TEST(Unpair, WhichFailuresUnpair) {
  const std::tuple<std::uint16_t, const char*, bool> cases[] = {
      {401, "anything", true},           {401, "device.revoked", true},
      {503, "device.revoked", false},    {503, "auth.session.ended", false},
      {403, "device.revoked", true},     {0, "auth.refresh.invalid", true},
      {400, "auth.session.ended", true}, {400, "auth.session.end", false},
      {500, "network", false},
  };
  for (const auto& [status, key, unpairs] : cases) {
    Rig r;
    r.f.service.set_paired(true);
    Agent& a = r.make();
    auto back = a.failed(EngineError::make(status, key));
    EXPECT_EQ(back, EngineError::make(status, key));
    EXPECT_EQ(a.state.lock()->removed, unpairs) << status << " " << key;
    EXPECT_EQ(r.f.service.paired(), !unpairs);
    if (!unpairs) {
      EXPECT_EQ(view(a)["error"]["key"], key);
    }
  }
}

TEST(Unpair, ASyncOnAnUnpairedDeviceRunsTheRemovalAgain) {
  Rig r;
  Agent& a = r.make();
  sync(a);
  EXPECT_TRUE(a.state.lock()->removed);
  EXPECT_EQ(view(a)["error"]["key"], "auth.session.ended");
}

// A sync whose rules answer arrives after another thread unpaired the device must not bring
// the rules back: no web.json, no saved rules, no acknowledgement.
TEST(Unpair, ASyncFinishingAfterA401StoresNothing) {
  Rig r;
  Agent& a = lived_in(r);
  r.f.service.clear();
  std::filesystem::remove(r.data() / "agent.json");
  r.f.service.script(paths::mine, mine_json(8));
  bool once = false;
  r.f.service.during = [&](const engine::ScriptedService::Request& q) {
    if (q.path != paths::mine || once) return;
    once = true;
    std::thread other([&] { a.failed(EngineError::make(401, "device.revoked")); });
    other.join();
  };
  sync(a);
  r.f.service.during = nullptr;
  expect_removed(r, a);
  EXPECT_TRUE(acks(r.f.service).empty());
  EXPECT_TRUE(view(a)["error"].is_null());
}

// A tick while the device is being removed (here: while the login item is switched off)
// must not bring the old family's web rules back: free time ending in that tick republishes
// the web filter, but nothing is published once the session is gone.
TEST(Unpair, ATickDuringTheRemovalPublishesNoWebRules) {
  Rig r;
  Value rules = mine_json(4);
  rules["policy"]["free"] = Value{{"until", "2999-01-01T00:00:00Z"}};
  r.f.service.set_paired(true);
  r.f.service.standing(paths::mine, rules);
  r.f.login->on = true;
  Agent& a = r.make();
  sync(a);
  Tick tick(a);
  tick.cycle();  // free time now: the free-time filter is published
  ASSERT_TRUE(tick.free);
  ASSERT_TRUE(std::filesystem::exists(r.bridge() / "web.json"));

  int ticks = 0;
  r.f.login->during_set = [&](bool) {
    tick.cycle();
    ++ticks;
  };
  a.failed(EngineError::make(401, "device.revoked"));
  r.f.login->during_set = nullptr;
  EXPECT_EQ(ticks, 1);
  EXPECT_FALSE(std::filesystem::exists(r.bridge() / "web.json"));
  EXPECT_TRUE(a.state.lock()->removed);
  // Nor does any later tick, or a command that publishes, while unpaired.
  tick.cycle();
  publish_web(a, *a.state.lock());
  a.state.lock()->mine = testing::mine_of(rules);
  publish_web(a, *a.state.lock());
  EXPECT_FALSE(std::filesystem::exists(r.bridge() / "web.json"));
}

// The 401 of a session that ended must not end the pairing made after it.
TEST(Unpair, AnOldSessionsFailureLeavesANewPairingAlone) {
  Rig r;
  r.f.service.set_paired(true);
  Agent& a = r.make();
  std::uint64_t old_generation = a.state.lock()->generation;
  a.failed(EngineError::make(401, "auth.session.ended"));
  EXPECT_FALSE(r.f.service.paired());
  // Pairing anew.
  r.f.service.set_paired(true);
  {
    auto s = a.state.lock();
    s->removed = false;
    ++s->generation;
  }
  a.failed(EngineError::make(401, "auth.session.ended"), old_generation);
  EXPECT_TRUE(r.f.service.paired());
  EXPECT_FALSE(a.state.lock()->removed);
}

TEST(Sync, WokeAndConnectedQueueASyncOnlyTenSecondsAfterTheLastStart) {
  Rig r;
  Agent& a = r.make();
  woke(a);
  EXPECT_EQ(r.drain(), std::vector<std::uint8_t>{1});
  a.state.lock()->sync_started = r.f.clock->uptime();
  r.f.clock->advance(std::chrono::milliseconds(9'999));
  woke(a);
  a.connected();
  EXPECT_TRUE(r.drain().empty());
  EXPECT_TRUE(a.state.lock()->socket);
  EXPECT_EQ(r.f.shell->views().size(), 1u);  // connected always emits
  r.f.clock->advance(std::chrono::milliseconds(1));
  woke(a);
  EXPECT_EQ(r.drain(), std::vector<std::uint8_t>{1});
  a.connected();
  EXPECT_EQ(r.drain(), std::vector<std::uint8_t>{1});
  // A start in the future (clock read earlier) queues nothing.
  a.state.lock()->sync_started = r.f.clock->uptime() + std::chrono::seconds(30);
  woke(a);
  EXPECT_TRUE(r.drain().empty());
}

}  // namespace
}  // namespace wexa_app::agent
