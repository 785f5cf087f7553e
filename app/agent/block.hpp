// What the tick does with a block: hide (and, when repeated, quit) the app, record it for the
// view, show the "block" window, and report it at most once a minute per app.
#pragma once

#include "app/agent/agent.hpp"
#include "core/enforce/enforce.hpp"

namespace wexa_app::agent {

void block(Agent& agent, const wexa_core::enforce::Action::Block& action);
// Sends a blocked-app report (runs on its own thread).
void act(Agent& agent, const Value& body);

}  // namespace wexa_app::agent
