// The enforcement step with a large rule set: 200 app limits, 50 schedules, 50 of the
// child's own blocks and a usage store holding 92 full days. Run a release build:
//   scripts/build release && build/release/bin/bench_enforce
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/support/large.hpp"
#include "core/enforce/enforce.hpp"

namespace {

using namespace wexa_core;
using namespace wexa_bench;

// Steps two seconds apart with one app in front, counting into the full store.
void BM_Step(benchmark::State& state, os::Frontmost app) {
  const policy::Index rules(large_rules());
  const own::Own blocks = large_own();
  usage::Usage use = full_usage();
  enforce::Enforcer e;
  const std::optional<os::Frontmost> front = std::move(app);
  std::int64_t now = T10;
  for (auto _ : state) {
    auto actions = e.step(&rules, blocks, use, time::Instant{now, 0}, 1.0, front, 2);
    benchmark::DoNotOptimize(actions);
    now += 2;
  }
}
// The usual case: an app with a limit and time left (verdict, then the time ahead).
BENCHMARK_CAPTURE(BM_Step, limited_app, os::Frontmost{app_id(150), "Label 150", 4242});
// An app that one of the child's own blocks blocks (the family's rules first, then 50 blocks).
BENCHMARK_CAPTURE(BM_Step, own_block, os::Frontmost{"com.example.focus49", "Focus", 4243});
// An app that the family's rules leave alone but the daily limit watches.
BENCHMARK_CAPTURE(BM_Step, unlimited_app, os::Frontmost{"org.example.other", "Other", 4244});

// Saving and opening the full usage store (without the disk).
void BM_UsageText(benchmark::State& state) {
  const usage::Usage use = full_usage();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = use.to_text();
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_UsageText);

void BM_UsageRead(benchmark::State& state) {
  const std::string text = full_usage().to_text();
  for (auto _ : state) {
    auto days = usage::Usage::read(text);
    benchmark::DoNotOptimize(days);
  }
}
BENCHMARK(BM_UsageRead);

}  // namespace
