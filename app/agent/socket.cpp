#include "app/agent/socket.hpp"

#include "app/agent/agent.hpp"
#include "app/engine/service.hpp"
#include "app/realtime/realtime.hpp"

namespace wexa_app::agent {

void start_socket(Agent& agent) {
  if (!agent.service().paired()) return;
  if (agent.socket_thread.exchange(true)) return;
  agent.spawn([&agent] {
    if (!agent.ports.spawn) name_thread("wexa socket");
    socket_body(agent);
  });
}

void socket_body(Agent& agent) {
  for (;;) {
    if (agent.ports.socket_loop) agent.ports.socket_loop();
    agent.socket_thread.store(false);
    // A pairing that came while the loop was ending found the flag still set and started
    // no thread: this one goes on for it.
    if (!agent.ports.socket_loop || !agent.service().paired()) return;
    if (agent.socket_thread.exchange(true)) return;
  }
}

std::function<void()> channel(Agent& agent, engine::Engine* engine) {
  realtime::Setup setup;
  setup.engine = engine;
  return channel(agent, setup);
}

std::function<void()> channel(Agent& agent, const realtime::Setup& setup) {
  realtime::Setup own = setup;
  own.hooks = &agent;
  return [own] { realtime::socket_loop(own); };
}

}  // namespace wexa_app::agent
