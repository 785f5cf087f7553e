/*
 * Checks how clock texts become minutes after midnight, when a weekly window is open and when it
 * starts. The cases sit in tables, and window_text and sched keep each row short by turning a
 * possible instant into plain text and filling in the schedule fields that play no part. Rows in
 * UTC compare with literal texts, while rows in zones with clock changes compare with the answer
 * of wexa_test::ask_zone, so the expected instant does not come from the functions under test.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/policy/policy.hpp"
#include "tests/oracle/oracle.hpp"

namespace wexa_core::policy {
namespace {

// The text is split at the first colon and each half must be an optional sign and digits, so
// "12:30:00" fails on its second half, "30:00". Leading zeros and a plus sign change nothing:
// "0007:0005" is 7 * 60 + 5 = 425. "-0:30" passes because minus zero is zero, while "-1:00" fails
// the range check. The twenty-digit hour must be refused without overflowing: digits stop being
// added once the value reaches 1,000,000, far above 23.
TEST(Minutes, ReadsHourAndMinute) {
  struct Case {
    const char* text;
    std::optional<int> want;
  };
  const std::vector<Case> cases = {
      {"07:30", 450},
      {"7:5", 425},
      {"+7:05", 425},
      {"00:00", 0},
      {"23:59", 1439},
      {"-0:30", 30},
      {"0007:0005", 425},
      {"24:00", std::nullopt},
      {"12:60", std::nullopt},
      {"12:30:00", std::nullopt},
      {" 7:00", std::nullopt},
      {"7:00 ", std::nullopt},
      {"7:", std::nullopt},
      {":30", std::nullopt},
      {"7", std::nullopt},
      {"", std::nullopt},
      {"-1:00", std::nullopt},
      {"+-7:00", std::nullopt},
      {"++7:00", std::nullopt},
      {"7:+-5", std::nullopt},
      {"-:00", std::nullopt},
      {"7h:00", std::nullopt},
      {"0x7:00", std::nullopt},
      {"99999999999999999999:00", std::nullopt},
      {"\xD9\xA0\xD9\xA7:30", std::nullopt},  // Arabic-Indic digits
  };
  for (const auto& c : cases) EXPECT_EQ(minutes(c.text), c.want) << c.text;
}

// Days are numbered from 1 for Monday to 7 for Sunday, as the dates in the tables below show. The
// first three values are fillers that the expected results do not depend on.
Schedule sched(std::vector<std::uint8_t> days, std::string start, std::string end, bool enabled = true) {
  return Schedule{"s", "SLEEP", "Bed", std::move(days), std::move(start), std::move(end), enabled};
}

// Maps a closed window to "none", which no UTC text equals, so one string comparison covers both
// whether the window is open and when it ends.
std::string window_text(const Schedule& s, Date d, int hour, int minute, const TimeZone& tz) {
  auto end = window(s, d, hour, minute, tz);
  return end ? utc_text(*end) : "none";
}

// 2026-01-02 is a Friday; in UTC local times are their own UTC texts.
TEST(Window, WeeklyWindowsInAZoneWithoutClockChanges) {
  const TimeZone utc = zone("UTC");
  const Date thu{2026, 1, 1}, fri{2026, 1, 2}, sat{2026, 1, 3}, sun{2026, 1, 4}, mon{2026, 1, 5};
  struct Case {
    Schedule s;
    Date d;
    int hour, minute;
    const char* want;
  };
  // The start is inclusive and the end exclusive: Friday's 22:00 to 07:00 window is open on
  // Saturday at 06:59 (419 < 420) and closed at 07:00. The early hours belong to the day before,
  // so Friday 06:00 is open only if Thursday (4) is listed too, and then it ends that same Friday.
  // Equal times mean the whole listed day up to the next midnight, whatever the time is, so 09:00
  // to 09:00 already covers Saturday 00:00. Days 0 and 8 match no weekday, and one unreadable time
  // closes the window.
  const std::vector<Case> cases = {
      {sched({5}, "22:00", "07:00"), fri, 23, 0, "2026-01-03T07:00:00Z"},
      {sched({5}, "22:00", "07:00"), sat, 6, 59, "2026-01-03T07:00:00Z"},
      {sched({5}, "22:00", "07:00"), sat, 7, 0, "none"},
      {sched({5}, "22:00", "07:00"), fri, 6, 0, "none"},
      {sched({5}, "22:00", "07:00"), fri, 21, 59, "none"},
      {sched({5}, "22:00", "07:00"), fri, 22, 0, "2026-01-03T07:00:00Z"},
      {sched({4, 5}, "22:00", "07:00"), fri, 6, 0, "2026-01-02T07:00:00Z"},
      {sched({4, 5}, "22:00", "07:00"), thu, 23, 30, "2026-01-02T07:00:00Z"},
      // Across the week's end: Sunday night into Monday morning.
      {sched({7}, "22:00", "06:00"), mon, 5, 0, "2026-01-05T06:00:00Z"},
      {sched({7}, "22:00", "06:00"), sun, 22, 15, "2026-01-05T06:00:00Z"},
      {sched({1}, "22:00", "06:00"), sun, 5, 0, "none"},
      {sched({1, 2, 3, 4, 5, 6, 7}, "00:00", "00:00"), sat, 0, 0, "2026-01-04T00:00:00Z"},
      {sched({1, 2, 3, 4, 5, 6, 7}, "00:00", "00:00"), sun, 23, 59, "2026-01-05T00:00:00Z"},
      {sched({6}, "09:00", "09:00"), sat, 0, 0, "2026-01-04T00:00:00Z"},
      {sched({6}, "09:00", "09:00"), sat, 23, 59, "2026-01-04T00:00:00Z"},
      {sched({6}, "09:00", "09:00"), sun, 8, 0, "none"},
      {sched({1}, "08:00", "09:00"), mon, 8, 0, "2026-01-05T09:00:00Z"},
      {sched({1}, "08:00", "09:00"), mon, 8, 59, "2026-01-05T09:00:00Z"},
      {sched({1}, "08:00", "09:00"), mon, 9, 0, "none"},
      {sched({1}, "08:00", "09:00"), mon, 7, 59, "none"},
      {sched({1}, "8:00", "09:00"), mon, 8, 0, "2026-01-05T09:00:00Z"},
      {sched({1}, "08:00 ", "09:00"), mon, 8, 30, "none"},
      {sched({1}, "08:00", "09:00", false), mon, 8, 30, "none"},
      {sched({1}, "08:00", "25:00"), mon, 8, 30, "none"},
      {sched({}, "00:00", "00:00"), mon, 8, 30, "none"},
      {sched({0, 8}, "00:00", "00:00"), mon, 8, 30, "none"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(window_text(c.s, c.d, c.hour, c.minute, utc), c.want)
        << c.s.start << "-" << c.s.end << " on " << time::date_text(c.d) << " " << c.hour << ":" << c.minute;
  }
}

// Ends are wall-clock times, so the changes make some of them odd: 02:30 does not exist in Berlin
// on 2026-03-29 and comes twice on 2026-10-25. The São Paulo row is a whole-day window whose
// closing midnight was skipped, as clocks there went from 00:00 to 01:00 on 2018-11-04.
TEST(Window, EndsFollowTheZoneAcrossClockChanges) {
  struct Case {
    const char* zone;
    Schedule s;
    Date d;
    int hour, minute;
    // The query names the zone, the date and the minutes after midnight, so an end of 02:30 is
    // written as 150. For overnight and whole-day windows the date is that of the closing day.
    const char* oracle;  // the end as the oracle computes it
  };
  // 2026-03-29 Berlin 02:00 -> 03:00; 2026-10-25 Berlin 03:00 -> 02:00;
  // 2040-03-11 New York 02:00 -> 03:00; 2040-11-04 New York 02:00 -> 01:00;
  // 2041-10-06 Lord Howe half-hour change.
  const std::vector<Case> cases = {
      {"Europe/Berlin", sched({6}, "23:00", "02:30"), {2026, 3, 28}, 23, 30, "at Europe/Berlin 2026-03-29 150"},
      {"Europe/Berlin", sched({7}, "01:00", "02:30"), {2026, 3, 29}, 1, 45, "at Europe/Berlin 2026-03-29 150"},
      {"Europe/Berlin", sched({7}, "01:00", "02:30"), {2026, 10, 25}, 1, 45, "at Europe/Berlin 2026-10-25 150"},
      {"Europe/Berlin",
       sched({1, 2, 3, 4, 5, 6, 7}, "00:00", "00:00"),
       {2026, 3, 29},
       12,
       0,
       "at Europe/Berlin 2026-03-30 0"},
      {"America/New_York", sched({6}, "22:00", "02:30"), {2040, 3, 11}, 1, 59, "at America/New_York 2040-03-11 150"},
      {"America/New_York", sched({7}, "00:30", "01:30"), {2040, 11, 4}, 1, 0, "at America/New_York 2040-11-04 90"},
      {"Australia/Lord_Howe",
       sched({6}, "20:00", "02:15"),
       {2041, 10, 6},
       1,
       0,
       "at Australia/Lord_Howe 2041-10-06 135"},
      {"America/Sao_Paulo",
       sched({1, 2, 3, 4, 5, 6, 7}, "12:00", "12:00"),
       {2018, 11, 3},
       13,
       0,
       "at America/Sao_Paulo 2018-11-04 0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(window_text(c.s, c.d, c.hour, c.minute, zone(c.zone)), wexa_test::ask_zone(c.oracle)) << c.oracle;
  }
}

// Only the start time is read here, so an unreadable end still gives a start, and 09:00 to 09:00
// starts at 540 although window treats it as the whole day. The date is a Sunday, hence day 7, and
// its 02:30 falls in the hour that Berlin skips.
TEST(StartOn, StartsOnListedDaysOnly) {
  const TimeZone berlin = zone("Europe/Berlin");
  const Date sun{2026, 3, 29};
  struct Case {
    Schedule s;
    std::string want;  // oracle query or "none"
  };
  const std::vector<Case> cases = {
      {sched({7}, "02:30", "04:00"), "at Europe/Berlin 2026-03-29 150"},
      {sched({7}, "21:00", "bad"), "at Europe/Berlin 2026-03-29 1260"},
      {sched({7}, "09:00", "09:00"), "at Europe/Berlin 2026-03-29 540"},
      {sched({6}, "21:00", "07:00"), "none"},
      {sched({7}, "21:00", "07:00", false), "none"},
      {sched({7}, "bad", "07:00"), "none"},
      {sched({}, "21:00", "07:00"), "none"},
  };
  for (const auto& c : cases) {
    auto got = start_on(c.s, sun, berlin);
    // "none" is not an oracle query, so it must be kept out of ask_zone.
    std::string want = c.want == "none" ? "none" : wexa_test::ask_zone(c.want);
    EXPECT_EQ(got ? utc_text(*got) : "none", want) << c.s.start;
  }
}

}  // namespace
}  // namespace wexa_core::policy
