// The indexed rules against the Mine's own operations, the oracle here: random rule sets in
// zones with and without clock changes, asked at random moments and at moments around the
// clock changes, in rising order (so the kept answers are used) and afresh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

#include "core/policy/index.hpp"

namespace wexa_core::policy {
namespace {

constexpr const char* ZONES[] = {
    "Europe/Berlin",    "America/New_York", "Australia/Lord_Howe", "Asia/Kolkata",    "UTC",
    "America/Santiago", "Pacific/Apia",     "Antarctica/Troll",    "Europe/Istanbul", "America/St_Johns"};
// Moments near clock changes in those zones, and plain ones (Unix seconds).
constexpr std::int64_t AROUND[] = {
    1711846800,  // 2024-03-31 01:00Z, Berlin springs forward
    1729990800,  // 2024-10-27 01:00Z, Berlin falls back
    1710054000,  // 2024-03-10 07:00Z, New York springs forward
    1730613600,  // 2024-11-03 06:00Z, New York falls back
    1712415600,  // 2024-04-06 15:00Z, Lord Howe's half hour back
    1325239200,  // 2011-12-30 10:00Z, Apia skips a day
    1712448000,  // 2024-04-07 00:00Z, Santiago falls back
    1797328800,  // 2026-12-15 10:00Z
    1767225600,  // 2026-01-01 00:00Z
};

struct Gen {
  std::mt19937_64 rng;
  explicit Gen(std::uint64_t seed) : rng(seed) {}
  int pick(int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); }
  bool coin(int in = 2) { return pick(in) == 0; }

