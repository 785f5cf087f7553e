// The browsers' side: the rules written for the extensions (web.json in every bridge folder),
// the web-filter check, and the entries the extensions queued on their way to the family
// service.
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
// The browser site-request job: the queued entries go to the family service.
void site_requests(Agent& agent);

// Whether a queued entry may reach the service: an object whose "domain" is a site name in
// the normal form that either side of the bridge queues (wexa_core::web::queued_site, so
// "www.example.com" from "www.www.example.com" passes), whose "type" is a text when
// present, and whose "reason" passes the
// bridge's own check of a site request's reason. The bridge folders are
// shared with other programs, so what they hold is checked as the browser bridge checks a
// message before queueing it.
bool sendable(const Value& entry);

}  // namespace wexa_app::agent
