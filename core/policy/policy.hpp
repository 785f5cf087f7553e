// The rules for this device (Mine) and what they decide at a moment: the verdict for an app
// or the computer as a whole, the time left, the open and the next schedule, and the time
// until an app is blocked. All evaluation is a pure function of the rules, the day's use and
// an instant passed in by the caller; it never reads the clock or a file and never fails: a
// malformed time or timestamp only makes the rule that holds it inert.
//
// Sums of the service's numbers (limits, granted minutes, used seconds) saturate instead of
// wrapping, so a huge limit means "plenty left", never "blocked at once".
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/json/fwd.hpp"
#include "core/policy/records.hpp"
#include "core/time/time.hpp"

namespace wexa_core::policy {

// Time in the policy's zone (see core/time): the rules use these under their own names.
using time::add_days;
using time::at;
using time::Date;
using time::date;
using time::Instant;
using time::instant;
using time::Local;
using time::local;
using time::TimeZone;
using time::utc_text;
using time::weekday;
using time::zone;

// Why something is blocked now. The alternatives come in the order of their reason names.
struct Verdict {
  struct Pause {  // a parent paused the device; until as the rules hold it
    std::optional<std::string> until;
    bool operator==(const Pause&) const = default;
  };
  struct Schedule {  // a schedule's window is open until `until` (UTC text)
    std::string kind;
    std::string name;
    std::string until;
    bool operator==(const Schedule&) const = default;
  };
  struct AppBlocked {  // the app is on the blocked list
    std::string label;
    bool operator==(const AppBlocked&) const = default;
  };
  struct AppLimit {  // the app's own daily limit is used up
    std::string label;
    bool operator==(const AppLimit&) const = default;
  };
  struct DailyLimit {  // the daily limit for all use is used up
    bool operator==(const DailyLimit&) const = default;
  };
  struct Own {  // one of the child's own blocks
    std::string label;
    std::optional<std::string> until;
    bool locked = false;
    bool operator==(const Own&) const = default;
  };
  enum class Reason : std::uint8_t { Pause, Schedule, AppBlocked, AppLimit, DailyLimit, Own };

  std::variant<Pause, Schedule, AppBlocked, AppLimit, DailyLimit, Own> why;

  template <class T>
  requires(!std::same_as<std::remove_cvref_t<T>, Verdict> && std::is_constructible_v<decltype(why), T>)
      Verdict(T alternative)
      : why(std::move(alternative)) {}

  Reason reason() const { return static_cast<Reason>(why.index()); }
  // "PAUSE", "SCHEDULE", "APP_BLOCKED", "APP_LIMIT", "DAILY_LIMIT" or "OWN".
  std::string_view reason_name() const;
  // The label of an APP_BLOCKED, APP_LIMIT or OWN verdict, else nullptr.
  const std::string* label() const;
  // {"reason": name, and the alternative's fields under "until", "kind", "name", "label",
  // "locked"}; a none until is null.
  json::Value to_json_value() const;

  bool operator==(const Verdict&) const = default;
};

// The next schedule to start.
struct Next {
  std::string kind;
  std::string name;
  std::string start;  // utc_text of `at`
  Instant at;

