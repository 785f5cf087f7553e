#include "app/agent/socket.hpp"

#include "app/agent/agent.hpp"
#include "app/realtime/realtime.hpp"

namespace wexa_app::agent {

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
