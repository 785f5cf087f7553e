// Large rules: 500 app limits, 200 schedules, 100 grants, read from text and from a value,
// written back, and asked for verdicts of 1,000 apps.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "core/policy/policy.hpp"

namespace {

using namespace wexa_core;
using policy::Mine;

std::string app_id(int i) { return "com.example.app" + std::to_string(i); }

Mine large_mine() {
  Mine m;
  m.kind = "CHILD";
  auto& p = m.policy;
  p.member_id = "member-1";
  p.version = 42;
  p.updated_at = "2026-03-28T10:00:00Z";
  p.updated_by = policy::Person{"Parent"};
  p.timezone = "Europe/Berlin";
  p.daily_limit_sec = 4 * 3600;
  for (int i = 0; i < 500; ++i) {
    p.app_limits.push_back({"limit-" + std::to_string(i),
                            {"APP", "MACOS", app_id(i * 2), "App " + std::to_string(i)},
                            static_cast<std::uint64_t>(600 + i * 7)});
  }
  const char* kinds[] = {"SLEEP", "SCHOOL", "CUSTOM"};
  for (int i = 0; i < 200; ++i) {
    int start = (i * 37) % 1440;
    int end = (start + 45 + i % 300) % 1440;
    auto hhmm = [](int minute) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%02d:%02d", minute / 60, minute % 60);
      return std::string(buf);
    };
    std::vector<std::uint8_t> days;
    for (int d = 1; d <= 7; ++d) {
      if ((i + d) % 3 != 0) days.push_back(static_cast<std::uint8_t>(d));
    }
    p.schedules.push_back({"schedule-" + std::to_string(i), kinds[i % 3], "Window " + std::to_string(i), days,
                           hhmm(start), hhmm(end), i % 10 != 0});
  }
  for (int i = 0; i < 20; ++i) {
    p.always_allowed.push_back({"APP", "ANY", app_id(i * 50 + 1), "Allowed " + std::to_string(i)});
    p.blocked_apps.push_back({"APP", "MACOS", app_id(i * 50 + 3), "Blocked " + std::to_string(i)});
  }
  p.web_filter = {"STRICT", {"school.example"}, {"bad.example"}, {"ADULT", "MALWARE"}};
  for (int i = 0; i < 100; ++i) {
    m.grants.push_back({"grant-" + std::to_string(i), static_cast<std::uint64_t>(5 + i),
                        "2026-03-2" + std::to_string(i % 9) + "T08:00:00Z",
                        "2026-03-28T2" + std::to_string(i % 4) + ":00:00Z"});
  }
  m.server_time = "2026-03-28T19:30:00Z";
  return m;
}

const std::string& large_text() {
  static const std::string text = [] {
    std::string out;
    large_mine().to_json_text(out);
    return out;
  }();
  return text;
}

void BM_ReadText(benchmark::State& state) {
  const std::string& text = large_text();
  for (auto _ : state) {
    json::Reader r(text);
    auto m = Mine::from_json_text(r);
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadText)->Unit(benchmark::kMicrosecond);

// The service's answer arrives parsed; the read consumes its value, so each round reads a
// fresh copy (the copy is timed too, and shown on its own below).
void BM_ReadValue(benchmark::State& state) {
  const json::Value value = *json::parse(large_text());
  for (auto _ : state) {
    auto m = Mine::from_json_value(value);
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_ReadValue)->Unit(benchmark::kMicrosecond);

void BM_CopyValue(benchmark::State& state) {
  const json::Value value = *json::parse(large_text());
  for (auto _ : state) {
    json::Value copy = value;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CopyValue)->Unit(benchmark::kMicrosecond);

void BM_ParseValue(benchmark::State& state) {
  const std::string& text = large_text();
  for (auto _ : state) {
    auto v = json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseValue)->Unit(benchmark::kMicrosecond);

void BM_WriteText(benchmark::State& state) {
  const Mine m = large_mine();
  for (auto _ : state) {
    std::string out;
    m.to_json_text(out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_WriteText)->Unit(benchmark::kMicrosecond);

// 1,000 app ids (half of them limited, some allowed or blocked) and a day with 300 in use.
struct Apps {
  std::vector<std::string> ids;
  policy::DayUse day{9000, {}};
  Apps() {
    for (int i = 0; i < 1000; ++i) ids.push_back(app_id(i));
    for (int i = 0; i < 300; ++i) day.apps.push_back({ids[static_cast<std::size_t>(i)], 30});
  }
};

// Verdicts at a Saturday evening moment in the policy's zone.
void BM_Verdict1000Apps(benchmark::State& state) {
  const Mine m = large_mine().for_this_device();
  const Apps apps;
  const auto& [ids, day] = apps;
  const policy::Instant now = *policy::instant("2026-03-28T19:30:00Z");
  for (auto _ : state) {
    int blocked = 0;
    for (const auto& id : ids) blocked += m.verdict(now, id, day).has_value();
    benchmark::DoNotOptimize(blocked);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * ids.size()));
}
BENCHMARK(BM_Verdict1000Apps)->Unit(benchmark::kMillisecond);

void BM_UntilBlocked1000Apps(benchmark::State& state) {
  const Mine m = large_mine().for_this_device();
  const Apps apps;
  const auto& [ids, day] = apps;
  // Early morning: no window open, so every app goes through limits and the next start.
  const policy::Instant now = *policy::instant("2026-03-28T03:59:00Z");
  for (auto _ : state) {
    std::int64_t sum = 0;
    for (const auto& id : ids) {
      if (auto a = m.until_blocked(now, id, day)) sum += a->seconds;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * ids.size()));
}
BENCHMARK(BM_UntilBlocked1000Apps)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
