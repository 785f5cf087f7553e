// The field tables of the rule records: one table per record drives reading from text and
// from a value, and writing.
#include "core/policy/records.hpp"

#include "core/json/record.hpp"
#include "core/policy/policy.hpp"

namespace wexa_core::policy {

using json::defaulted;
using json::null_as_empty;
using json::optional;
using json::required;

// The std::type_identity argument carries no data; it only selects the overload, so each record
// type has its own table. The order of entries is part of the format: swapping two would change
// the written text, the meaning of the array form and which missing field is reported first.
constexpr auto fields(std::type_identity<Target>) {
  return std::tuple{required("kind", &Target::kind), required("platform", &Target::platform),
                    required("id", &Target::id), required("label", &Target::label)};
}

// The target is a record itself and is read through its own table, also inside the array form:
// ["l",["APP","MACOS","com.x","X"],5].
constexpr auto fields(std::type_identity<AppLimit>) {
  return std::tuple{required("id", &AppLimit::id), required("target", &AppLimit::target),
                    required("dailyLimitSec", &AppLimit::daily_limit_sec)};
}

constexpr auto fields(std::type_identity<Schedule>) {
  return std::tuple{required("id", &Schedule::id),          required("kind", &Schedule::kind),
                    required("name", &Schedule::name),      required("days", &Schedule::days),
                    required("start", &Schedule::start),    required("end", &Schedule::end),
                    required("enabled", &Schedule::enabled)};
}

// Only the level must be present, so ["STANDARD"] is a whole filter in array form, while
// {"allow":[]} fails on `level`.
constexpr auto fields(std::type_identity<WebFilter>) {
  return std::tuple{required("level", &WebFilter::level), null_as_empty("allow", &WebFilter::allow),
                    null_as_empty("block", &WebFilter::block), null_as_empty("categories", &WebFilter::categories)};
}

// An optional field may be missing from an object but not from an array: {} and [null] both read
// as no end time, [] fails.
constexpr auto fields(std::type_identity<Pause>) { return std::tuple{optional("until", &Pause::until)}; }

constexpr auto fields(std::type_identity<Person>) { return std::tuple{required("displayName", &Person::display_name)}; }

constexpr auto fields(std::type_identity<Grant>) {
  return std::tuple{required("id", &Grant::id), required("minutes", &Grant::minutes),
                    required("startsAt", &Grant::starts_at), required("expiresAt", &Grant::expires_at)};
}

// `free` has to stay last. Being defaulted, it may be left off the end of an array, so twelve
// elements read and eleven, which lack `pause`, do not. An explicit null for it fails, unlike for
// the optional fields.
constexpr auto fields(std::type_identity<Policy>) {
  return std::tuple{required("memberId", &Policy::member_id),
                    required("version", &Policy::version),
                    optional("updatedAt", &Policy::updated_at),
                    optional("updatedBy", &Policy::updated_by),
                    required("timezone", &Policy::timezone),
                    optional("dailyLimitSec", &Policy::daily_limit_sec),
                    required("appLimits", &Policy::app_limits),
                    required("schedules", &Policy::schedules),
                    required("alwaysAllowed", &Policy::always_allowed),
                    required("blockedApps", &Policy::blocked_apps),
                    required("webFilter", &Policy::web_filter),
                    required("pause", &Policy::pause),
                    defaulted("free", &Policy::free)};
}

// Both fields may be left off, so {} and [] give no features off and not paused. Null is accepted
// for `off` only.
constexpr auto fields(std::type_identity<DeviceRule>) {
  return std::tuple{null_as_empty("off", &DeviceRule::off), defaulted("paused", &DeviceRule::paused)};
}

// `kind` is defaulted but comes first, so an array must still give it. An array may end after
// `serverTime`, even though an object may omit that key too.
constexpr auto fields(std::type_identity<Mine>) {
  return std::tuple{defaulted("kind", &Mine::kind), required("policy", &Mine::policy),
                    required("grants", &Mine::grants), optional("serverTime", &Mine::server_time),
                    defaulted("device", &Mine::device)};
}

// Defines the members that WEXA_POLICY_JSON declares. A new record needs that declaration, a table
// above and a line below; the tables must come first because their return types are deduced.
#define WEXA_POLICY_JSON_DEFINE(R)                                                            \
  json::Result<R> R::from_json_text(json::Reader& r) { return json::TableCodec<R>::read(r); } \
  json::Result<R> R::from_json_value(json::Value v) { return json::TableCodec<R>::from(v); }  \
  void R::to_json_text(std::string& out) const {                                              \
    json::Writer w(out);                                                                      \
    json::TableCodec<R>::write(w, *this);                                                     \
  }                                                                                           \
  json::Value R::to_json_value() const { return json::TableCodec<R>::to_value(*this); }

WEXA_POLICY_JSON_DEFINE(Target)
WEXA_POLICY_JSON_DEFINE(AppLimit)
WEXA_POLICY_JSON_DEFINE(Schedule)
WEXA_POLICY_JSON_DEFINE(WebFilter)
WEXA_POLICY_JSON_DEFINE(Pause)
WEXA_POLICY_JSON_DEFINE(Person)
WEXA_POLICY_JSON_DEFINE(Grant)
WEXA_POLICY_JSON_DEFINE(Policy)
WEXA_POLICY_JSON_DEFINE(DeviceRule)
WEXA_POLICY_JSON_DEFINE(Mine)

#undef WEXA_POLICY_JSON_DEFINE

json::Result<std::optional<Mine>> Mine::optional_from_json_text(json::Reader& r) {
  // Text that is not the literal null goes on to the record's reader, so "true" ends as an error
  // and not as none.
  if (r.null()) return std::optional<Mine>{};
  auto mine = from_json_text(r);
  // The error is passed on unchanged and keeps the position it names.
  if (!mine) return std::unexpected(std::move(mine.error()));
  return std::optional<Mine>(std::move(*mine));
}

bool Target::names_app(std::string_view app) const {
  // All comparisons are exact: kind "app" or platform "WINDOWS" names no app here, even when the
  // id matches.
  return kind == "APP" && (platform == "MACOS" || platform == "ANY") && id == app;
}

}  // namespace wexa_core::policy
