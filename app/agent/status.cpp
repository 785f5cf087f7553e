#include "app/agent/status.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "core/policy/policy.hpp"

namespace wexa_app::agent {

namespace json = wexa_core::json;
using wexa_core::json::Value;

namespace {

// The Turkish dative suffix of a clock time, chosen from the minute (or the hour at a full
// hour) by its last digits.
std::string_view turkish_suffix(int hour, int minute) {
  int n = minute != 0 ? minute : hour;
  switch (n % 10) {
    case 0:
      return (n / 10) % 10 == 2 || (n / 10) % 10 == 5 ? "ye" : "a";
    case 1:
    case 3:
    case 4:
    case 5:
    case 8:
      return "e";
    case 2:
    case 7:
      return "ye";
    case 6:
      return "ya";
    default:
      return "a";
  }
}

const Value* member(const Value* v, std::string_view key) { return v ? json::find(*v, key) : nullptr; }

}  // namespace

std::optional<std::string> time_text(const Value& rules, std::string_view language, const Value& value) {
  auto text = json::as_text(value);
  if (!text) return std::nullopt;
  auto t = wexa_core::time::instant(*text);
  if (!t) return std::nullopt;
  std::string_view zone_name;
  if (const Value* tz = json::find(rules, "timezone"))
    if (auto name = json::as_text(*tz)) zone_name = *name;
  auto local = wexa_core::time::local(*t, wexa_core::policy::zone(zone_name));
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d:%02d", local.hour, local.minute);
  std::string out(buf);
  if (language.size() >= 2 && language.starts_with("tr")) {
    out += '\'';
    out += turkish_suffix(local.hour, local.minute);
  }
  return out;
}

std::string duration_text(std::int64_t seconds, const Texts& t) {
  std::uint64_t s = seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
  std::uint64_t r = s > UINT64_MAX - 59 ? UINT64_MAX : s + 59;
  std::uint64_t minutes = r / 60, hours = r / 3600, mm = minutes % 60;
  if (s <= 3540) return fill(t.dur_minutes, "{m}", std::to_string(mm));
  if (mm == 0) return fill(t.dur_hours, "{h}", std::to_string(hours));
  return fill(fill(t.dur_hours_minutes, "{h}", std::to_string(hours)), "{m}", std::to_string(mm));
}

Status status(const Value& view, std::string_view language) {
  const Texts& t = texts(language);
  const Value* paired = json::find(view, "paired");
  if (!paired || *paired != true) return {std::string(t.not_paired), std::nullopt};
  if (const Value* off = json::find(view, "rulesOff"); off && *off == true)
    return {std::string(t.rules_off), std::nullopt};

  static const Value null_value;
  const Value* rules_ptr = json::find(view, "rules");
  const Value& rules = rules_ptr ? *rules_ptr : null_value;

  if (const Value* free = json::find(rules, "free"))
    if (auto when = time_text(rules, language, *free)) return {fill(t.free_until, "{t}", *when), std::nullopt};

  const Value* active = json::find(rules, "active");
  if (const Value* reason_v = member(active, "reason")) {
    if (auto reason = json::as_text(*reason_v)) {
      const Value* until_v = member(active, "until");
      std::optional<std::string> until = until_v ? time_text(rules, language, *until_v) : std::nullopt;
      if (*reason == "PAUSE")
        return {until ? fill(t.paused_until, "{t}", *until) : std::string(t.paused), std::nullopt};
      if (*reason == "SCHEDULE") {
        std::string label;
        const Value* kind = member(active, "kind");
        const Value* name = member(active, "name");
        if (kind && *kind == "SLEEP")
          label = t.bedtime;
        else if (kind && *kind == "SCHOOL")
          label = t.school;
        else if (name && name->is_string())
          label = name->get<std::string>();
        if (!until) return {label, std::nullopt};
        return {fill(fill(t.schedule_until, "{name}", label), "{t}", *until), std::nullopt};
      }
      return {std::string(t.times_up), std::nullopt};
    }
  }

  if (const Value* left = json::find(rules, "leftSec"); left && left->is_number_integer()) {
    std::int64_t seconds =
        left->is_number_unsigned()
            ? static_cast<std::int64_t>(std::min<std::uint64_t>(left->get<std::uint64_t>(), INT64_MAX))
            : left->get<std::int64_t>();
    std::string d = duration_text(seconds, t);
    return {fill(t.left, "{t}", d), d};
  }
  return {std::string(t.no_limit), std::nullopt};
}

}  // namespace wexa_app::agent
