// The indexed rules: the same questions as evaluate.cpp, answered through lookups by app id
// and the schedules listed by weekday.
#include "core/policy/index.hpp"

#include <algorithm>

#include "core/policy/evaluate_internal.hpp"

namespace wexa_core::policy {
namespace {

using detail::active_until;
using detail::clamp;
using detail::Wide;

bool names_an_app(const Target& t) { return t.kind == "APP" && (t.platform == "MACOS" || t.platform == "ANY"); }

bool listed(std::uint8_t days, int weekday_number) { return (days >> weekday_number) & 1u; }

}  // namespace

Index::Index(Mine mine) : mine_(std::move(mine)) {
  const Policy& p = mine_.policy;
  for (const auto& t : p.always_allowed)
    if (names_an_app(t)) allowed_.insert(t.id);
  for (std::uint32_t i = 0; i < p.blocked_apps.size(); ++i)
    if (names_an_app(p.blocked_apps[i])) blocked_.try_emplace(p.blocked_apps[i].id, i);
  for (std::uint32_t i = 0; i < p.app_limits.size(); ++i)
    if (names_an_app(p.app_limits[i].target)) limits_[p.app_limits[i].target.id].push_back(i);

  std::array<std::vector<Start>, 8> starts;
  for (std::uint32_t i = 0; i < p.schedules.size(); ++i) {
    const Schedule& s = p.schedules[i];
    if (!s.enabled) continue;
    auto start = minutes(s.start);
    if (!start) continue;
    auto end = minutes(s.end);
    std::uint8_t days = 0;
    for (auto d : s.days)
      if (d >= 1 && d <= 7) days |= static_cast<std::uint8_t>(1u << d);
    for (int w = 1; w <= 7; ++w) {
      if (!listed(days, w)) continue;
      starts[static_cast<std::size_t>(w)].push_back({*start, i});
      if (end) windows_[static_cast<std::size_t>(w)].push_back({i, *start, *end, days});
    }
  }
  // One entry per minute, the first schedule of the list that starts then.
  for (int w = 1; w <= 7; ++w) {
    auto& list = starts[static_cast<std::size_t>(w)];
    std::ranges::stable_sort(list, {}, &Start::minute);
    auto& out = starts_[static_cast<std::size_t>(w)];
    for (const auto& s : list)
      if (out.empty() || out.back().minute != s.minute) out.push_back(s);
  }
}

bool Index::always_allowed(std::string_view app) const { return allowed_.find(app) != allowed_.end(); }

std::optional<Left> Index::left(Instant now, std::optional<std::string_view> app, const DayUse& day) const {
  const Policy& p = mine_.policy;
  const std::vector<std::uint32_t>* limits = nullptr;
  if (app)
    if (auto it = limits_.find(*app); it != limits_.end()) limits = &it->second;
  if (!limits && !p.daily_limit_sec) return std::nullopt;

  const Wide extra_sec = mine_.extra(now);
  std::optional<Left> best;
  auto offer = [&](Wide seconds, Verdict v) {
    std::int64_t s = clamp(seconds);
    if (!best || s < best->seconds) best = Left{s, std::move(v)};
  };
  if (limits) {
    std::uint64_t app_sec = 0;
    for (const auto& a : day.apps) {
      if (a.id == *app) {
        app_sec = a.sec;
        break;
      }
    }
    for (auto i : *limits) {
      const AppLimit& limit = p.app_limits[i];
      offer(static_cast<Wide>(limit.daily_limit_sec) + extra_sec - app_sec, Verdict::AppLimit{limit.target.label});
    }
  }
  if (p.daily_limit_sec) {
    Wide used = day.total_sec;
    for (const auto& a : day.apps)
      if (always_allowed(a.id)) used -= a.sec;
    if (used < 0) used = 0;
    offer(static_cast<Wide>(*p.daily_limit_sec) + extra_sec - used, Verdict::DailyLimit{});
  }
  return best;
}

std::optional<Verdict> Index::schedule(Instant now) const {
  if (mine_.policy.schedules.empty()) return std::nullopt;
  const TimeZone tz = zone(mine_.policy.timezone);
  const Local l = local(now, tz);
  const int minute = l.hour * 60 + l.minute;
  // The answer depends on the local minute alone.
  if (open_.minute != minute || !(open_.date == l.date) || !(open_.zone == tz)) {
    open_.open = open_at(l, tz);
    open_.zone = tz;
    open_.date = l.date;
    open_.minute = minute;
  }
  return open_.open;
}

// The open window that ends last (on equal ends the later one in the list), as window() and
// Mine::schedule decide it.
std::optional<Verdict> Index::open_at(const Local& l, const TimeZone& tz) const {
  const int t = l.hour * 60 + l.minute;
  const auto tomorrow = add_days(l.date, 1);
  const auto yesterday = add_days(l.date, -1);
  // End instants asked for, by day (0 today, 1 tomorrow) and minute.
  std::vector<std::optional<std::optional<Instant>>> ends(2 * 1440);
  auto end_at = [&](int day, int minute) -> std::optional<Instant> {
    auto& slot = ends[static_cast<std::size_t>(day * 1440 + minute)];
    if (!slot) {
      if (day == 0)
        slot = at(l.date, minute, tz);
      else
        slot = tomorrow ? at(*tomorrow, minute, tz) : std::nullopt;
    }
    return *slot;
  };
  std::optional<std::uint32_t> open;
  Instant end_of_open;
  auto consider = [&](std::uint32_t i, std::optional<Instant> end) {
    if (!end) return;
    if (!open || *end > end_of_open || (*end == end_of_open && i > *open)) {
      open = i;
      end_of_open = *end;
    }
  };
  for (const auto& s : windows_[static_cast<std::size_t>(weekday(l.date))]) {
    if (s.start == s.end)
      consider(s.at, end_at(1, 0));  // the whole day
    else if (s.start < s.end) {
      if (s.start <= t && t < s.end) consider(s.at, end_at(0, s.end));
    } else if (t >= s.start) {
      consider(s.at, end_at(1, s.end));  // overnight, opened today
    }
  }
  if (yesterday) {
    const int w = weekday(l.date);
    for (const auto& s : windows_[static_cast<std::size_t>(weekday(*yesterday))]) {
      // Overnight, opened yesterday; one listed today and already past its start opened today.
      if (s.start > s.end && t < s.end && !(listed(s.days, w) && t >= s.start)) consider(s.at, end_at(0, s.end));
    }
  }
  if (!open) return std::nullopt;
  const Schedule& s = mine_.policy.schedules[*open];
  return Verdict::Schedule{s.kind, s.name, utc_text(end_of_open)};
}

std::optional<Verdict> Index::verdict(Instant now, std::optional<std::string_view> app, const DayUse& day) const {
  const Policy& p = mine_.policy;
  if (app && always_allowed(*app)) return std::nullopt;
  if (free_time(p, now)) return std::nullopt;
  if (active_until(p.pause.until, now)) return Verdict::Pause{p.pause.until};
  if (auto open = schedule(now)) return open;
  if (app)
    if (auto it = blocked_.find(*app); it != blocked_.end())
      return Verdict::AppBlocked{p.blocked_apps[it->second].label};
  if (auto l = left(now, app, day); l && l->seconds <= 0) return std::move(l->verdict);
  return std::nullopt;
}

std::optional<Next> Index::next(Instant now) const {
  if (mine_.policy.schedules.empty()) return std::nullopt;
  const TimeZone tz = zone(mine_.policy.timezone);
  // The next start after a moment is also the next start after any later moment before it;
  // a start not found is looked for again.
  if (next_ && next_->next && next_->zone == tz && !(now < next_->from) && now < next_->next->at) return next_->next;
  auto found = find_next(now, tz);
  next_ = NextCache{tz, now, found};
  return found;
}

// The earliest start after now on today and the seven days after it; on equal instants the
// earlier day, then the earlier schedule of the list, as Mine::next decides it.
std::optional<Next> Index::find_next(Instant now, const TimeZone& tz) const {
  const Date today = local(now, tz).date;
  std::optional<std::pair<Instant, std::uint32_t>> best;
  for (int k = 0; k <= 7; ++k) {
    auto day = add_days(today, k);
    if (!day || !day->valid()) continue;
    const auto& list = starts_[static_cast<std::size_t>(weekday(*day))];
    if (list.empty()) continue;
    std::optional<std::pair<Instant, std::uint32_t>> first;  // this day's
    if (steady_day(*day, tz)) {
      // One offset all day: the instants rise with the minutes.
      auto midnight = at(*day, 0, tz);
      if (!midnight) continue;
      auto later = std::ranges::upper_bound(list, now, {},
                                            [&](const Start& s) { return midnight->plus_seconds(60LL * s.minute); });
      if (later != list.end()) first = std::pair{midnight->plus_seconds(60LL * later->minute), later->at};
    } else {
      for (const auto& s : list) {
        auto start = at(*day, s.minute, tz);
        if (!start || !(now < *start)) continue;
        if (!first || *start < first->first || (*start == first->first && s.at < first->second))
          first = std::pair{*start, s.at};
      }
    }
    if (first && (!best || first->first < best->first)) best = first;
  }
  if (!best) return std::nullopt;
  const Schedule& s = mine_.policy.schedules[best->second];
  return Next{s.kind, s.name, utc_text(best->first), best->first};
}

std::optional<Ahead> Index::until_blocked(Instant now, std::string_view app, const DayUse& day) const {
  if (always_allowed(app)) return std::nullopt;
  if (free_time(mine_.policy, now)) return std::nullopt;
  std::optional<Ahead> best;
  if (auto l = left(now, app, day); l && l->seconds > 0) {
    const std::string* label = l->verdict.reason() == Verdict::Reason::AppLimit ? l->verdict.label() : nullptr;
    best = Ahead{l->seconds, label ? "app:" + *label : std::string("daily")};
  }
  if (auto n = next(now)) {
    std::int64_t seconds = clamp(static_cast<Wide>(n->at.seconds) - now.seconds);
    if (seconds > 0 && (!best || seconds < best->seconds)) best = Ahead{seconds, "schedule:" + n->start};
  }
  return best;
}

}  // namespace wexa_core::policy
