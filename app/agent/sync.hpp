// The rules: the sync that fetches, stores and acknowledges them with the lists the view
// shows; the recording of service failures; unpairing.
#pragma once

#include <cstdint>
#include <optional>

#include "app/agent/agent.hpp"
#include "app/engine/error.hpp"

namespace wexa_app::agent {

// Fetches, stores and acknowledges the rules, then the web sources, writes the browsers'
// rules once for both, then fetches the lists the view shows. One sync runs at a time; a
// second caller waits for the first to end. Rules equal to the stored ones (the service's
// time aside) are left as they are, and no file is written for them.
void sync(Agent& agent);
// The desktop is active again: queue a sync unless one began less than 10 s ago.
void woke(Agent& agent);

// Agent::failed for a call of session generation `generation` (none: any); the generation
// valid afterwards (one more when it unpaired), or none when the error was dropped as stale.
std::optional<std::uint64_t> fail(Agent& agent, const engine::EngineError& error,
                                  std::optional<std::uint64_t> generation);
// Forgets the pairing and everything of the family's: the saved state, the stores, the
// browsers' rules; closes the "block" window.
void unpair(Agent& agent);

}  // namespace wexa_app::agent
