// The family's rules as the service sends them: the records of a device's rules and their
// JSON forms. Every record reads from JSON text (the saved state) and from a JSON value (the
// service's answer) by the same rules, and writes compact text with its keys in field order:
//  - an object (keys exact, unknown keys skipped, a key repeated in text fails) or an array
//    of the fields in order (only defaulted fields may be left off at the end);
//  - a missing required field fails naming the first such field; null only for optional
//    fields and the lists that read null as empty;
//  - the first failure fails the whole read, and nothing of a partly read record escapes.
// Timestamps and "HH:MM" times stay texts here; the evaluation parses them where it uses them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/fwd.hpp"
#include "core/json/text.hpp"

// The four JSON operations of a record (defined in records.cpp from the record's table).
#define WEXA_POLICY_JSON(R)                                                         \
  static ::wexa_core::json::Result<R> from_json_text(::wexa_core::json::Reader& r); \
  static ::wexa_core::json::Result<R> from_json_value(::wexa_core::json::Value v);  \
  void to_json_text(std::string& out) const;                                        \
  ::wexa_core::json::Value to_json_value() const;                                   \
  bool operator==(const R&) const = default

namespace wexa_core::policy {

// What a rule names: an app ("APP", platform "MACOS" or "ANY", id the app id) or a site
// ("DOMAIN", id the domain).
struct Target {
  std::string kind;
  std::string platform;
  std::string id;
  std::string label;

  // Whether this target names the app with that id.
  bool names_app(std::string_view app) const;

  WEXA_POLICY_JSON(Target);
};

// A daily limit for one target.
struct AppLimit {
  std::string id;
  Target target;
  std::uint64_t daily_limit_sec = 0;

  WEXA_POLICY_JSON(AppLimit);
};

// A weekly window: days 1 = Monday .. 7 = Sunday (other numbers match no day), local "HH:MM"
// start and end in the policy's zone (start equal to end: the whole day; start after end:
// overnight into the next day).
struct Schedule {
  std::string id;
  std::string kind;
  std::string name;
  std::vector<std::uint8_t> days;
  std::string start;
  std::string end;
  bool enabled = false;

  WEXA_POLICY_JSON(Schedule);
};

// The rules for web sites. The three lists read null or a missing key as empty.
struct WebFilter {
  std::string level;
  std::vector<std::string> allow;
  std::vector<std::string> block;
  std::vector<std::string> categories;

  WEXA_POLICY_JSON(WebFilter);
};

// An end time (RFC 3339); none: not active.
struct Pause {
  std::optional<std::string> until;

  WEXA_POLICY_JSON(Pause);
};

// The parent who last changed the rules.
struct Person {
  std::string display_name;

  WEXA_POLICY_JSON(Person);
};

// Extra time granted by a parent, counted from starts_at until before expires_at.
struct Grant {
  std::string id;
  std::uint64_t minutes = 0;
  std::string starts_at;
  std::string expires_at;

  WEXA_POLICY_JSON(Grant);
};

// The family's rule set for one member.
struct Policy {
  std::string member_id;
  std::int64_t version = 0;
  std::optional<std::string> updated_at;
  std::optional<Person> updated_by;
  std::string timezone;                          // IANA name; days, limits and schedules are counted in it
  std::optional<std::uint64_t> daily_limit_sec;  // none: no daily limit
  std::vector<AppLimit> app_limits;
  std::vector<Schedule> schedules;
  std::vector<Target> always_allowed;
  std::vector<Target> blocked_apps;
  WebFilter web_filter;
  Pause pause;
  Pause free;  // a missing key reads as no free time

  WEXA_POLICY_JSON(Policy);
};

// How the rules are switched on this device: features switched off by name ("APPS",
// "SCHEDULES", "WEB_FILTER", "DAILY_LIMIT"; other names are kept and have no effect), or
// every rule paused.
struct DeviceRule {
  std::vector<std::string> off;
  bool paused = false;

  WEXA_POLICY_JSON(DeviceRule);
};

}  // namespace wexa_core::policy
