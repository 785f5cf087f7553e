// The agent's side of the real-time channel: its thread (one at a time, restarted by the next
// full refresh) and the loop it runs in production.
#pragma once

#include <functional>

namespace wexa_app::engine {
class Engine;
}
namespace wexa_app::realtime {
struct Setup;
}

namespace wexa_app::agent {

class Agent;

// Starts the real-time thread unless one runs.
void start_socket(Agent& agent);
// The thread's body: the loop (Ports::socket_loop) while paired.
void socket_body(Agent& agent);

// The real-time loop for Ports::socket_loop: sessions of the channel with the agent as its
// hooks, until the device is found unpaired. engine: the process's Engine when null.
std::function<void()> channel(Agent& agent, engine::Engine* engine = nullptr);
// The same with the channel's set-up (its hooks become the agent).
std::function<void()> channel(Agent& agent, const realtime::Setup& setup);

}  // namespace wexa_app::agent