  std::string app() { return "app" + std::to_string(pick(12)); }
  Target target() {
    static const char* kinds[] = {"APP", "APP", "APP", "DOMAIN", "app"};
    static const char* platforms[] = {"MACOS", "ANY", "MACOS", "WINDOWS"};
    return Target{kinds[pick(5)], platforms[pick(4)], app(), "L" + std::to_string(pick(100))};
  }
  std::string hhmm() {
    switch (pick(12)) {
      case 0:
        return "24:00";
      case 1:
        return "7:5";
      case 2:
        return "x";
      case 3:
        return "02:30";  // inside a spring-forward gap in Europe
      default: {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%02d:%02d", pick(24), pick(4) * 15 + (coin(4) ? 1 : 0));
        return buf;
      }
    }
  }
  Mine mine() {
    Mine m;
    m.kind = "CHILD";
    Policy& p = m.policy;
    p.timezone = ZONES[pick(static_cast<int>(std::size(ZONES)))];
    if (!coin(3)) p.daily_limit_sec = static_cast<std::uint64_t>(pick(8000));
    for (int i = 0, n = pick(30); i < n; ++i)
      p.app_limits.push_back({"l" + std::to_string(i), target(), static_cast<std::uint64_t>(pick(5000))});
    for (int i = 0, n = pick(40); i < n; ++i) {
      Schedule s{"s" + std::to_string(i),
                 coin() ? "BEDTIME" : "SCHOOL",
                 "W" + std::to_string(i),
                 {},
                 hhmm(),
                 coin(5) ? "" : hhmm(),
                 !coin(6)};
      if (coin(4)) s.end = s.start;
      for (int d = 0, k = pick(5); d < k; ++d) s.days.push_back(static_cast<std::uint8_t>(pick(9)));
      p.schedules.push_back(std::move(s));
    }
    for (int i = 0, n = pick(4); i < n; ++i) p.always_allowed.push_back(target());
    for (int i = 0, n = pick(6); i < n; ++i) p.blocked_apps.push_back(target());
    if (coin(6)) p.pause.until = "2024-04-01T00:00:00Z";
    if (coin(8)) p.free.until = coin() ? "2024-11-03T07:00:00Z" : "not a time";
    for (int i = 0, n = pick(3); i < n; ++i)
      m.grants.push_back(
          {"g", static_cast<std::uint64_t>(pick(60)), coin() ? "2024-01-01T00:00:00Z" : "?", "2030-01-01T00:00:00Z"});
    return m;
  }
  Instant moment() {
    std::int64_t base = coin(3) ? 1300000000 + static_cast<std::int64_t>(rng() % 600000000)
                                : AROUND[pick(static_cast<int>(std::size(AROUND)))];
    return Instant{base + pick(4 * 86400) - 2 * 86400, 0};
  }
  std::vector<std::string> apps;
  DayUse day() {
    apps.clear();
    for (int i = 0; i < 12; ++i) apps.push_back("app" + std::to_string(i));
    DayUse d{static_cast<std::uint64_t>(pick(9000)), {}};
    for (const auto& a : apps)
      if (coin()) d.apps.push_back({a, static_cast<std::uint64_t>(pick(3000))});
    return d;
  }
};

void same_answers(const Mine& m, const Index& x, Instant now, const DayUse& day, const std::string& where) {
  SCOPED_TRACE(where + " at " + utc_text(now) + " in " + m.policy.timezone);
  ASSERT_EQ(x.schedule(now), m.schedule(now));
  ASSERT_EQ(x.next(now), m.next(now));
  ASSERT_EQ(x.left(now, std::nullopt, day), m.left(now, std::nullopt, day));
  ASSERT_EQ(x.verdict(now, std::nullopt, day), m.verdict(now, std::nullopt, day));
  for (int i = 0; i < 13; ++i) {
    std::string app = "app" + std::to_string(i);
    ASSERT_EQ(x.always_allowed(app), m.always_allowed(app)) << app;
    ASSERT_EQ(x.left(now, app, day), m.left(now, app, day)) << app;
    ASSERT_EQ(x.verdict(now, app, day), m.verdict(now, app, day)) << app;
    ASSERT_EQ(x.until_blocked(now, app, day), m.until_blocked(now, app, day)) << app;
  }
}

TEST(Index, GivesTheAnswersOfTheRulesThemselves) {
  for (std::uint64_t seed = 1; seed <= 300; ++seed) {
    Gen g(seed);
    const Mine m = g.mine();
    const DayUse day = g.day();
    const std::string where = "seed " + std::to_string(seed);
    // Afresh at random moments.
    for (int i = 0; i < 5; ++i) {
      Instant now = g.moment();
      same_answers(m, Index(m), now, day, where);
      if (HasFatalFailure()) return;
    }
    // One index asked at rising moments, a minute or a few hours apart.
    Index x(m);
    Instant now = g.moment();
    for (int i = 0; i < 40; ++i) {
      now = now.plus_seconds(g.coin(3) ? g.pick(4 * 3600) : g.pick(120));
      same_answers(m, x, now, day, where + " rising");
      if (HasFatalFailure()) return;
    }
  }
}

// Starts every minute of a clock-change day, each moment asked: the kept next start is never
// one that has passed, and the gap's starts come at the same instants as the rules say.
TEST(Index, NextStartsAcrossAClockChangeMinuteByMinute) {
  for (const char* tz : {"Europe/Berlin", "Australia/Lord_Howe", "Pacific/Apia"}) {
    Mine m;
    m.policy.timezone = tz;
    for (int i = 0; i < 1440; i += 7) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%02d:%02d", i / 60, i % 60);
      m.policy.schedules.push_back({"s" + std::to_string(i), "SCHOOL", buf, {1, 2, 3, 4, 5, 6, 7}, buf, buf, true});
    }
    Index x(m);
    for (std::int64_t t = 1711800000; t < 1711800000 + 2 * 86400; t += 397) {
      ASSERT_EQ(x.next(Instant{t, 0}), m.next(Instant{t, 0})) << tz << " " << t;
      ASSERT_EQ(x.schedule(Instant{t, 0}), m.schedule(Instant{t, 0})) << tz << " " << t;
    }
    for (std::int64_t t = 1325100000; t < 1325100000 + 3 * 86400; t += 613)
      ASSERT_EQ(x.next(Instant{t, 0}), m.next(Instant{t, 0})) << tz << " " << t;
  }
}

}  // namespace
}  // namespace wexa_core::policy
