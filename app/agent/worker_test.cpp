// The worker's passes: the version check, dropping work while unpaired, the job table and
// the timers on the uptime clock.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/agent/socket.hpp"
#include "app/agent/testing/rig.hpp"
#include "app/engine/engine.hpp"

namespace wexa_app::agent {
namespace {

using engine::EngineError;
using testing::mine_json;
using testing::Rig;
using namespace std::chrono_literals;

int count(const engine::ScriptedService& s, std::string_view path) { return static_cast<int>(s.requests(path).size()); }

// A paired agent and its worker.
struct Paired {
  Rig r;
  Agent& a = (r.f.service.set_paired(true), r.make());
  Worker w{a};
};

TEST(Worker, AnUnpairedDeviceDropsItsWorkAndOnlyChecksTheVersion) {
  Rig r;
  r.f.service.standing(paths::version, Value{{"latest", "1.0.1"}});
  Agent& a = r.make();
  Worker w(a);
  a.queue(Work::Full);
  w.step();
  EXPECT_EQ(r.f.service.paths(), std::vector<std::string>{std::string(paths::version)});
  EXPECT_EQ(a.work.size(), 0u);
  EXPECT_EQ(a.state.lock()->update, (Value{{"latest", "1.0.1"}}));
  EXPECT_EQ(r.f.shell->views().size(), 1u);  // the changed update emits
  r.f.clock->advance(1799s);
  w.step();
  EXPECT_EQ(count(r.f.service, paths::version), 1);
  r.f.clock->advance(1s);
  w.step();
  EXPECT_EQ(count(r.f.service, paths::version), 2);
  EXPECT_EQ(r.f.shell->views().size(), 1u);  // same answer: no emit
}

TEST(Worker, AFullRefreshRunsItsJobsInOrderAndStartsTheChannelOnce) {
  Rig r;
  r.f.service.set_paired(true);
  r.f.service.standing(paths::mine, mine_json(2));
  int loops = 0;
  Agent& a = r.make();
  a.ports.socket_loop = [&] {
    ++loops;
    r.f.service.set_paired(false);
  };
  Worker w(a);
  a.queue(Work::Full);
  w.step();
  auto paths = r.f.service.paths();
  ASSERT_GE(paths.size(), 3u);
  EXPECT_EQ(paths[0], paths::version);
  EXPECT_EQ(paths[1], "/device/public/1.0/register");
  EXPECT_EQ(paths[2], paths::mine);
  EXPECT_EQ(r.f.location->starts, 1);
  EXPECT_EQ(loops, 1);
  EXPECT_FALSE(a.socket_thread.load());
}

TEST(Worker, AFailedRegistrationIsRecordedAndTheSyncGoesOn) {
  Rig r;
  r.f.service.set_paired(true);
  r.f.service.script("/device/public/1.0/register", std::unexpected(EngineError::make(500, "server")));
  r.f.service.standing(paths::mine, mine_json(2));
  Agent& a = r.make();
  Worker w(a);
  a.queue(Work::Full);
  w.step();
  EXPECT_EQ(count(r.f.service, paths::mine), 1);
  EXPECT_TRUE(a.state.lock()->mine);
}

TEST(Worker, An426AnswerChecksTheVersionAtOnceAndAFailedCheckForcesTheUpdate) {
  Paired p;
  auto& [r, a, w] = p;
  w.step();
  EXPECT_EQ(count(r.f.service, paths::version), 1);
  r.f.clock->advance(60s);
  engine::UPGRADE_REQUIRED = true;
  r.f.service.standing(paths::version, std::unexpected(EngineError::make(426, "upgrade")));
  w.step();
  EXPECT_EQ(count(r.f.service, paths::version), 2);
  EXPECT_FALSE(engine::UPGRADE_REQUIRED.load());
  EXPECT_EQ(a.state.lock()->update, (Value{{"update", "force"}}));
  // Without the 426 a failed check changes nothing.
  a.state.lock()->update = nullptr;
  r.f.clock->advance(1800s);
  w.step();
  EXPECT_EQ(count(r.f.service, paths::version), 3);
  EXPECT_TRUE(a.state.lock()->update.is_null());
}

TEST(Worker, TimersFireOnlyAfterAQuietWaitInTheirOrder) {
  Paired p;
  auto& [r, a, w] = p;
  auto start = r.f.clock->uptime();
  // Work every 20 s: no timer ever fires, however long.
  for (int i = 0; i < 100; ++i) {
    r.f.clock->advance(20s);
    a.queue(Work::Game);
    w.step();
  }
  EXPECT_EQ(count(r.f.service, paths::mine), 0);
  // A quiet wait: the sync timer (due first in the test order) runs and resets.
  r.f.clock->advance(30s);
  w.step();
  EXPECT_EQ(count(r.f.service, paths::mine), 1);
  EXPECT_EQ(w.sync_due, r.f.clock->uptime() + 300s);
  // 255 acts like a quiet wait: the next due timers are the reports', then the location's.
  a.queue(TIMERS);
  w.step();
  EXPECT_EQ(count(r.f.service, paths::mine), 1);
  EXPECT_EQ(w.reports_due, r.f.clock->uptime() + 900s);
  EXPECT_LT(w.location_due, r.f.clock->uptime());
  a.queue(TIMERS);
  w.step();
  EXPECT_EQ(w.location_due, r.f.clock->uptime() + 60s);
  EXPECT_EQ(w.self_test_due, start + 21600s);
}

TEST(Worker, SleepDoesNotMakeTimersDue) {
  Paired p;
  auto& [r, a, w] = p;
  r.f.clock->advance(30s);
  w.step();  // the location timer is not due yet at 30 s
  r.f.clock->suspend(8h);
  w.step();
  EXPECT_EQ(count(r.f.service, paths::mine), 0);
  EXPECT_EQ(w.location_due, r.f.clock->uptime() + 30s);
}

TEST(Worker, AnUnknownKindRunsNoJobButStillChecksAndEmits) {
  Paired p;
  auto& [r, a, w] = p;
  a.queue(static_cast<Work>(9));
  w.step();
  // The first step finds a new web-filter check: the protection report runs, no other job.
  EXPECT_EQ(r.f.service.paths(),
            (std::vector<std::string>{std::string(paths::version), "/protection/public/1.0/report"}));
  EXPECT_FALSE(a.state.lock()->web_check.empty());
  EXPECT_EQ(r.f.shell->views().size(), 2u);  // the version check's answer, then the checks
}

TEST(Worker, LoginItemChangesReachTheState) {
  Paired p;
  auto& [r, a, w] = p;
  w.step();
  EXPECT_FALSE(a.state.lock()->login_item);
  r.f.login->on = true;
  w.step();
  EXPECT_TRUE(a.state.lock()->login_item);
}

TEST(Worker, AKindAlreadyWaitingAbsorbsTheNewOneAndTheOrderStays) {
  Rig r;
  Agent& a = r.make();
  for (int i = 0; i < 2000; ++i) {
    a.queue(Work::Sync);
    a.queue(Work::Game);
    a.queue(TIMERS);
  }
  a.queue(Work::Full);
  a.queue(Work::Sync);
  EXPECT_EQ(a.work.size(), 4u);
  EXPECT_EQ(r.drain(), (std::vector<std::uint8_t>{1, 4, std::to_underlying(TIMERS), 0}));
  // Taken off the queue, a kind is queued again by the next ask.
  a.queue(Work::Sync);
  EXPECT_EQ(r.drain(), std::vector<std::uint8_t>{1});
}

// 2,000 rule-change notices within one second, each queueing a sync as the real-time channel
// does, while the worker takes its passes: one sync at once, one more ten seconds after it
// began for the notices that came meanwhile, and no other.
TEST(Worker, APushStormBringsAtMostTwoSyncs) {
  Paired p;
  auto& [r, a, w] = p;
  r.f.service.standing(paths::mine, mine_json(2));
  int during = 0;
  r.f.service.during = [&](const engine::ScriptedService::Request& q) {
    // Notices that arrive while the rules are fetched.
    if (q.path == paths::mine && during++ < 5)
      for (int i = 0; i < 100; ++i) a.queue(Work::Sync);
  };
  r.f.clock->advance(60s);
  for (int i = 0; i < 2000; ++i) {
    a.queue(Work::Sync);
    if (i % 4 == 0) w.step();  // the worker is quicker than one step per notice
    r.f.clock->advance(500us);
  }
  while (a.work.size() > 0) w.step();
  EXPECT_EQ(count(r.f.service, paths::mine), 1);
  ASSERT_TRUE(w.sync_held);
  // The storm lasted a second; nine more and the held sync is not due yet.
  r.f.clock->advance(8s);
  w.step();
  EXPECT_EQ(count(r.f.service, paths::mine), 1);
  r.f.clock->advance(1s);
  w.step();  // ten seconds after the sync began: the wait ends without work, the held sync runs
  EXPECT_EQ(count(r.f.service, paths::mine), 2);
  EXPECT_FALSE(w.sync_held);
  for (int i = 0; i < 10; ++i) {
    w.step();
    r.f.clock->advance(1s);
  }
  EXPECT_EQ(count(r.f.service, paths::mine), 2);
  EXPECT_EQ(w.sync_due, r.f.clock->uptime() - 10s + 300s) << "the held sync reset the sync timer";

  // A notice long after: its sync runs at once.
  r.f.clock->advance(20s);
  a.queue(Work::Sync);
  w.step();
  EXPECT_EQ(count(r.f.service, paths::mine), 3);
}

TEST(Worker, AHeldSyncRunsBeforeOtherWorkAndAFullRefreshServesIt) {
  Paired p;
  auto& [r, a, w] = p;
  r.f.service.standing(paths::mine, mine_json(2));
  a.queue(Work::Sync);
  w.step();
  a.queue(Work::Sync);
  w.step();
  ASSERT_TRUE(w.sync_held);
  // Other work every few seconds does not keep the held sync waiting.
  r.f.clock->advance(6s);
  a.queue(Work::Game);
  w.step();
  EXPECT_EQ(count(r.f.service, paths::mine), 1);
  r.f.clock->advance(6s);
  a.queue(Work::Game);
  w.step();
  EXPECT_EQ(count(r.f.service, paths::mine), 2);
  auto paths = r.f.service.paths();
  auto last = [&](std::string_view path) { return std::find(paths.rbegin(), paths.rend(), path) - paths.rbegin(); };
  EXPECT_GT(last(paths::mine), last(paths::game_detail)) << "the held sync ran first";

  // A full refresh's sync serves a held one.
  a.queue(Work::Sync);
  w.step();
  ASSERT_TRUE(w.sync_held);
  a.queue(Work::Full);
  w.step();
  EXPECT_EQ(count(r.f.service, paths::mine), 3);
  EXPECT_FALSE(w.sync_held);
  r.f.clock->advance(30s);
  w.step();
  EXPECT_EQ(count(r.f.service, paths::mine), 3);
}

// A new pairing while the old channel thread is ending: the thread finds the flag still set,
// so no new thread starts; the ending thread must carry on for the new pairing.
TEST(Worker, ARePairingWhileTheChannelEndsKeepsTheChannelUp) {
  Rig r;
  r.f.service.set_paired(true);
  Agent& a = r.make();
  int loops = 0;
  a.ports.socket_loop = [&] {
    ++loops;
    if (loops == 1) {
      // The session ended (unpaired); before this thread clears its flag, the device is
      // paired again and the full refresh tries to start the channel.
      r.f.service.set_paired(false);
      r.f.service.set_paired(true);
      start_socket(a);
    } else {
      r.f.service.set_paired(false);
    }
  };
  start_socket(a);
  EXPECT_EQ(loops, 2);
  EXPECT_FALSE(a.socket_thread.load());
}

}  // namespace
}  // namespace wexa_app::agent
