// The worker's passes: the version check, dropping work while unpaired, the job table and
// the timers on the uptime clock.
#include <gtest/gtest.h>

#include "app/agent/test_rig.hpp"
#include "app/engine/engine.hpp"

namespace wexa_app::agent {
namespace {

using engine::EngineError;
using testing::mine_json;
using testing::Rig;
using namespace std::chrono_literals;

int count(const engine::ScriptedService& s, std::string_view path) {
  return static_cast<int>(s.requests(path).size());
}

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
  Rig r;
  r.f.service.set_paired(true);
  Agent& a = r.make();
  Worker w(a);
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
  Rig r;
  r.f.service.set_paired(true);
  Agent& a = r.make();
  Worker w(a);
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
  Rig r;
  r.f.service.set_paired(true);
  Agent& a = r.make();
  Worker w(a);
  r.f.clock->advance(30s);
  w.step();  // the location timer is not due yet at 30 s
  r.f.clock->suspend(8h);
  w.step();
  EXPECT_EQ(count(r.f.service, paths::mine), 0);
  EXPECT_EQ(w.location_due, r.f.clock->uptime() + 30s);
}

TEST(Worker, AnUnknownKindRunsNoJobButStillChecksAndEmits) {
  Rig r;
  r.f.service.set_paired(true);
  Agent& a = r.make();
  Worker w(a);
  a.queue(std::uint8_t{9});
  w.step();
  // The first pass finds a new web-filter check: the protection report runs, no other job.
  EXPECT_EQ(r.f.service.paths(), (std::vector<std::string>{std::string(paths::version), "/protection/public/1.0/report"}));
  EXPECT_FALSE(a.state.lock()->web_check.empty());
  EXPECT_EQ(r.f.shell->views().size(), 2u);  // the version check's answer, then the checks
}

TEST(Worker, LoginItemChangesReachTheState) {
  Rig r;
  r.f.service.set_paired(true);
  Agent& a = r.make();
  Worker w(a);
  w.step();
  EXPECT_FALSE(a.state.lock()->login_item);
  r.f.login->on = true;
  w.step();
  EXPECT_TRUE(a.state.lock()->login_item);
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
      a.start_socket();
    } else {
      r.f.service.set_paired(false);
    }
  };
  a.start_socket();
  EXPECT_EQ(loops, 2);
  EXPECT_FALSE(a.socket_thread.load());
}

}  // namespace
}  // namespace wexa_app::agent
