// The agent's tick cycle and its view with a large rule set: 200 app limits, 50 schedules,
// 50 of the child's own blocks and 92 days of 200 apps. The operating system is the fakes'
// (no frontmost or idle reads) and the stores live in memory (their periodic saves write
// nothing). Run a release build:
//   scripts/build release bench_agent && build/release/bin/bench_agent
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "app/agent/agent.hpp"
#include "app/agent/fakes.hpp"
#include "app/agent/tick.hpp"
#include "core/json/value.hpp"
#include "tests/support/files.hpp"

namespace {

using namespace wexa_core;
using wexa_app::agent::Agent;

// 2026-12-15T10:00:00Z, a Tuesday.
constexpr std::int64_t T10 = 1797328800;

std::string app_id(int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "com.example.app%03d", i);
  return buf;
}

json::Value target(const std::string& id) {
  return {{"kind", "APP"}, {"platform", "MACOS"}, {"id", id}, {"label", "Label " + id}};
}

policy::Mine large_rules() {
  json::Value limits = json::Value::array();
  for (int i = 0; i < 200; ++i)
    limits.push_back({{"id", "l" + std::to_string(i)}, {"target", target(app_id(i))}, {"dailyLimitSec", 36000 + i}});
  json::Value schedules = json::Value::array();
  for (int i = 0; i < 50; ++i) {
    char start[8], end[8];
    std::snprintf(start, sizeof start, "%02d:%02d", 18 + i % 5, (i * 7) % 60);
    std::snprintf(end, sizeof end, "%02d:%02d", 6 + i % 3, (i * 11) % 60);
    schedules.push_back({{"id", "s" + std::to_string(i)},
                         {"kind", i % 2 ? "SLEEP" : "SCHOOL"},
                         {"name", "Window " + std::to_string(i)},
                         {"days", {1 + i % 7, 1 + (i + 3) % 7}},
                         {"start", start},
                         {"end", end},
                         {"enabled", true}});
  }
  json::Value policy = {{"memberId", "m1"},
                        {"version", 7},
                        {"timezone", "Europe/Istanbul"},
                        {"dailyLimitSec", 50000},
                        {"appLimits", limits},
                        {"schedules", schedules},
                        {"alwaysAllowed", {target("com.example.homework")}},
                        {"blockedApps", json::Value::array()},
                        {"webFilter", {{"level", "STANDARD"}, {"categories", {"ADULT"}}}},
                        {"pause", {{"until", nullptr}}}};
  auto mine = policy::Mine::from_json_value({{"kind", "CHILD"}, {"policy", policy}, {"grants", json::Value::array()}});
  if (!mine) std::abort();
  return std::move(*mine);
}

struct Setup {
  wexa_test::TempDir dir;
  wexa_app::agent::fake::Bundle f;
  std::unique_ptr<Agent> agent;

  Setup() {
    f.clock->set_wall({T10, 0});
    f.service.set_paired(true);
    f.workspace->front = os::Frontmost{app_id(150), "Label 150", 4242};
    std::filesystem::create_directories(dir.path() / "bridge");
    agent = std::make_unique<Agent>(f.ports(dir.path() / "bridge"), dir.path() / "data");
    agent->state.lock()->mine = large_rules();
    own::Own blocks;
    for (int i = 0; i < 50; ++i)
      (void)blocks.add({"com.example.focus" + std::to_string(i), "Focus " + std::to_string(i), "2026-12-15T09:00:00Z",
                        "2026-12-16T09:00:00Z", i % 2 == 0},
                       time::Instant{T10, 0});
    *agent->own.lock() = std::move(blocks);
    usage::Usage use;
    for (int d = 92; d >= 1; --d) {
      std::string date = time::date(time::zone("Europe/Istanbul"), time::Instant{T10 - d * 86400LL, 0});
      for (int i = 0; i < 200; ++i) use.add(date, app_id(i), "Label " + app_id(i), 60 + i);
      for (int h = 0; h < 24; ++h) use.add_hour(date, static_cast<std::uint8_t>(h), 500);
    }
    *agent->usage.lock() = std::move(use);
  }
};

// One tick cycle (everything but its two-second sleep), with the emit at its end.
void BM_TickCycle(benchmark::State& state) {
  Setup s;
  wexa_app::agent::Tick tick(*s.agent);
  for (auto _ : state) {
    s.f.clock->advance(std::chrono::seconds(2));
    tick.cycle();
  }
}
BENCHMARK(BM_TickCycle);

// Building the view alone.
void BM_View(benchmark::State& state) {
  Setup s;
  for (auto _ : state) {
    auto v = s.agent->view();
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_View);

// Emit with nothing changed: build the view, write it, compare it and the tray key.
void BM_EmitUnchanged(benchmark::State& state) {
  Setup s;
  s.agent->emit();
  for (auto _ : state) s.agent->emit();
}
BENCHMARK(BM_EmitUnchanged);

}  // namespace
