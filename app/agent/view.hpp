// The view: the one JSON object through which the user interface sees the agent, written as
// compact text straight from the state, members in sorted key order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/agent/agent.hpp"
#include "core/own/own.hpp"
#include "core/policy/index.hpp"
#include "core/usage/usage.hpp"

namespace wexa_app::agent {

// The view as a JSON value.
Value view(Agent& agent);
// The view's compact JSON text (members in sorted order), as the event "agent" carries it.
std::string view_text(Agent& agent);
// The view text of a state whose lock the caller holds. With brief, also the members the
// status line reads: {"paired","rulesOff","rules":{"active","free","leftSec","timezone"}}
// ("rules" null when the view's is).
std::string view_of(Agent& agent, const State& state, Value* brief);

// One day's apps for the view: {"id","label","sec"} of the items with time, most seconds
// first, equal seconds by label.
Value apps(const wexa_core::usage::Day& day);

// What the view keeps between builds: the text of the parts that change only with the rules
// or the own blocks, with the values it was written from (compared at each build, so no
// change can leave a stale text; the rules by their stamp). Used only under the state lock.
struct ViewCache {
  // The rules last shown, indexed, their stamp, and the texts written from them.
  std::optional<wexa_core::policy::Index> rules;
  std::uint64_t rules_stamp = 0;
  std::string schedules_text;
  // Per app limit shown, in policy order: its index in the policy, its text up to the
  // limit's seconds ({"id":…,"label":…,"limitSec":), and where its "usedSec" number stands
  // in limits_text and how long it is.
  struct Limit {
    std::size_t at = 0;
    std::string head;
    std::size_t used_at = 0;
    std::size_t used_len = 0;
  };
  std::vector<Limit> limits;
  // The entries of `limits` ordered by app id (equal ids in policy order).
  std::vector<std::uint32_t> limits_by_id;
  // The whole "limits" array, for the extra seconds and today's use of the limited apps
  // (by id, ascending) that it was written with. A build in which only some of those uses
  // changed rewrites just the numbers of their entries.
  std::string limits_text;
  std::optional<std::uint64_t> limits_extra;
  std::vector<std::pair<std::string, std::uint64_t>> limits_used;
  std::optional<std::vector<wexa_core::own::OwnBlock>> own;
  std::string own_text;
  std::size_t size_hint = 0;
};

}  // namespace wexa_app::agent
