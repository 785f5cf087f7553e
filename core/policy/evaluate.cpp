// What the rules decide at a moment: verdicts, time left, the open and the next schedule.
#include <algorithm>
#include <limits>

#include "core/json/value.hpp"
#include "core/policy/evaluate_internal.hpp"
#include "core/policy/policy.hpp"

namespace wexa_core::policy {
namespace {

using detail::active_until;
using detail::clamp;
using detail::Wide;

// The ceiling for the sum of grants in extra.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

}  // namespace

// ---- Verdict and Next ----

std::string_view Verdict::reason_name() const {
  // Indexed by the position of the alternative held in why, so the names must stay in the order of
  // the variant's alternatives; a new alternative needs its name at the same place.
  static constexpr std::string_view kNames[] = {"PAUSE", "SCHEDULE", "APP_BLOCKED", "APP_LIMIT", "DAILY_LIMIT", "OWN"};
  return kNames[why.index()];
}

// The pointer leads into this verdict and is valid only while the verdict lives and why is not
// reassigned. Pause, schedule and daily limit have no label and give null.
const std::string* Verdict::label() const {
  if (auto* v = std::get_if<AppBlocked>(&why)) return &v->label;
  if (auto* v = std::get_if<AppLimit>(&why)) return &v->label;
  if (auto* v = std::get_if<Own>(&why)) return &v->label;
  return nullptr;
}

json::Value Verdict::to_json_value() const {
  auto text_or_null = [](const std::optional<std::string>& s) {
    return s ? json::Value(json::valid_utf8(*s)) : json::Value(nullptr);
  };
  json::Value out = json::Value::object();
  out["reason"] = std::string(reason_name());
  // A daily limit matches none of the branches, so its object holds the reason alone.
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Pause>) {
          out["until"] = text_or_null(v.until);
        } else if constexpr (std::is_same_v<T, Schedule>) {
          out["kind"] = json::valid_utf8(v.kind);
          out["name"] = json::valid_utf8(v.name);
          out["until"] = json::valid_utf8(v.until);
        } else if constexpr (std::is_same_v<T, AppBlocked> || std::is_same_v<T, AppLimit>) {
          out["label"] = json::valid_utf8(v.label);
        } else if constexpr (std::is_same_v<T, Own>) {
          out["label"] = json::valid_utf8(v.label);
          out["until"] = text_or_null(v.until);
          out["locked"] = v.locked;
        }
      },
      why);
  return out;
}

json::Value Next::to_json_value() const {
  json::Value out = json::Value::object();
  out["kind"] = json::valid_utf8(kind);
  out["name"] = json::valid_utf8(name);
  out["start"] = json::valid_utf8(start);
  return out;
}

// ---- Mine ----

bool Mine::always_allowed(std::string_view app) const {
  return std::any_of(policy.always_allowed.begin(), policy.always_allowed.end(),
                     [&](const Target& t) { return t.names_app(app); });
}

// The copy is a temporary, so this call picks the && overload below and does not call itself.
Mine Mine::for_this_device() const& { return Mine(*this).for_this_device(); }

// Strips the rules that are switched off on this device. Grants and the device entry itself stay,
// so applying it twice gives the same result. Words in off must match exactly; others are ignored.
Mine Mine::for_this_device() && {
  Policy& p = policy;
  auto web_off = [&] { p.web_filter = WebFilter{"OFF", {}, {}, {}}; };
  // A paused device loses the family's pause and free time too, and returns before off is looked
  // at.
  if (device.paused) {
    p.daily_limit_sec.reset();
    p.app_limits.clear();
    p.schedules.clear();
    p.always_allowed.clear();
    p.blocked_apps.clear();
    web_off();
    p.pause.until.reset();
    p.free.until.reset();
    return std::move(*this);
  }
  for (const auto& name : device.off) {
    if (name == "APPS") {
      p.app_limits.clear();
      p.blocked_apps.clear();
    } else if (name == "SCHEDULES") {
      p.schedules.clear();
    } else if (name == "WEB_FILTER") {
      web_off();
    } else if (name == "DAILY_LIMIT") {
      p.daily_limit_sec.reset();
    }
  }
  return std::move(*this);
}

// Seconds granted on top of the limits at now: a running grant of 30 minutes adds 1800, however
// little of its own period remains. The start is inclusive and the end exclusive.
std::int64_t Mine::extra(Instant now) const {
  Wide sum = 0;
  for (const auto& g : grants) {
    auto start = instant(g.starts_at);
    if (start && now < *start) continue;  // not yet; a start that does not parse counts
    auto end = instant(g.expires_at);
    if (!end || !(now < *end)) continue;  // an end that does not parse voids the grant
    sum += static_cast<Wide>(g.minutes) * 60;
    // The minutes can only add, so once the sum passes the ceiling the remaining grants cannot
    // change the answer.
    if (sum > kMax) return kMax;
  }
  return static_cast<std::int64_t>(sum);
}