  // {"kind", "name", "start"}; `at` is not written.
  json::Value to_json_value() const;
  bool operator==(const Next&) const = default;
};

// One app's seconds in a day.
struct AppUse {
  std::string_view id;
  std::uint64_t sec = 0;
};

// A day's use as the rules read it: all counted seconds and the seconds per app id. It
// borrows the ids of what it was made from (day_use below makes one from a usage day).
struct DayUse {
  std::uint64_t total_sec = 0;
  std::vector<AppUse> apps;
};

// Anything shaped like a usage day: total_sec and items mapping app id to {sec}.
template <class D>
concept UsageDay = requires(const D& d) {
  { d.total_sec } -> std::convertible_to<std::uint64_t>;
  d.items.begin()->second.sec;
};

template <UsageDay D>
DayUse day_use(const D& day) {
  DayUse use{day.total_sec, {}};
  use.apps.reserve(day.items.size());
  for (const auto& [id, item] : day.items) use.apps.push_back({id, item.sec});
  return use;
}

// Seconds left before a limit blocks, and the verdict then (APP_LIMIT or DAILY_LIMIT). May be
// zero or negative.
struct Left {
  std::int64_t seconds = 0;
  Verdict verdict;
  bool operator==(const Left&) const = default;
};

// Seconds (at least 1) until an app is blocked, and the warning key of the rule that will do
// it: "daily", "app:" + the limited target's label, or "schedule:" + the next start text.
struct Ahead {
  std::int64_t seconds = 0;
  std::string key;
  bool operator==(const Ahead&) const = default;
};

// The rules for this device as the service sends them.
struct Mine {
  std::string kind;  // "SELF" or "CHILD" (any text is kept); missing reads as empty
  Policy policy;
  std::vector<Grant> grants;
  std::optional<std::string> server_time;  // RFC 3339
  DeviceRule device;

  WEXA_POLICY_JSON(Mine);
  // After white space, the literal null gives none; anything else reads as a Mine.
  static json::Result<std::optional<Mine>> optional_from_json_text(json::Reader& r);

  // Whether a target of "alwaysAllowed" names the app.
  bool always_allowed(std::string_view app) const;
  // The rules with the device's switch applied ("paused" removes every rule; otherwise each
  // name of "off" removes its feature). Narrowing twice gives the same rules.
  Mine for_this_device() const&;
  Mine for_this_device() &&;
  // Seconds of extra time granted and valid at `now`.
  std::int64_t extra(Instant now) const;
  // The fewest seconds left under the limits that apply (the app's limits when an app is
  // given, then the daily limit); none when no limit applies.
  std::optional<Left> left(Instant now, std::optional<std::string_view> app, const DayUse& day) const;
  // A SCHEDULE verdict for the open window that ends last, if any.
  std::optional<Verdict> schedule(Instant now) const;
  // What blocks the app (or, without an app, the computer) at `now`, in order of precedence:
  // always allowed, free time, pause, schedule, blocked app, limits.
  std::optional<Verdict> verdict(Instant now, std::optional<std::string_view> app, const DayUse& day) const;
  // The next schedule to start strictly after `now`, looking at today and the next 7 days.
  std::optional<Next> next(Instant now) const;
  // How long until the app is blocked by a limit or by the next schedule's start.
  std::optional<Ahead> until_blocked(Instant now, std::string_view app, const DayUse& day) const;

  template <UsageDay D>
  std::optional<Left> left(Instant now, std::optional<std::string_view> app, const D& day) const {
    return left(now, app, day_use(day));
  }
  template <UsageDay D>
  std::optional<Verdict> verdict(Instant now, std::optional<std::string_view> app, const D& day) const {
    return verdict(now, app, day_use(day));
  }
  template <UsageDay D>
  std::optional<Ahead> until_blocked(Instant now, std::string_view app, const D& day) const {
    return until_blocked(now, app, day_use(day));
  }
};

// Free time in force at `now`: its end is set, reads as a time and lies after now. Its end
// when it is, none otherwise. Whatever depends on free time (verdicts, warnings, the web
// filter, the view) asks this.
std::optional<Instant> free_time(const Policy& policy, Instant now);

// Schedule windows (times in the policy's zone).
// "HH:MM" as a minute of day 0..1439: each half an optional sign and ASCII digits; none
// otherwise ("7:5" is 425; "24:00", "12:30:00", " 7:00" are none).
std::optional<int> minutes(std::string_view text);
// When the schedule is open at that local moment, the instant its window ends; else none.
std::optional<Instant> window(const Schedule& s, const Date& date, int hour, int minute, const TimeZone& tz);
// The instant the schedule starts on that date, none when it does not start then.
std::optional<Instant> start_on(const Schedule& s, const Date& date, const TimeZone& tz);

}  // namespace wexa_core::policy
