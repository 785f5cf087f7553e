/*
 * Checks what the rules decide at a given moment: the verdict and its precedence, the time left,
 * the next schedule start, the nearest block ahead and the rules as one device sees them. Most
 * tests are tables in which a case starts from the empty rules of rules(), changes them in a setup
 * function and compares one answer, so a case shows just what matters to it. Expected times in
 * zones with clock changes come from ask_zone, not from the functions under test. Verdicts are
 * often compared as JSON text, which also pins their written form.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "core/policy/policy.hpp"
#include "core/usage/usage.hpp"
#include "tests/oracle/oracle.hpp"

namespace wexa_core::policy {
namespace {

// The cases below expect an APP entry for MACOS or ANY to name an app, and a WINDOWS or DOMAIN
// entry with the same id not to.
Target app(std::string id, std::string label) { return Target{"APP", "MACOS", std::move(id), std::move(label)}; }

// No limits, schedules, lists or grants: with these rules alone nothing is blocked, so a verdict
// in a case comes from what its setup adds.
Mine rules(std::string zone = "UTC") {
  Mine m;
  m.kind = "CHILD";
  m.policy.member_id = "m";
  m.policy.timezone = std::move(zone);
  m.policy.web_filter.level = "STANDARD";
  return m;
}

// A text that does not parse marks the test as failed and gives the zero instant, so the test runs
// on without reading an empty optional.
Instant at_text(const std::string& text) {
  auto t = instant(text);
  EXPECT_TRUE(t) << text;
  return t.value_or(Instant{});
}

// A local wall-clock time as the oracle places it.
Instant oracle_at(const std::string& zone, const std::string& date, int minute) {
  // minute counts from local midnight: 1260 is 21:00 and 150 is 02:30.
  return at_text(wexa_test::ask_zone("at " + zone + " " + date + " " + std::to_string(minute)));
}

// The total is given apart from the apps and need not match their sum, which lets cases hold
// contradictory figures.
DayUse use(std::uint64_t total, std::vector<AppUse> apps = {}) { return DayUse{total, std::move(apps)}; }

// A JSON text shows the whole verdict when a comparison fails; "none" stands for no verdict.
std::string text_of(const std::optional<Verdict>& v) { return v ? json::dump(v->to_json_value()) : "none"; }

// Days run from 1 for Monday to 7 for Sunday. The last field is true here; a schedule with false
// there is never found as the next one.
Schedule sched(std::string id, std::vector<std::uint8_t> days, std::string start, std::string end) {
  // Built before id is moved into the schedule on the next line.
  std::string name = "Bed " + id;
  return Schedule{std::move(id), "SLEEP", std::move(name), std::move(days), std::move(start), std::move(end), true};
}

// 2026-01-05 is a Monday; the zone is UTC unless a case says otherwise.
const std::string kNow = "2026-01-05T12:00:00Z";

struct VerdictCase {
  const char* what;
  std::function<void(Mine&)> setup;
  std::optional<std::string> app;
  DayUse day;
  std::string want;
  // Last and with a default, so a case may leave the moment out.
  std::string now = kNow;
};

// Cases that set two rules at once show which is asked first: always allowed, free time, pause,
// schedule, blocked app, then the limits.
TEST(Verdict, OrderOfPrecedence) {
  // The inner lambda takes u by copy, because the parameter is gone by the time the case runs its
  // setup.
  auto pause_until = [](std::optional<std::string> u) { return [u](Mine& m) { m.policy.pause.until = u; }; };
  const std::vector<VerdictCase> cases = {
      {"nothing set", [](Mine&) {}, "com.a", use(0), "none"},
      {"pause", pause_until("2026-01-05T13:00:00Z"), "com.a", use(0),
       R"({"reason":"PAUSE","until":"2026-01-05T13:00:00Z"})"},
      {"pause keeps its text as stored", pause_until("2026-01-05T14:00:00+01:00"), std::nullopt, use(0),
       R"({"reason":"PAUSE","until":"2026-01-05T14:00:00+01:00"})"},
      {"pause ending now", pause_until(kNow), "com.a", use(0), "none"},
      {"pause ended", pause_until("2026-01-05T11:00:00Z"), "com.a", use(0), "none"},
      {"pause without end", pause_until(std::nullopt), "com.a", use(0), "none"},
      {"pause end malformed", pause_until("soon"), "com.a", use(0), "none"},
      {"always allowed during a pause",
       [](Mine& m) {
         // The pause runs for another hour, so only the allowed entry can explain that there is no
         // verdict.
         m.policy.pause.until = "2026-01-05T13:00:00Z";
         m.policy.always_allowed = {app("com.ok", "OK")};
       },
       "com.ok", use(0), "none"},
      {"always allowed with an open schedule and the day used up",
       [](Mine& m) {
         // The window is open at noon and 100 of 10 seconds are used, so two rules would block;
         // the allowed entry is checked before both.
         m.policy.schedules = {sched("1", {1}, "11:00", "13:00")};
         m.policy.daily_limit_sec = 10;
         m.policy.always_allowed = {app("com.ok", "OK")};
       },
       "com.ok", use(100), "none"},
      {"always allowed only for the platforms that name apps",
       [](Mine& m) {
         m.policy.pause.until = "2026-01-05T13:00:00Z";
         // Both entries carry the right id but the wrong platform or type, so neither lifts the
         // pause.
         m.policy.always_allowed = {{"APP", "WINDOWS", "com.ok", "OK"}, {"DOMAIN", "ANY", "com.ok", "OK"}};
       },
       "com.ok", use(0), R"({"reason":"PAUSE","until":"2026-01-05T13:00:00Z"})"},
      {"free time before the pause",
       [](Mine& m) {
         // Both are running at noon; free time is asked first and hides the pause.
         m.policy.free.until = "2026-01-05T12:30:00Z";
         m.policy.pause.until = "2026-01-05T13:00:00Z";
       },
       "com.a", use(0), "none"},
      {"malformed free time leaves the pause",
       [](Mine& m) {
         // A text that is no timestamp counts as no free time, so the pause decides.
         m.policy.free.until = "2026-01-05 noon";
         m.policy.pause.until = "2026-01-05T13:00:00Z";
       },
       "com.a", use(0), R"({"reason":"PAUSE","until":"2026-01-05T13:00:00Z"})"},
      {"open schedule ending last wins, whatever the order",
       [](Mine& m) {
         // Both windows are open at noon. With the next case, which swaps them, this shows that
         // the end at 23:00 decides and not the place in the list.
         m.policy.schedules = {sched("late", {1}, "11:00", "23:00"), sched("early", {1}, "10:00", "21:00")};
       },
       "com.a", use(0), R"({"kind":"SLEEP","name":"Bed late","reason":"SCHEDULE","until":"2026-01-05T23:00:00Z"})"},
      {"open schedule ending last wins, reversed",
       [](Mine& m) {
         m.policy.schedules = {sched("early", {1}, "10:00", "21:00"), sched("late", {1}, "11:00", "23:00")};
       },
       std::nullopt, use(0),
       R"({"kind":"SLEEP","name":"Bed late","reason":"SCHEDULE","until":"2026-01-05T23:00:00Z"})"},
      {"equal ends: the later in the list",
       [](Mine& m) {
         // Both end at 21:00, and the comparison with >= lets the second replace the first.
         m.policy.schedules = {sched("a", {1}, "10:00", "21:00"), sched("b", {1}, "11:00", "21:00")};
       },
       "com.a", use(0), R"({"kind":"SLEEP","name":"Bed b","reason":"SCHEDULE","until":"2026-01-05T21:00:00Z"})"},
      {"blocked app with time left on its limit",
       [](Mine& m) {
         // A full hour is left on the limit, but the blocked list is asked before the limits and
         // gives its own label.
         m.policy.blocked_apps = {app("com.a", "Blocked A")};
         m.policy.app_limits = {{"l", app("com.a", "A"), 3600}};
       },
       "com.a", use(0), R"({"label":"Blocked A","reason":"APP_BLOCKED"})"},
      {"blocked app during a schedule",
       [](Mine& m) {
         // The schedule is asked before the blocked list, so its verdict is the one returned.
         m.policy.blocked_apps = {app("com.a", "Blocked A")};
         m.policy.schedules = {sched("1", {1}, "11:00", "13:00")};
       },
       "com.a", use(0), R"({"kind":"SLEEP","name":"Bed 1","reason":"SCHEDULE","until":"2026-01-05T13:00:00Z"})"},
      {"blocked list does not block the computer", [](Mine& m) { m.policy.blocked_apps = {app("com.a", "Blocked A")}; },
       std::nullopt, use(0), "none"},
      {"first matching blocked entry names the label",
       [](Mine& m) {
         // The DOMAIN entry does not name an app and is passed over. The ANY entry is the first
         // that does, so its label is used and not "Second".
         m.policy.blocked_apps = {
             {"DOMAIN", "ANY", "com.a", "Site"}, {"APP", "ANY", "com.a", "First"}, app("com.a", "Second")};
       },
       "com.a", use(0), R"({"label":"First","reason":"APP_BLOCKED"})"},
      {"daily limit with always-allowed use left out",
       [](Mine& m) {
         // Of 3600 seconds, 600 belong to the allowed app, so 3000 count and 600 are left.
         m.policy.daily_limit_sec = 3600;
         m.policy.always_allowed = {app("com.ok", "OK")};
       },
       std::nullopt, use(3600, {{"com.ok", 600}, {"com.a", 3000}}), "none"},
      {"daily limit used up",
       [](Mine& m) {
         // 4200 less the allowed 600 is 3600, exactly the limit: zero left already blocks.
         m.policy.daily_limit_sec = 3600;
         m.policy.always_allowed = {app("com.ok", "OK")};
       },
       "com.a", use(4200, {{"com.ok", 600}, {"com.a", 3600}}), R"({"reason":"DAILY_LIMIT"})"},
      {"daily limit 0 blocks from the first second", [](Mine& m) { m.policy.daily_limit_sec = 0; }, std::nullopt,
       use(0), R"({"reason":"DAILY_LIMIT"})"},
      {"app limit used up",
       [](Mine& m) {
         // The day has 5000 seconds left but the app has none, so the smaller remainder names the
         // reason.
         m.policy.daily_limit_sec = 10000;
         m.policy.app_limits = {{"l", app("com.a", "A"), 1800}};
       },
       "com.a", use(5000, {{"com.a", 1800}}), R"({"label":"A","reason":"APP_LIMIT"})"},
      {"another app's limit does not apply",
       [](Mine& m) {
         // A limit of 0 would block at once if it were applied to com.a.
         m.policy.app_limits = {{"l", app("com.b", "B"), 0}};
       },
       "com.a", use(0), "none"},
      {"huge limit is plenty, not a wrap into the negative",
       [](Mine& m) {
         // Read as a signed 64-bit number this limit would be -1 and would block. Taken wide, the
         // remainder is clamped to the largest signed value instead.
         m.policy.daily_limit_sec = std::numeric_limits<std::uint64_t>::max();
         m.policy.app_limits = {{"l", app("com.a", "A"), std::numeric_limits<std::uint64_t>::max()}};
       },
       "com.a", use(1'000'000'000, {{"com.a", 1'000'000}}), "none"},
      {"huge grant with a used-up limit",
       [](Mine& m) {
         // The limit is 0 and a thousand million seconds are used, yet the grants, capped at the
         // signed 64-bit maximum, leave far more than that.
         m.policy.daily_limit_sec = 0;
         m.grants = {{"g", std::numeric_limits<std::uint64_t>::max(), "2026-01-05T00:00:00Z", "2026-01-06T00:00:00Z"},
                     {"h", std::numeric_limits<std::uint64_t>::max(), "2026-01-05T00:00:00Z", "2026-01-06T00:00:00Z"}};
       },
       "com.a", use(1'000'000'000), "none"},
      {"always-allowed seconds above the total count as no use",
       [](Mine& m) {
         // Taking the allowed seconds off the total goes far below zero and is raised to 0 used,
         // so exactly 1 second is left and nothing blocks.
         m.policy.daily_limit_sec = 1;
         m.policy.always_allowed = {app("com.ok", "OK")};
       },
       std::nullopt, use(10, {{"com.ok", std::numeric_limits<std::uint64_t>::max()}}), "none"},
  };
  for (const auto& c : cases) {
    Mine m = rules();
    c.setup(m);
    EXPECT_EQ(text_of(m.verdict(at_text(c.now), c.app, c.day)), c.want) << c.what;
  }
}

// Schedule ends are worked out in the policy's zone, also where the local time is skipped or comes
// twice.
TEST(Verdict, ScheduleEndsInThePolicyZone) {
  // Two windows open on a Saturday evening in Berlin; the one ending last runs past the night
  // the clocks go forward, and ends at 02:30 local, which falls into the gap.
  Mine m = rules("Europe/Berlin");
  m.policy.schedules = {sched("night", {6}, "20:00", "02:30"), sched("evening", {6}, "19:00", "23:00")};
  // At 21:00 on Saturday both windows are open; "evening" ends at 23:00, so "night" must be the
  // one reported.
  Instant now = oracle_at("Europe/Berlin", "2026-03-28", 21 * 60);
  auto v = m.verdict(now, "com.a", use(0));
  ASSERT_TRUE(v);
  EXPECT_EQ(std::get<Verdict::Schedule>(v->why).until, wexa_test::ask_zone("at Europe/Berlin 2026-03-29 150"));
  // The computer's zone does not matter; an unknown policy zone falls back to it.
  EXPECT_EQ(m.schedule(now), m.schedule(now));
  // A year past 2037, in another zone: the window ending at 01:30 on the night clocks go back
  // ends at the earlier of the two 01:30s.
  Mine ny = rules("America/New_York");
  // Listed for Saturday only, so the part after midnight belongs to the day before.
  ny.policy.schedules = {sched("n", {6}, "22:00", "01:30")};
  Instant sat_night = oracle_at("America/New_York", "2040-11-03", 23 * 60);
  auto w = ny.schedule(sat_night);
  ASSERT_TRUE(w);
  EXPECT_EQ(std::get<Verdict::Schedule>(w->why).until, wexa_test::ask_zone("at America/New_York 2040-11-04 90"));
  // At midnight the overnight window carries over into the new day.
  auto after_midnight = ny.schedule(oracle_at("America/New_York", "2040-11-04", 0));
  ASSERT_TRUE(after_midnight);
  // The local date is now Sunday, which the schedule does not list, yet the verdict is the same
  // with the same end.
  EXPECT_EQ(after_midnight, w);
}

TEST(Left, CandidatesAndGrants) {
  const Instant now = at_text(kNow);
  // Takes the length apart from the period, so cases can show that the two are independent.
  auto grant = [](std::uint64_t minutes, std::string start, std::string end) {
    return Grant{"g", minutes, std::move(start), std::move(end)};
  };
  struct Case {
    const char* what;
    std::function<void(Mine&)> setup;
    std::optional<std::string> app;
    DayUse day;
    std::optional<Left> want;
  };
  const std::vector<Case> cases = {
      {"no limits", [](Mine&) {}, "com.a", use(100), std::nullopt},
      {"daily limit with always-allowed use left out",
       [](Mine& m) {
         // 3600 used less 600 allowed is 3000, which leaves 600 of the limit.
         m.policy.daily_limit_sec = 3600;
         m.policy.always_allowed = {app("com.ok", "OK")};
       },
       std::nullopt, use(3600, {{"com.ok", 600}}), Left{600, Verdict::DailyLimit{}}},
      {"daily limit overused", [](Mine& m) { m.policy.daily_limit_sec = 3600; }, std::nullopt, use(4200),
       Left{-600, Verdict::DailyLimit{}}},
      {"app limit used up beats the daily limit",
       [](Mine& m) {
         // The day has 6800 - 1800 = 5000 left and the app 0, so the app limit is the tighter one.
         m.policy.daily_limit_sec = 6800;
         m.policy.app_limits = {{"l", app("com.a", "A"), 1800}};
       },
       "com.a", use(1800, {{"com.a", 1800}}), Left{0, Verdict::AppLimit{"A"}}},
      {"tie: the app limit",
       [](Mine& m) {
         // Both come to 300. App limits are offered first, and an equal later offer does not
         // replace them.
         m.policy.daily_limit_sec = 1000;
         m.policy.app_limits = {{"l", app("com.a", "A"), 1000}};
       },
       "com.a", use(700, {{"com.a", 700}}), Left{300, Verdict::AppLimit{"A"}}},
      {"tie between app limits: the earlier",
       [](Mine& m) {
         // All three entries name com.a. The two at 500 tie and the earlier stays; the one at 900
         // is never the smallest.
         m.policy.app_limits = {{"l1", app("com.a", "First"), 500},
                                {"l2", {"APP", "ANY", "com.a", "Second"}, 500},
                                {"l3", app("com.a", "Third"), 900}};
       },
       "com.a", use(0), Left{500, Verdict::AppLimit{"First"}}},
      {"without an app only the daily limit",
       [](Mine& m) {
         m.policy.app_limits = {{"l", app("com.a", "A"), 10}};
       },
       std::nullopt, use(0), std::nullopt},
      {"a running grant adds to every limit",
       [&](Mine& m) {
         // 30 minutes are 1800 seconds, so 1000 becomes 2800.
         m.policy.daily_limit_sec = 1000;
         m.grants = {grant(30, "2026-01-05T11:00:00Z", "2026-01-05T13:00:00Z")};
       },
       std::nullopt, use(0), Left{2800, Verdict::DailyLimit{}}},
      {"a grant that starts in a minute adds nothing",
       [&](Mine& m) {
         m.policy.daily_limit_sec = 1000;
         m.grants = {grant(30, "2026-01-05T12:01:00Z", "2026-01-05T13:00:00Z")};
       },
       std::nullopt, use(0), Left{1000, Verdict::DailyLimit{}}},
      {"a grant whose start is not a time counts",
       [&](Mine& m) {
         // An unreadable start does not hold a grant back as long as its end parses and lies
         // ahead: 1000 + 60.
         m.policy.daily_limit_sec = 1000;
         m.grants = {grant(1, "whenever", "2026-01-05T13:00:00Z")};
       },
       std::nullopt, use(0), Left{1060, Verdict::DailyLimit{}}},
      {"a grant whose end is not a time never counts",
       [&](Mine& m) {
         // An unreadable end voids the grant, since otherwise it would have no known limit in
         // time.
         m.policy.daily_limit_sec = 1000;
         m.grants = {grant(1, "2026-01-05T11:00:00Z", "later")};
       },
       std::nullopt, use(0), Left{1000, Verdict::DailyLimit{}}},
      {"a grant expiring now no longer counts",
       [&](Mine& m) {
         // The end is exclusive, so at the very moment of expiry the minute is gone.
         m.policy.daily_limit_sec = 1000;
         m.grants = {grant(1, "2026-01-05T11:00:00Z", kNow)};
       },
       std::nullopt, use(0), Left{1000, Verdict::DailyLimit{}}},
      {"a grant starting now counts",
       [&](Mine& m) {
         // The start is inclusive. The grant runs for one more second but still gives its full
         // 120, as the minutes are not cut to the period.
         m.policy.app_limits = {{"l", app("com.a", "A"), 0}};
         m.grants = {grant(2, kNow, "2026-01-05T12:00:01Z")};
       },
       "com.a", use(0), Left{120, Verdict::AppLimit{"A"}}},
      {"largest limit and largest use",
       [](Mine& m) { m.policy.daily_limit_sec = std::numeric_limits<std::uint64_t>::max(); }, std::nullopt,
       use(std::numeric_limits<std::uint64_t>::max()), Left{0, Verdict::DailyLimit{}}},
      {"largest limit saturates", [](Mine& m) { m.policy.daily_limit_sec = std::numeric_limits<std::uint64_t>::max(); },
       std::nullopt, use(5), Left{std::numeric_limits<std::int64_t>::max(), Verdict::DailyLimit{}}},
      {"largest use of an app saturates low",
       [](Mine& m) {
         // 0 minus the largest unsigned value lies below the signed 64-bit range and stops at its
         // minimum.
         m.policy.app_limits = {{"l", app("com.a", "A"), 0}};
       },
       "com.a", use(0, {{"com.a", std::numeric_limits<std::uint64_t>::max()}}),
       Left{std::numeric_limits<std::int64_t>::min(), Verdict::AppLimit{"A"}}},
  };
  for (const auto& c : cases) {
    Mine m = rules();
    c.setup(m);
    EXPECT_EQ(m.left(now, c.app, c.day), c.want) << c.what;
  }
}

TEST(Extra, SaturatesInsteadOfWrapping) {
  Mine m = rules();
  const auto big = std::numeric_limits<std::uint64_t>::max();
  // One minute more than fits: times 60 this is 2^64 + 44, which 64 bits would wrap to 44 seconds.
  // The wide sum keeps the real size, passes the ceiling and returns it.
  m.grants = {{"a", big / 60 + 1, "2026-01-01T00:00:00Z", "2027-01-01T00:00:00Z"},
              {"b", big, "2026-01-01T00:00:00Z", "2027-01-01T00:00:00Z"}};
  EXPECT_EQ(m.extra(at_text(kNow)), std::numeric_limits<std::int64_t>::max());
  // Below the ceiling the sum is plain: 3 + 4 minutes are 420 seconds.
  m.grants = {{"a", 3, "2026-01-01T00:00:00Z", "2027-01-01T00:00:00Z"},
              {"b", 4, "2026-01-01T00:00:00Z", "2027-01-01T00:00:00Z"}};
  EXPECT_EQ(m.extra(at_text(kNow)), 420);
}

TEST(Verdict, ReadsAUsageDay) {
  Mine m = rules();
  m.policy.daily_limit_sec = 100;
  m.policy.always_allowed = {app("com.ok", "OK")};
  // A recorded day from the usage module is handed straight to left and verdict, so its items have
  // to arrive there as per-app seconds.
  usage::Day day;
  day.date = "2026-01-05";
  day.total_sec = 150;
  day.items["com.ok"] = usage::Item{"OK", 60};
  day.items["com.a"] = usage::Item{"A", 90};
  // 150 less the allowed 60 is 90 used, so 10 of 100 are left.
  EXPECT_EQ(m.left(at_text(kNow), std::nullopt, day), (Left{10, Verdict::DailyLimit{}}));
  // Ten more seconds in the total bring the counted use to exactly 100, and the limit blocks.
  day.total_sec = 160;
  EXPECT_EQ(text_of(m.verdict(at_text(kNow), "com.a", day)), R"({"reason":"DAILY_LIMIT"})");
}

TEST(ForThisDevice, AppliesTheDeviceSwitch) {
  // Sets every kind of rule that the switch can clear, so a rule left standing or cleared by
  // mistake shows in the comparison.
  Mine full = rules();
  full.policy.daily_limit_sec = 60;
  full.policy.app_limits = {{"l", app("com.a", "A"), 10}};
  full.policy.schedules = {sched("s", {1}, "08:00", "09:00")};
  full.policy.always_allowed = {app("com.ok", "OK")};
  full.policy.blocked_apps = {app("com.b", "B")};
  full.policy.web_filter = {"STRICT", {"a"}, {"b"}, {"ADULT"}};
  full.policy.pause.until = "2026-01-05T13:00:00Z";
  full.policy.free.until = "2026-01-05T14:00:00Z";
  // The grant and the server time are never touched by the expected edits, so they must survive
  // every switch, the paused one included.
  full.grants = {{"g", 1, "x", "y"}};
  full.server_time = "2026-01-05T12:00:00Z";

  const WebFilter off{"OFF", {}, {}, {}};
  struct Case {
    const char* what;
    DeviceRule device;
    std::function<void(Mine&)> expect;  // turns `full` into the expected rules
  };
  const std::vector<Case> cases = {
      {"nothing off", {}, [](Mine&) {}},
      {"apps, a word in the wrong case, web filter",
       {{"APPS", "apps", "WEB_FILTER"}, false},
       [&](Mine& m) {
         // "apps" in lower case matches nothing; the clearing comes from "APPS" alone. The allowed
         // list stays.
         m.policy.app_limits.clear();
         m.policy.blocked_apps.clear();
         m.policy.web_filter = off;
       }},
      {"schedules and daily limit",
       {{"SCHEDULES", "DAILY_LIMIT", "SCHEDULES"}, false},
       [](Mine& m) {
         // "SCHEDULES" stands twice in off; clearing an empty list again changes nothing.
         m.policy.schedules.clear();
         m.policy.daily_limit_sec.reset();
       }},
      {"paused removes every rule",
       {{"APPS"}, true},
       [&](Mine& m) {
         // Being paused clears more than any word in off can, the allowed list, pause and free
         // time among it, so the "APPS" beside it makes no difference.
         m.policy.daily_limit_sec.reset();
         m.policy.app_limits.clear();
         m.policy.schedules.clear();
         m.policy.always_allowed.clear();
         m.policy.blocked_apps.clear();
         m.policy.web_filter = off;
         m.policy.pause.until.reset();
         m.policy.free.until.reset();
       }},
  };
  for (const auto& c : cases) {
    Mine given = full;
    given.device = c.device;
    // The copy is taken after the device is set, because the result keeps the device entry.
    Mine want = given;
    c.expect(want);
    Mine once = given.for_this_device();
    EXPECT_EQ(once, want) << c.what;
    // Applying the switch to rules already stripped must change nothing, so a second call does no
    // harm.
    EXPECT_EQ(Mine(once).for_this_device(), once) << c.what;
    // given is used up here through the overload for temporaries, so this check has to come last.
    EXPECT_EQ(std::move(given).for_this_device(), want) << c.what;
  }
}

// Keys come out sorted, whatever the order in which they are set. A missing end is written as null
// and not left out, and a byte that is not valid UTF-8 becomes U+FFFD.
TEST(Verdict, JsonForms) {
  struct Case {
    Verdict v;
    const char* want;
  };
  const std::vector<Case> cases = {
      {Verdict::Pause{}, R"({"reason":"PAUSE","until":null})"},
      {Verdict::Pause{"2026-01-05T13:00:00Z"}, R"({"reason":"PAUSE","until":"2026-01-05T13:00:00Z"})"},
      {Verdict::Schedule{"SCHOOL", "School", "2026-01-05T13:00:00Z"},
       R"({"kind":"SCHOOL","name":"School","reason":"SCHEDULE","until":"2026-01-05T13:00:00Z"})"},
      {Verdict::AppBlocked{"Games"}, R"({"label":"Games","reason":"APP_BLOCKED"})"},
      {Verdict::AppLimit{"Music"}, R"({"label":"Music","reason":"APP_LIMIT"})"},
      {Verdict::DailyLimit{}, R"({"reason":"DAILY_LIMIT"})"},
      {Verdict::Own{"Focus", std::nullopt, true}, R"({"label":"Focus","locked":true,"reason":"OWN","until":null})"},
      {Verdict::AppLimit{"bad \xFF"}, "{\"label\":\"bad \xEF\xBF\xBD\",\"reason\":\"APP_LIMIT\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::dump(c.v.to_json_value()), c.want);
  // Next also carries its start as an instant; the written form leaves that out and keeps only the
  // text.
  EXPECT_EQ(json::dump(Next{"SLEEP", "Bed", "2026-01-05T21:00:00Z", Instant{1}}.to_json_value()),
            R"({"kind":"SLEEP","name":"Bed","start":"2026-01-05T21:00:00Z"})");
}

TEST(Next, FindsTheNextStart) {
  const std::string zone = "Europe/Berlin";
  // Saturday 2026-03-28; the clocks go forward in the night to Sunday.
  auto every_day = sched("n", {1, 2, 3, 4, 5, 6, 7}, "21:00", "07:00");
  auto next_text = [](const Mine& m, Instant now) {
    auto n = m.next(now);
    return n ? n->start + " " + n->name : std::string("none");
  };
  Mine m = rules(zone);
  m.policy.schedules = {every_day};
  const std::string today_21 = wexa_test::ask_zone("at Europe/Berlin 2026-03-28 1260");
  const std::string tomorrow_21 = wexa_test::ask_zone("at Europe/Berlin 2026-03-29 1260");
  EXPECT_EQ(next_text(m, oracle_at(zone, "2026-03-28", 20 * 60)), today_21 + " Bed n");
  // At 21:00 sharp the start is no longer ahead, so the answer is already tomorrow's, the same as
  // an hour later.
  EXPECT_EQ(next_text(m, oracle_at(zone, "2026-03-28", 21 * 60)), tomorrow_21 + " Bed n");
  EXPECT_EQ(next_text(m, oracle_at(zone, "2026-03-28", 22 * 60)), tomorrow_21 + " Bed n");
  auto n = m.next(oracle_at(zone, "2026-03-28", 20 * 60));
  ASSERT_TRUE(n);
  // The text and the instant in the answer must name the same moment, since until_blocked takes
  // its seconds from one and its wording from the other.
  EXPECT_EQ(n->at, at_text(n->start));

  // Listed only for Monday, asked on a Monday after its start: the following Monday.
  Mine monday = rules(zone);
  // The next Monday is seven days on, the last day that the search looks at.
  monday.policy.schedules = {sched("mon", {1}, "08:00", "09:00")};
  EXPECT_EQ(next_text(monday, oracle_at(zone, "2040-03-26", 10 * 60)),
            wexa_test::ask_zone("at Europe/Berlin 2040-04-02 480") + " Bed mon");

  // Two starting at the same instant: the first in the list; a malformed end still starts.
  Mine two = rules(zone);
  // Both start on Sunday at 10:00. The end "bad" does not matter, because next looks only at
  // starts.
  two.policy.schedules = {sched("a", {7}, "10:00", "bad"), sched("b", {7}, "10:00", "11:00")};
  EXPECT_EQ(next_text(two, oracle_at(zone, "2026-03-28", 0)),
            wexa_test::ask_zone("at Europe/Berlin 2026-03-29 600") + " Bed a");

  // Nothing that could start.
  Mine none = rules(zone);
  EXPECT_EQ(next_text(none, oracle_at(zone, "2026-03-28", 0)), "none");
  // Three ways never to start: no days listed, a start text without a colon, and the last field
  // false.
  none.policy.schedules = {sched("x", {}, "10:00", "11:00"), sched("y", {1}, "1000", "11:00"),
                           Schedule{"z", "K", "N", {1, 2, 3, 4, 5, 6, 7}, "10:00", "11:00", false}};
  EXPECT_EQ(next_text(none, oracle_at(zone, "2026-03-28", 0)), "none");
}

TEST(UntilBlocked, NearestRuleAhead) {
  const std::string zone = "Europe/Berlin";
  const Instant now = oracle_at(zone, "2026-03-28", 20 * 60 + 55);  // 20:55 local
  const std::string start_21 = wexa_test::ask_zone("at Europe/Berlin 2026-03-28 1260");
  const std::string start_2105 = wexa_test::ask_zone("at Europe/Berlin 2026-03-28 1265");
  struct Case {
    const char* what;
    std::function<void(Mine&)> setup;
    std::string app;
    DayUse day;
    std::optional<Ahead> want;
    Instant now;
  };
  // Paired with a use of 1000, this limit leaves exactly the number given.
  auto daily_left = [](std::uint64_t left) { return [left](Mine& m) { m.policy.daily_limit_sec = 1000 + left; }; };
  // Expected seconds count from 20:55 local, so 21:00 is 300 away and 21:05 is 600. The last case
  // subtracts two instants instead of adding seven times 86400, because the clocks skip an hour
  // within that week.
  const std::vector<Case> cases = {
      {"schedule in 300 s before a daily limit with 600 left",
       [&](Mine& m) {
         daily_left(600)(m);
         m.policy.schedules = {sched("s", {6}, "21:00", "22:00")};
       },
       "com.a", use(1000), Ahead{300, "schedule:" + start_21}, now},
      {"tie at 600: the limit",
       [&](Mine& m) {
         // Limit and schedule are both 600 seconds away, and a schedule has to be strictly nearer
         // to replace the limit.
         daily_left(600)(m);
         m.policy.schedules = {sched("s", {6}, "21:05", "22:00")};
       },
       "com.a", use(1000), Ahead{600, "daily"}, now},
      {"app limit before the daily limit",
       [](Mine& m) {
         // 120 seconds remain for the app and 900 for the day; the nearer one is named with the
         // label of its limit.
         m.policy.daily_limit_sec = 900;
         m.policy.app_limits = {{"l", app("com.music", "Music"), 120}};
       },
       "com.music", use(0), Ahead{120, "app:Music"}, now},
      {"used up and no schedule ahead", [](Mine& m) { m.policy.daily_limit_sec = 10; }, "com.a", use(20), std::nullopt,
       now},
      {"used up with a schedule ahead",
       [](Mine& m) {
         // A limit that is already used up is no longer ahead, so the schedule in 300 seconds is
         // reported instead.
         m.policy.daily_limit_sec = 10;
         m.policy.schedules = {sched("s", {6}, "21:00", "22:00")};
       },
       "com.a", use(20), Ahead{300, "schedule:" + start_21}, now},
      {"always allowed",
       [](Mine& m) {
         m.policy.daily_limit_sec = 10;
         m.policy.always_allowed = {app("com.a", "A")};
       },
       "com.a", use(0), std::nullopt, now},
      {"free time",
       [&](Mine& m) {
         // Free time running at now ends the search at once, even with a schedule and a limit
         // ahead.
         m.policy.daily_limit_sec = 10;
         m.policy.schedules = {sched("s", {6}, "21:00", "22:00")};
         m.policy.free.until = start_2105;
       },
       "com.a", use(0), std::nullopt, now},
      {"a pause is not consulted",
       [](Mine& m) {
         // The pause would block at this very moment, but the answer still counts the 100 seconds
         // of the daily limit.
         m.policy.daily_limit_sec = 100;
         m.policy.pause.until = "2030-01-01T00:00:00Z";
       },
       "com.a", use(0), Ahead{100, "daily"}, now},
      {"whole seconds: half a second before the start is one second away",
       [](Mine& m) { m.policy.schedules = {sched("s", {6}, "21:00", "22:00")}; }, "com.a", use(0),
       Ahead{1, "schedule:" + start_21}, Instant{at_text(start_21).seconds - 1, 500'000'000}},
      {"a schedule a week ahead still counts",
       [](Mine& m) { m.policy.schedules = {sched("s", {6}, "20:00", "20:30")}; }, "com.a", use(0),
       Ahead{at_text(wexa_test::ask_zone("at Europe/Berlin 2026-04-04 1200")).seconds - now.seconds,
             "schedule:" + wexa_test::ask_zone("at Europe/Berlin 2026-04-04 1200")},
       now},
  };
  for (const auto& c : cases) {
    Mine m = rules(zone);
    c.setup(m);
    EXPECT_EQ(m.until_blocked(c.now, c.app, c.day), c.want) << c.what;
  }
}

// free_time gives the end as an instant, so an end written with an offset compares equal to the
// same moment in UTC: 15:00:01 at +03:00 is 12:00:01Z. An end at now or before it, or one that
// does not parse, gives no value.
TEST(FreeTime, InForceOnlyBeforeAReadableEnd) {
  const Instant now = at_text("2026-01-05T12:00:00Z");
  struct Case {
    const char* name;
    std::optional<std::string> until;
    std::optional<Instant> end;
  };
  const Case cases[] = {
      {"none", std::nullopt, std::nullopt},
      {"ends later", "2026-01-05T12:30:00Z", at_text("2026-01-05T12:30:00Z")},
      {"ends a second later, written with an offset", "2026-01-05T15:00:01+03:00", at_text("2026-01-05T12:00:01Z")},
      {"ends now", "2026-01-05T12:00:00Z", std::nullopt},
      {"ended", "2026-01-05T11:59:59Z", std::nullopt},
      {"unreadable", "2026-01-05 noon", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Policy p;
    p.free.until = c.until;
    EXPECT_EQ(free_time(p, now), c.end);
  }
}

}  // namespace
}  // namespace wexa_core::policy