// The smallest remainder among the limits that apply, negative when overused: a limit of 3600 with
// 4200 used gives -600. No value means that no limit applies, which is not the same as zero left.
std::optional<Left> Mine::left(Instant now, std::optional<std::string_view> app, const DayUse& day) const {
  const bool has_app_limit = app && std::any_of(policy.app_limits.begin(), policy.app_limits.end(),
                                                [&](const AppLimit& l) { return l.target.names_app(*app); });
  if (!has_app_limit && !policy.daily_limit_sec) return std::nullopt;

  const Wide extra_sec = extra(now);
  std::optional<Left> best;
  auto offer = [&](Wide seconds, Verdict v) {
    std::int64_t s = clamp(seconds);
    // The strict comparison keeps the earlier offer on a tie. App limits are offered first, so
    // they win over the daily limit.
    if (!best || s < best->seconds) best = Left{s, std::move(v)};
  };
  if (has_app_limit) {
    std::uint64_t app_sec = 0;
    for (const auto& a : day.apps) {
      if (a.id == *app) {
        app_sec = a.sec;
        break;
      }
    }
    for (const auto& limit : policy.app_limits) {
      if (!limit.target.names_app(*app)) continue;
      offer(static_cast<Wide>(limit.daily_limit_sec) + extra_sec - app_sec, Verdict::AppLimit{limit.target.label});
    }
  }
  if (policy.daily_limit_sec) {
    // The day's use without the always-allowed apps, never below zero.
    Wide used = day.total_sec;
    for (const auto& a : day.apps) {
      if (always_allowed(a.id)) used -= a.sec;
    }
    // Without this floor, a total of 10 with 60 seconds in an allowed app would count as -50 used
    // and lengthen the day by 50 seconds.
    if (used < 0) used = 0;
    offer(static_cast<Wide>(*policy.daily_limit_sec) + extra_sec - used, Verdict::DailyLimit{});
  }
  return best;
}

// The schedule open at now, judged in the policy's zone. Of several, the one ending last gives the
// verdict, so the end shown is when the last of them closes.
std::optional<Verdict> Mine::schedule(Instant now) const {
  if (policy.schedules.empty()) return std::nullopt;
  const TimeZone tz = zone(policy.timezone);
  const Local l = local(now, tz);
  const Schedule* open = nullptr;
  Instant end_of_open;
  for (const auto& s : policy.schedules) {
    auto end = window(s, l.date, l.hour, l.minute, tz);
    // With >= a tie goes to the later in the list.
    if (end && (!open || *end >= end_of_open)) {
      open = &s;
      end_of_open = *end;
    }
  }
  if (!open) return std::nullopt;
  return Verdict::Schedule{open->kind, open->name, utc_text(end_of_open)};
}

std::optional<Instant> free_time(const Policy& policy, Instant now) { return active_until(policy.free.until, now); }

// The order of the checks is the precedence: the first that applies decides. Without an app the
// question is about the computer, so the allowed and blocked lists are skipped and only the daily
// limit can run out.
std::optional<Verdict> Mine::verdict(Instant now, std::optional<std::string_view> app, const DayUse& day) const {
  if (app && always_allowed(*app)) return std::nullopt;
  if (free_time(policy, now)) return std::nullopt;
  if (active_until(policy.pause.until, now)) return Verdict::Pause{policy.pause.until};
  if (auto open = schedule(now)) return open;
  if (app) {
    for (const auto& t : policy.blocked_apps) {
      if (t.names_app(*app)) return Verdict::AppBlocked{t.label};
    }
  }
  if (auto l = left(now, app, day); l && l->seconds <= 0) return std::move(l->verdict);
  return std::nullopt;
}

std::optional<Next> Mine::next(Instant now) const {
  if (policy.schedules.empty()) return std::nullopt;
  const TimeZone tz = zone(policy.timezone);
  const Date today = local(now, tz).date;
  const Schedule* first = nullptr;
  Instant first_at;
  // Eight days, today included: a weekly schedule that has already started today is next found on
  // the same weekday, at k = 7.
  for (int k = 0; k <= 7; ++k) {
    auto day = add_days(today, k);
    if (!day) continue;
    for (const auto& s : policy.schedules) {
      auto start = start_on(s, *day, tz);
      // A start exactly at now is not ahead, and a tie keeps the schedule found first.
      if (start && now < *start && (!first || *start < first_at)) {
        first = &s;
        first_at = *start;
      }
    }
  }
  if (!first) return std::nullopt;
  return Next{first->kind, first->name, utc_text(first_at), first_at};
}

// Seconds until the nearest limit or schedule start. A pause is not consulted, and a limit already
// used up is left out, so a schedule further ahead can still be reported.
std::optional<Ahead> Mine::until_blocked(Instant now, std::string_view app, const DayUse& day) const {
  if (always_allowed(app)) return std::nullopt;
  if (free_time(policy, now)) return std::nullopt;
  std::optional<Ahead> best;
  if (auto l = left(now, app, day); l && l->seconds > 0) {
    const std::string* label = l->verdict.reason() == Verdict::Reason::AppLimit ? l->verdict.label() : nullptr;
    best = Ahead{l->seconds, label ? "app:" + *label : std::string("daily")};
  }
  if (auto n = next(now)) {
    // Fractions of a second are dropped on both sides, so from 20:59:59.5 to 21:00 counts as 1
    // second.
    std::int64_t seconds = clamp(static_cast<Wide>(n->at.seconds) - now.seconds);
    // The strict comparison lets the limit win when both are equally near.
    if (seconds > 0 && (!best || seconds < best->seconds)) {
      best = Ahead{seconds, "schedule:" + n->start};
    }
  }
  return best;
}

}  // namespace wexa_core::policy
