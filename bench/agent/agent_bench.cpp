// The agent's tick cycle and its view with a large rule set: 200 app limits, 50 schedules,
// 50 of the child's own blocks and 92 days of 200 apps; with argument 1 the very large one,
// 10,000 app limits and 10,000 schedules (goals: a tick cycle under 1 ms, the view under
// 5 ms). Also a sync of unchanged very large rules (goal: no file written) and the memory that
// such rules take in the agent (goal: under 100 MB above no rules). The operating system is the fakes'
// (no frontmost or idle reads) and the stores live in memory (their periodic saves write
// nothing). Run a release build:
//   scripts/build release bench_agent && build/release/bin/bench_agent
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/stat.h>

#include <fstream>

#include "app/agent/agent.hpp"
#include "app/agent/sync.hpp"
#include "app/agent/testing/fakes.hpp"
#include "app/agent/tick.hpp"
#include "app/agent/view.hpp"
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

  // huge: the very large rules.
  explicit Setup(bool huge = false) {
    f.clock->set_wall({T10, 0});
    f.service.set_paired(true);
    f.workspace->front = os::Frontmost{app_id(150), "Label 150", 4242};
    std::filesystem::create_directories(dir.path() / "bridge");
    agent = std::make_unique<Agent>(f.ports(dir.path() / "bridge"), dir.path() / "data");
    agent->state.lock()->mine = huge ? large_rules(HUGE_LIMITS, HUGE_SCHEDULES) : large_rules();
    *agent->own.lock() = large_own();
    *agent->usage.lock() = full_usage();
  }
};

// One tick cycle (everything but its two-second sleep), with the emit at its end.
// Argument 1: the very large rules, a limited app in front (today's use, so the view, changes
// every cycle); 2: the very large rules with nothing in front (the view stays).
void BM_TickCycle(benchmark::State& state) {
  Setup s(state.range(0) >= 1);
  if (state.range(0) == 2) s.f.workspace->front.reset();
  wexa_app::agent::Tick tick(*s.agent);
  for (auto _ : state) {
    s.f.clock->advance(std::chrono::seconds(2));
    tick.cycle();
    // The desktop lets go of each event once it has handed it to the pages; the fake keeps
    // what it was sent, which would grow by a whole view a cycle and make every cycle write
    // into fresh memory.
    s.f.shell->clear();
  }
}
BENCHMARK(BM_TickCycle)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// Building the view's text alone (what every emit builds); with argument 1, also 200 apps used
// today (today's list is written whole, sorted by time); with 2, that with the very large rules.
void BM_View(benchmark::State& state) {
  Setup s(state.range(0) == 2);
  if (state.range(0) >= 1) {
    std::string today = time::date(time::zone("Europe/Istanbul"), time::Instant{T10, 0});
    auto use = s.agent->usage.lock();
    for (int i = 0; i < 200; ++i) use->add(today, app_id(i), "Label " + app_id(i), 60 + i % 50);
  }
  for (auto _ : state) {
    auto v = view_text(*s.agent);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_View)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// The view as a command's answer (its text read back into a JSON value).
void BM_ViewAnswer(benchmark::State& state) {
  Setup s;
  for (auto _ : state) {
    auto v = view(*s.agent);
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

long file_stamp(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return -1;
  return static_cast<long>(st.st_ino) ^ (st.st_mtim.tv_nsec << 20) ^ st.st_mtim.tv_sec;
}

// A sync that fetches the very large rules again, unchanged (the service's time moves on):
// counters "agent_json_writes" and "web_json_writes" count the files written (goal: 0).
void BM_SyncUnchangedHugeRules(benchmark::State& state) {
  Setup s;
  json::Value answer = large_rules_value(HUGE_LIMITS, HUGE_SCHEDULES);
  answer["serverTime"] = "2026-12-15T10:00:00Z";
  s.f.service.standing(wexa_app::agent::paths::mine, answer);
  sync(*s.agent);
  const auto agent_json = s.dir.path() / "data" / "agent.json", web_json = s.dir.path() / "bridge" / "web.json";
  long agent_before = file_stamp(agent_json), web_before = file_stamp(web_json);
  int agent_writes = 0, web_writes = 0;
  for (auto _ : state) {
    s.f.clock->advance(std::chrono::seconds(30));
    sync(*s.agent);
    state.PauseTiming();
    if (long now = file_stamp(agent_json); now != agent_before) ++agent_writes, agent_before = now;
    if (long now = file_stamp(web_json); now != web_before) ++web_writes, web_before = now;
    state.ResumeTiming();
  }
  state.counters["agent_json_writes"] = agent_writes;
  state.counters["web_json_writes"] = web_writes;
}
BENCHMARK(BM_SyncUnchangedHugeRules)->Unit(benchmark::kMillisecond)->Iterations(20);

// The memory in use (malloc's count) and resident, above the same agent without rules, once
// the very large rules were synced, ticked over and shown (goal: under 100 MB).
std::size_t in_use() { return mallinfo2().uordblks; }
std::size_t resident() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, rss = 0;
  statm >> pages >> rss;
  return rss * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}
void BM_HugeRulesMemory(benchmark::State& state) {
  for (auto _ : state) {
    Setup s;
    s.agent->state.lock()->mine.reset();
    wexa_app::agent::Tick tick(*s.agent);
    tick.cycle();
    s.agent->emit();
    // The fake service keeps its answer: that is in the count of no rules.
    s.f.service.standing(wexa_app::agent::paths::mine, large_rules_value(HUGE_LIMITS, HUGE_SCHEDULES));
    std::size_t used0 = in_use(), rss0 = resident();
    sync(*s.agent);
    for (int i = 0; i < 3; ++i) {
      s.f.clock->advance(std::chrono::seconds(2));
      tick.cycle();
    }
    auto view = wexa_app::agent::view(*s.agent);
    benchmark::DoNotOptimize(view);
    state.counters["MiB_in_use_above_none"] = static_cast<double>(in_use() - used0) / (1 << 20);
    state.counters["MiB_resident_above_none"] =
        (static_cast<double>(resident()) - static_cast<double>(rss0)) / (1 << 20);
  }
}
BENCHMARK(BM_HugeRulesMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

// The rule questions the view asks, each alone, to see where a view's time goes.
void BM_ViewRuleQuestions(benchmark::State& state) {
  const policy::Mine m = large_rules();
  const usage::Usage use = full_usage();
  const time::Instant now{T10, 0};
  const usage::Day today = use.day(time::date(time::zone("Europe/Istanbul"), now));
  for (auto _ : state) {
    switch (state.range(0)) {
      case 0:
        benchmark::DoNotOptimize(m.verdict(now, std::nullopt, today));
        break;
      case 1:
        benchmark::DoNotOptimize(m.left(now, std::nullopt, today));
        break;
      case 2:
        benchmark::DoNotOptimize(m.next(now));
        break;
      default:
        benchmark::DoNotOptimize(m.extra(now));
        break;
    }
  }
}
BENCHMARK(BM_ViewRuleQuestions)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

}  // namespace
