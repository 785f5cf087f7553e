// Schedule windows: when a weekly window is open at a local moment, and when it starts.
#include <algorithm>

#include "core/policy/policy.hpp"

namespace wexa_core::policy {
namespace {

// An optional sign and one or more ASCII digits, nothing else. Values beyond any hour or
// minute (those that would not fit 64 bits included) come back as a large number, which the
// range check then refuses, so they never need the exact value.
std::optional<std::int64_t> whole_number(std::string_view s) {
  bool negative = false;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return std::nullopt;
  std::int64_t v = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c < '0' || c > '9') return std::nullopt;
    if (v < 1'000'000) v = v * 10 + (c - '0');
  }
  return negative ? -v : v;
}

bool listed(const Schedule& s, int weekday_number) {
  return std::find(s.days.begin(), s.days.end(), weekday_number) != s.days.end();
}

}  // namespace

std::optional<int> minutes(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto hour = whole_number(text.substr(0, colon));
  auto minute = whole_number(text.substr(colon + 1));
  if (!hour || !minute || *hour < 0 || *hour > 23 || *minute < 0 || *minute > 59) {
    return std::nullopt;
  }
  return static_cast<int>(*hour * 60 + *minute);
}

std::optional<Instant> window(const Schedule& s, const Date& date, int hour, int minute, const TimeZone& tz) {
  if (!s.enabled) return std::nullopt;
  auto start = minutes(s.start);
  auto end = minutes(s.end);
  if (!start || !end) return std::nullopt;
  const int w = weekday(date);
  const int t = hour * 60 + minute;
  if (*start == *end) {  // the whole day
    if (!listed(s, w)) return std::nullopt;
    auto next_day = add_days(date, 1);
    return next_day ? at(*next_day, 0, tz) : std::nullopt;
  }
  if (*start < *end) {  // within one day
    if (listed(s, w) && *start <= t && t < *end) return at(date, *end, tz);
    return std::nullopt;
  }
  // Overnight: opens at start on a listed day, closes at end on the day after.
  if (listed(s, w) && t >= *start) {
    auto next_day = add_days(date, 1);
    return next_day ? at(*next_day, *end, tz) : std::nullopt;
  }
  if (t < *end) {
    auto day_before = add_days(date, -1);
    if (day_before && listed(s, weekday(*day_before))) return at(date, *end, tz);
  }
  return std::nullopt;
}

std::optional<Instant> start_on(const Schedule& s, const Date& date, const TimeZone& tz) {
  if (!s.enabled || !date.valid() || !listed(s, weekday(date))) return std::nullopt;
  auto start = minutes(s.start);
  if (!start) return std::nullopt;
  return at(date, *start, tz);
}

}  // namespace wexa_core::policy
