// The browsers' side: the rules written for the extensions (web.json in every bridge folder)
// and the web-filter check. What the extensions queue for the family service is requests.hpp's.
#pragma once

#include "app/agent/agent.hpp"
#include "app/agent/state.hpp"
#include "core/policy/policy.hpp"

namespace wexa_app::agent {

// The paired child as the view and web.json name it ({"displayName"}): the session's user,
// or the one kept in the saved state while the keyring holds the session back.
Value child(const Agent& agent, const State& state);
// Keeps the session's child in the saved state (written when it changed). The caller
// holds the state lock.
void keep_child(const Agent& agent, State& state);

// Writes web.json into every bridge folder; nothing without rules or while unpaired (so no
// tick or command brings a removed family's rules back). The caller holds the state lock.
void publish_web(const Agent& agent, const State& state);
// The web filter in effect now (the free-time filter while free time lasts).
wexa_core::policy::WebFilter web_filter_now(const Agent& agent, const wexa_core::policy::Mine& rules);
// The web-filter check of the protection report: {"detail","state"}; the caller holds the
// state lock.
Value check_web(const Agent& agent, const State& state);

}  // namespace wexa_app::agent
