// The agent's side of the real-time channel. The thread itself (one at a time, restarted by
// the next full refresh) is Agent::start_socket; this is the loop it runs in production.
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

// The real-time loop for Ports::socket_loop: sessions of the channel with the agent as its
// hooks, until the device is found unpaired. engine: the process's Engine when null.
std::function<void()> channel(Agent& agent, engine::Engine* engine = nullptr);
// The same with the channel's set-up (its hooks become the agent).
std::function<void()> channel(Agent& agent, const realtime::Setup& setup);

}  // namespace wexa_app::agent
