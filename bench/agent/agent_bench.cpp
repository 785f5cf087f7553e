// The agent's tick cycle and its view with a large rule set: 200 app limits, 50 schedules,
// 50 of the child's own blocks and 92 days of 200 apps. The operating system is the fakes'
// (no frontmost or idle reads) and the stores live in memory (their periodic saves write
// nothing). Run a release build:
//   scripts/build release bench_agent && build/release/bin/bench_agent
#include <benchmark/benchmark.h>

#include "app/agent/agent.hpp"
#include "app/agent/fakes.hpp"
#include "app/agent/tick.hpp"
#include "bench/support/large.hpp"
#include "tests/support/files.hpp"

namespace {

using namespace wexa_core;
using namespace wexa_bench;
using wexa_app::agent::Agent;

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
    *agent->own.lock() = large_own();
    *agent->usage.lock() = full_usage();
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

// Building the view's text alone (what every emit builds); with argument 1, also 200 apps used
// today (today's list is written whole, sorted by time).
void BM_View(benchmark::State& state) {
  Setup s;
  if (state.range(0) == 1) {
    std::string today = time::date(time::zone("Europe/Istanbul"), time::Instant{T10, 0});
    auto use = s.agent->usage.lock();
    for (int i = 0; i < 200; ++i) use->add(today, app_id(i), "Label " + app_id(i), 60 + i % 50);
  }
  for (auto _ : state) {
    auto v = s.agent->view_text();
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_View)->Arg(0)->Arg(1);

// The view as a command's answer (its text read back into a JSON value).
void BM_ViewAnswer(benchmark::State& state) {
  Setup s;
  for (auto _ : state) {
    auto v = s.agent->view();
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_ViewAnswer);

// Emit with nothing changed: build the view, write it, compare it and the tray key.
void BM_EmitUnchanged(benchmark::State& state) {
  Setup s;
  s.agent->emit();
  for (auto _ : state) s.agent->emit();
}
BENCHMARK(BM_EmitUnchanged);

// The rule questions the view asks, each alone, to see where a view's time goes.
void BM_ViewRuleQuestions(benchmark::State& state) {
  const policy::Mine m = large_rules();
  const usage::Usage use = full_usage();
  const time::Instant now{T10, 0};
  const usage::Day today = use.day(time::date(time::zone("Europe/Istanbul"), now));
  for (auto _ : state) {
    switch (state.range(0)) {
      case 0: benchmark::DoNotOptimize(m.verdict(now, std::nullopt, today)); break;
      case 1: benchmark::DoNotOptimize(m.left(now, std::nullopt, today)); break;
      case 2: benchmark::DoNotOptimize(m.next(now)); break;
      default: benchmark::DoNotOptimize(m.extra(now)); break;
    }
  }
}
BENCHMARK(BM_ViewRuleQuestions)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

}  // namespace
