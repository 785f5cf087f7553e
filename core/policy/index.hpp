// The rules of one Mine arranged for the questions that the tick asks every two seconds: the
// app limits, the always-allowed and the blocked targets looked up by app id, and the
// schedules with their times read once and listed by weekday. It gives exactly the answers of
// the Mine's own operations, in time that grows with the rules that name the app and with the
// schedules of the days looked at, not with every rule.
//
// It keeps its own copy of the rules and the last answers of its schedule questions, so one
// Index belongs to one thread (the tick builds one whenever the rules change).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/policy/policy.hpp"

namespace wexa_core::policy {

class Index {
 public:
  explicit Index(Mine mine);

  const Mine& mine() const { return mine_; }

  bool always_allowed(std::string_view app) const;
  // Whether an app limit names the app.
  bool limited(std::string_view app) const { return limits_.find(app) != limits_.end(); }
  std::optional<Left> left(Instant now, std::optional<std::string_view> app, const DayUse& day) const;
  std::optional<Verdict> schedule(Instant now) const;
  std::optional<Verdict> verdict(Instant now, std::optional<std::string_view> app, const DayUse& day) const;
  std::optional<Next> next(Instant now) const;
  std::optional<Ahead> until_blocked(Instant now, std::string_view app, const DayUse& day) const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Ids = std::unordered_set<std::string, Hash, std::equal_to<>>;
  template <class T>
  using ById = std::unordered_map<std::string, T, Hash, std::equal_to<>>;

  // A schedule's times read once: minutes of the day, and its weekdays as bits 1 to 7.
  struct Times {
    std::uint32_t at;  // its place in the list
    int start;
    int end;  // -1 when malformed (the window never opens, but the schedule still starts)
    std::uint8_t days;
  };
  // One start minute on a weekday, with the first schedule of the list that starts then.
  struct Start {
    int minute;
    std::uint32_t at;
  };

  Mine mine_;
  Ids allowed_;
  ById<std::uint32_t> blocked_;                // the first blocked target naming the app
  ById<std::vector<std::uint32_t>> limits_;    // the app limits naming the app, in list order
  std::array<std::vector<Times>, 8> windows_;  // by weekday 1..7: enabled, both times valid
  std::array<std::vector<Start>, 8> starts_;   // by weekday 1..7: by minute, ascending

  // The open schedule of the last local minute asked, and the next start found last (valid
  // for every moment from `next_at` up to that start).
  struct OpenCache {
    TimeZone zone;
    Date date;
    int minute = -1;
    std::optional<Verdict> open;
  };
  mutable OpenCache open_;
  struct NextCache {
    TimeZone zone;
    Instant from;
    std::optional<Next> next;
  };
  mutable std::optional<NextCache> next_;

  std::optional<Verdict> open_at(const Local& l, const TimeZone& tz) const;
  std::optional<Next> find_next(Instant now, const TimeZone& tz) const;
};

}  // namespace wexa_core::policy
