// Tasks, rewards and badges: the game's picture from the family service, and the notices
// that tell the child what was decided since the previous picture.
#pragma once

#include "app/agent/agent.hpp"

namespace wexa_app::agent {

// The game job: fetches the picture and notifies what changed since the last one. One fetch
// runs at a time.
void game(Agent& agent);

}  // namespace wexa_app::agent
